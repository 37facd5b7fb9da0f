/*
 * Tells in two stages whether a page stands on its head. The direction network first votes on the
 * widest horizontal boxes; a doubtful vote carries the lines it was most sure are turned, for
 * readsBetterTurned to read both ways and compare confidences. That reading maps the boxes with
 * turnedHalfway and rotates the pixels around them with turnedWhereCropped, so that boxes and
 * image agree.
 */
#include "recognition/page/direction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include <opencv2/imgproc.hpp>

#include "recognition/page/line_crop.h"

namespace lexiren::engine {

DirectionVote voteOnDirection(PageNetworks& networks, const cv::Mat& image, const std::vector<Quad>& boxes,
                              const DirectionSettings& settings) {
  std::vector<const Quad*> horizontal;
  for (const Quad& box : boxes) {
    // A square box counts as horizontal. The pointers refer into boxes, and the lines a doubtful
    // vote returns are copied out of them.
    if (distance(box[0], box[1]) >= distance(box[0], box[3])) horizontal.push_back(&box);
  }
  const std::size_t count = std::min(horizontal.size(), static_cast<std::size_t>(settings.sampledLines));
  if (count == 0) return {};
  std::partial_sort(horizontal.begin(), horizontal.begin() + count, horizontal.end(), [](const Quad* a, const Quad* b) {
    return distance((*a)[0], (*a)[1]) > distance((*b)[0], (*b)[1]);
  });
  double sum = 0;
  std::vector<std::pair<float, const Quad*>> turned;  // each line's probability of 180 degrees
  for (std::size_t i = 0; i < count; ++i) {
    const cv::Mat line = uprightCrop(image, *horizontal[i], 0, VerticalLines::asTheyStand);
    // An empty crop counts as 0, a vote for upright, and still weighs in the mean and in the share
    // that must agree.
    const float p = line.empty() ? 0.0f : networks.upsideDownProbability(line);
    sum += p;
    turned.emplace_back(p, horizontal[i]);
  }
  // The surest lines come first, for the doubtful case below; equal probabilities keep the wider
  // line ahead.
  std::stable_sort(turned.begin(), turned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto sure = static_cast<std::size_t>(std::count_if(turned.begin(), turned.end(), [&](const auto& t) {
    return t.first >= settings.surelyTurned;
  }));
  // One sure line is enough to prevent an early upright: with eight lines, one at 0.95 and the
  // rest at 0, the mean is only 0.12, yet the vote is doubtful. Upside down would take six sure
  // lines of the eight.
  if (sure == 0 && sum / count < settings.surelyUpright) return {};
  if (static_cast<double>(sure) >= settings.agreeing * static_cast<double>(count)) return {DirectionVote::upsideDown, {}};
  DirectionVote vote{DirectionVote::doubtful, {}};
  for (std::size_t i = 0; i < std::min(turned.size(), static_cast<std::size_t>(settings.readBothWays)); ++i) {
    vote.lines.push_back(*turned[i].second);
  }
  return vote;
}

PartlyTurned turnedWhereCropped(const cv::Mat& bgr, const std::vector<Quad>& turnedBoxes, float margin) {
  PartlyTurned turned{std::unique_ptr<void, FreeBuffer>(std::calloc(bgr.total(), bgr.elemSize())), {}};
  if (!turned.buffer) throw std::bad_alloc();
  // This Mat only borrows the memory, so it is valid no longer than the buffer returned beside it.
  turned.image = cv::Mat(bgr.size(), bgr.type(), turned.buffer.get());
  constexpr int kReach = 3;  // bicubic taps, and a pixel for rounding
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  for (const Quad& box : turnedBoxes) {
    const float grow = margin * static_cast<float>(std::max(distance(box[0], box[1]), distance(box[0], box[3])));
    cv::Rect2f bounds = cv::boundingRect(std::vector<cv::Point2f>(box.begin(), box.end()));
    const int left = static_cast<int>(std::floor(bounds.x - grow)) - kReach;
    const int top = static_cast<int>(std::floor(bounds.y - grow)) - kReach;
    const int right = static_cast<int>(std::ceil(bounds.x + bounds.width + grow)) + kReach;
    const int bottom = static_cast<int>(std::ceil(bounds.y + bounds.height + grow)) + kReach;
    const cv::Rect region = cv::Rect(left, top, right - left, bottom - top) & whole;
    // A box wholly outside the image has nothing to copy.
    if (region.empty()) continue;
    // Turned over, the pixel (x, y) is the image's (W - 1 - x, H - 1 - y).
    const cv::Rect source(bgr.cols - region.x - region.width, bgr.rows - region.y - region.height, region.width,
                          region.height);
    // The view already has the size and type of the result, so cv::rotate writes into the shared
    // buffer instead of allocating. In an image 100 wide, a region at x 10 to 29 is filled from
    // columns 70 to 89.
    cv::Mat into = turned.image(region);
    cv::rotate(bgr(source), into, cv::ROTATE_180);
  }
  return turned;
}

bool readsBetterTurned(PageNetworks& networks, const cv::Mat& bgr, const std::vector<Quad>& lines,
                       const DirectionSettings& settings, const ReadingSettings& reading) {
  if (lines.empty()) return false;
  std::vector<Quad> pieces;
  for (const Quad& line : lines) {
    const double length = distance(line[0], line[1]), height = distance(line[0], line[3]);
    const float part = static_cast<float>(std::min(1.0, settings.pieceAspect * height / std::max(length, 1.0)));
    pieces.push_back({line[0], line[0] + (line[1] - line[0]) * part, line[3] + (line[2] - line[3]) * part, line[3]});
  }
  // Turned after cutting, so both readings cover the same stretch of text.
  const std::vector<Quad> turnedPieces = turnedHalfway(pieces, bgr.size());
  const PartlyTurned turnedImage = turnedWhereCropped(bgr, turnedPieces, reading.cropMargin);
  const cv::Mat& turned = turnedImage.image;
  // Read as they stand at even places, turned over at odd ones.
  const LineMargin full{reading.cropMargin, false};
  std::vector<double> costs;
  // Two equal costs for each piece, side by side, which is why i / 2 finds the piece below.
  for (const Quad& piece : pieces) costs.insert(costs.end(), 2, distance(piece[0], piece[1]));
  std::vector<float> confidences(costs.size());
  networks.readEach(costs, [&](std::size_t i, LineNetwork& reader) {
    const bool over = i % 2 == 1;
    const Quad& piece = over ? turnedPieces[i / 2] : pieces[i / 2];
    const LineCrop crop = cropLine(over ? turned : bgr, piece, full, reading.cropHeights());
    // Stored by index, so the sums do not depend on the order in which the readings finish.
    confidences[i] = readLine(reader, crop.pixels, {}, reading).confidence;
  });
  double asTheyStand = 0, turnedOver = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    asTheyStand += confidences[2 * i];
    turnedOver += confidences[2 * i + 1];
  }
  // The margin is per line and these are sums, so it is scaled by the count: four pieces need a
  // lead of more than 0.2.
  return turnedOver > asTheyStand + settings.clearMargin * static_cast<double>(pieces.size());
}

std::vector<Quad> turnedHalfway(const std::vector<Quad>& boxes, const cv::Size& size) {
  // Corners are positions, not pixel indices, hence no minus 1: in a width of 100, a box from 10
  // to 30 lands on 70 to 90.
  auto turned = [&](const cv::Point2f& p) { return cv::Point2f(size.width - p.x, size.height - p.y); };
  std::vector<Quad> result;
  for (const Quad& q : boxes) result.push_back({turned(q[2]), turned(q[3]), turned(q[0]), turned(q[1])});
  return result;
}

}  // namespace lexiren::engine
