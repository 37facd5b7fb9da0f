#include "recognition/page/line_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

namespace {

// The box grown by a fraction of the line's thickness on all four sides;
// for a vertical line the thickness is the box's width.
Quad withMargin(const Quad& box, float fraction, VerticalLines vertical) {
  const cv::Point2f alongTop = box[1] - box[0], down = box[3] - box[0];
  const float width = static_cast<float>(cv::norm(alongTop)), height = static_cast<float>(cv::norm(down));
  if (width <= 0 || height <= 0) return box;
  const bool turned = vertical == VerticalLines::turned && isVertical(width, height);
  const float margin = fraction * (turned ? width : height);
  const cv::Point2f across = down * (margin / height), along = alongTop * (margin / width);
  return {box[0] - across - along, box[1] - across + along, box[2] + across + along, box[3] + across - along};
}

// A line's thickness: its box's shorter side.
float thicknessOf(const Quad& box) {
  return static_cast<float>(std::min(distance(box[0], box[3]), distance(box[0], box[1])));
}

}  // namespace

cv::Mat uprightCrop(const cv::Mat& image, const Quad& textBox, float margin, VerticalLines vertical) {
  const Quad box = withMargin(textBox, margin, vertical);
  const int width = static_cast<int>(std::max(distance(box[0], box[1]), distance(box[3], box[2])));
  const int height = static_cast<int>(std::max(distance(box[0], box[3]), distance(box[1], box[2])));
  if (width < 1 || height < 1) return {};
  const cv::Point2f target[4] = {{0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
  cv::Mat transform = cv::getPerspectiveTransform(box.data(), target);
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (vertical == VerticalLines::turned && isVertical(crop.cols, crop.rows))
    cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  return crop;
}

namespace {

// Only level boxes are trimmed, their top and bottom edges moved up or
// down; heights are measured where two boxes stand over one another, so
// that the lines of a page turned a little, whose upright bounds overlap,
// are left alone. The letters of a line fill its box's middle, this fraction of its height
// on either side of its centre; the rest is the detector's margin, which
// neighbouring boxes on tightly set text share.
constexpr float kLetters = 0.25f;

}  // namespace

std::vector<Quad> trimmedApart(std::vector<Quad> boxes) {
  std::vector<cv::Rect2f> bounds;
  for (const Quad& q : boxes) bounds.push_back(boundsOf(q));
  std::vector<Quad> trimmed = boxes;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!isLevel(boxes[i])) continue;
    const Quad& a = boxes[i];
    float down = 0, up = 0;  // how far its top edge moves down, its bottom edge up
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      const Quad& b = boxes[j];
      const float from = std::max(bounds[i].x, bounds[j].x);
      const float to = std::min(bounds[i].x + bounds[i].width, bounds[j].x + bounds[j].width);
      if (j == i || !isLevel(b) || from >= to) continue;
      const float x = (from + to) / 2;
      const float topA = yAt(a[0], a[1], x), bottomA = yAt(a[3], a[2], x);
      const float topB = yAt(b[0], b[1], x), bottomB = yAt(b[3], b[2], x);
      if (topB >= bottomA || topA >= bottomB) continue;  // apart already
      const float heightB = bottomB - topB, centreA = (topA + bottomA) / 2, centreB = (topB + bottomB) / 2;
      if (shareARow(centreA - centreB, std::min(bottomA - topA, heightB))) continue;
      if (centreB < centreA) {
        down = std::max(down, centreB + kLetters * heightB - topA);
      } else {
        up = std::max(up, bottomA - (centreB - kLetters * heightB));
      }
    }
    Quad& q = trimmed[i];
    q[0].y += down, q[1].y += down, q[2].y -= up, q[3].y -= up;
  }
  return trimmed;
}

namespace {

// Rows of the body hold at least this share of the densest row's ink.
constexpr double kBody = 0.4;
// A smaller crop has too few rows to tell its letters' body by.
constexpr int kSmallestCrop = 8;

cv::Mat greyOf(const cv::Mat& crop) {
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Each row's count of dark pixels (Otsu's threshold over the crop's grey),
// or of the fewer of dark and light where `eitherShade`: a dark theme's
// light print.
cv::Mat inkPerRow(const cv::Mat& grey, bool eitherShade) {
  cv::Mat ink, perRow;
  cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  if (eitherShade && 2 * cv::countNonZero(ink) > ink.rows * ink.cols) ink = 1 - ink;
  cv::reduce(ink, perRow, 1, cv::REDUCE_SUM, CV_32S);
  return perRow;
}

// The letters' body: the band of rows about the densest one that hold at
// least kBody of its ink. Empty where there is no ink.
cv::Range bodyOf(const cv::Mat& perRow) {
  cv::Point densest;
  double most = 0;
  cv::minMaxLoc(perRow, nullptr, &most, nullptr, &densest);
  if (most <= 0) return {0, 0};
  const int least = static_cast<int>(kBody * most);
  int first = densest.y, last = densest.y;
  while (first > 0 && perRow.at<int>(first - 1) >= least) --first;
  while (last + 1 < perRow.rows && perRow.at<int>(last + 1) >= least) ++last;
  return {first, last + 1};
}

// The colour of the crop's paper: the mean of the pixels within this much
// of its median grey, which paper is on a crop of a line.
constexpr int kPaperSpread = 16;

cv::Scalar paperOf(const cv::Mat& crop, const cv::Mat& grey) {
  std::vector<std::uint8_t> values(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  cv::Mat near;
  cv::inRange(grey, std::max(0, *middle - kPaperSpread), std::min(255, *middle + kPaperSpread), near);
  return cv::mean(crop, near);
}

}  // namespace

cv::Mat withinRowsOfLetters(const cv::Mat& crop, float times) {
  // A row with this share of its pixels dark holds ink.
  constexpr double kInkRow = 0.01;
  if (crop.rows < kSmallestCrop || crop.cols < kSmallestCrop) return crop;
  const cv::Mat perRow = inkPerRow(greyOf(crop), false);
  const cv::Range band = bodyOf(perRow);
  if (band.empty()) return crop;
  const float body = static_cast<float>(band.size());
  if (static_cast<float>(crop.rows) <= times * body) return crop;
  const float middle = static_cast<float>(band.start + band.end) / 2;
  const int top = std::max(0, static_cast<int>(std::lround(middle - times * body / 2)));
  const int bottom = std::min(crop.rows, static_cast<int>(std::lround(middle + times * body / 2)));
  // Only background is cut: where the densest rows are strokes of Chinese
  // characters, not a body of letters, the band would cut into the glyphs.
  const int inkRow = std::max(1, static_cast<int>(kInkRow * crop.cols));
  for (int row = 0; row < crop.rows; ++row) {
    if ((row < top || row >= bottom) && perRow.at<int>(row) >= inkRow) return crop;
  }
  return crop.rowRange(top, bottom);
}

cv::Mat withPaperAround(const cv::Mat& crop, float times, int room) {
  if (room <= 0 || crop.rows < kSmallestCrop || crop.cols < kSmallestCrop) return crop;
  const cv::Mat grey = greyOf(crop);
  const cv::Range band = bodyOf(inkPerRow(grey, true));
  if (band.empty()) return crop;
  const float missing = times * static_cast<float>(band.size()) - static_cast<float>(crop.rows);
  const int rows = std::clamp(static_cast<int>(std::lround(missing / 2)), 0, room);
  if (rows == 0) return crop;
  cv::Mat padded;
  cv::copyMakeBorder(crop, padded, rows, rows, 0, 0, cv::BORDER_CONSTANT, paperOf(crop, grey));
  return padded;
}

std::vector<LineMargin> marginsClearOfNeighbours(const std::vector<Quad>& boxes, float fraction) {
  std::vector<cv::Rect2f> bounds;
  for (const Quad& q : boxes) bounds.push_back(boundsOf(q));
  std::vector<LineMargin> margins;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const float thickness = thicknessOf(boxes[i]);
    const float full = fraction * thickness;
    float room = full;
    const cv::Rect2f& a = bounds[i];
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      const cv::Rect2f& b = bounds[j];
      if (j == i || b.x >= a.x + a.width || a.x >= b.x + b.width) continue;
      const float gap = std::max(b.y - (a.y + a.height), a.y - (b.y + b.height));
      room = std::min(room, std::max(0.0f, gap / 2));
    }
    auto ofThickness = [&](float length) { return thickness > 0 ? length / thickness : 0; };
    margins.push_back({ofThickness(room), room < full, ofThickness(full - room)});
  }
  return margins;
}

LineCrop cropLine(const cv::Mat& bgr, const Quad& box, const LineMargin& margin, CropHeights heights) {
  const cv::Mat whole = uprightCrop(bgr, box, margin.fraction);
  if (margin.cutShort) {
    const int room = static_cast<int>(std::lround(margin.lost * thicknessOf(box)));
    return {withPaperAround(whole, heights.tight, room), false};
  }
  return {withinRowsOfLetters(whole, heights.alone), true};
}

}  // namespace lexiren::engine
