/*
 * Paints a page whose lines are told apart by colour alone, then plays detector, orientation judge
 * and reader over it with scripted answers. A line's index is coded in its green and red, and its
 * direction in a blue ramp, so a crop's pixels suffice to find which line it shows and which way
 * up. Detection has to come before the first recorded read. Detections and reads are recorded as
 * they happen, for tests to inspect afterwards.
 */
#include "page/fake_page.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "host/host.h"

namespace lexiren::testing {

namespace {

constexpr int kFirstShade = 20, kShadeStep = 6;  // a line's red and green

}  // namespace

FakePage::FakePage(std::vector<FakeLine> lines, cv::Size size)
    : lines_(std::move(lines)), image_(size, CV_8UC3, cv::Scalar(255, 255, 255)) {
  // Twenty lines just fit, the last with shade 134, well below the 200 above which a pixel counts
  // as background.
  if (kFirstShade + kShadeStep * lines_.size() > 140) throw std::logic_error("too many lines for the fake page");
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    const engine::Quad& q = lines_[k].box;
    const std::vector<cv::Point> corners(q.begin(), q.end());
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillConvexPoly(mask, corners, cv::Scalar(255));
    // The ramp runs from the middle of the left edge to the middle of the right one, so it follows
    // a slanted box too.
    const cv::Point2f start = (q[0] + q[3]) * 0.5f, along = (q[1] + q[2]) * 0.5f - start;
    const float length2 = along.dot(along);
    const auto shade = static_cast<uchar>(kFirstShade + kShadeStep * k);
    // Clipped to the image, since a box may reach past its edge and at() must stay inside.
    const cv::Rect bounds = cv::boundingRect(corners) & cv::Rect(cv::Point(0, 0), size);
    for (int y = bounds.y; y < bounds.y + bounds.height; ++y) {
      for (int x = bounds.x; x < bounds.x + bounds.width; ++x) {
        if (!mask.at<uchar>(y, x)) continue;
        const float t = std::clamp((cv::Point2f(float(x), float(y)) - start).dot(along) / length2, 0.0f, 1.0f);
        // Blue rises from 40 at the line's start to 160 at its end; read() compares two points of
        // it to notice a crop turned over.
        image_.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + 120 * t), shade, shade);
      }
    }
  }
}

namespace {

// Every pixel's channels alike.
bool isGrey(const cv::Mat& bgr) {
  std::vector<cv::Mat> planes;
  cv::split(bgr, planes);
  return cv::countNonZero(planes[0] != planes[1]) == 0 && cv::countNonZero(planes[1] != planes[2]) == 0;
}

}  // namespace

std::vector<engine::Quad> FakePage::detect(const cv::Mat& page) {
  // In a batch the detector works on the next image while this one's lines
  // are read: a page's detection is all done before its first read.
  if (!reads.empty()) throw std::logic_error("an image detected after a read of the page");
  detected.push_back(page.clone());
  std::vector<engine::Quad> boxes;
  // Size alone marks the whole page, whatever its pixels, and the scripted boxes are returned.
  if (page.size() == image_.size()) {
    for (const FakeLine& line : lines_)
      if (!line.missedOnThePage) boxes.push_back(line.box);
    return boxes;
  }
  if (!inkText.empty() && isGrey(page)) {
    cv::Mat ink;
    // Only pure black counts as ink; all of it goes into one box.
    cv::inRange(page, cv::Scalar::all(0), cv::Scalar::all(0), ink);
    const cv::Rect r = cv::boundingRect(ink);
    if (r.area() > 0) boxes.push_back(box(float(r.x), float(r.y), float(r.width), float(r.height)));
    return boxes;
  }
  looks.push_back(page.size());
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    const auto shade = static_cast<uchar>(kFirstShade + kShadeStep * k);
    cv::Mat mask;
    // Blue is left free because it varies along the line; green and red must match exactly.
    cv::inRange(page, cv::Scalar(0, shade, shade), cv::Scalar(255, shade, shade), mask);
    // A scaled look blends two blocks' shades at their edges into a third's.
    cv::erode(mask, mask, cv::Mat());
    const cv::Rect r = cv::boundingRect(mask);
    // Gives back the pixel that the 3x3 erosion took from each side.
    if (r.area() > 0) boxes.push_back(box(float(r.x - 1), float(r.y - 1), float(r.width + 2), float(r.height + 2)));
  }
  return boxes;
}

std::size_t FakePage::lineIn(const cv::Mat& crop) const {
  const cv::Vec3b centre = crop.at<cv::Vec3b>(crop.rows / 2, crop.cols / 2);
  // Rounds to the nearest shade: green 31 gives (31 - 20 + 3) / 6 = 2, whose shade is 32.
  const int k = (centre[1] - kFirstShade + kShadeStep / 2) / kShadeStep;
  if (centre[1] > 200 || k < 0 || static_cast<std::size_t>(k) >= lines_.size())
    throw std::logic_error("a crop whose middle is no line of the fake page");
  return static_cast<std::size_t>(k);
}

// The lines whose colour runs at least a few pixels along the crop's
// middle row, left to right: the blend at a block's edge is too thin to count.
std::vector<std::size_t> FakePage::linesAlongTheMiddle(const cv::Mat& crop) const {
  constexpr int kLeastRun = 4;
  std::vector<std::size_t> along;
  int run = 0, last = -1;
  for (int x = 0; x < crop.cols; ++x) {
    const cv::Vec3b pixel = crop.at<cv::Vec3b>(crop.rows / 2, x);
    const int k = pixel[1] > 200 ? -1 : (pixel[1] - kFirstShade + kShadeStep / 2) / kShadeStep;
    run = k == last ? run + 1 : 1;
    last = k;
    // Testing for equality adds a line once per run, and the search keeps out one that shows up
    // again further along.
    if (k >= 0 && run == kLeastRun && std::find(along.begin(), along.end(), std::size_t(k)) == along.end())
      along.push_back(static_cast<std::size_t>(k));
  }
  return along;
}

float FakePage::upsideDownProbability(const cv::Mat& line) { return lines_[lineIn(line)].upsideDown; }

void FakePage::readEach(std::span<const double> costs,
                        const std::function<void(std::size_t, engine::LineNetwork&)>& read) {
  // Reads run one after another in index order; the costs serve only for their count.
  for (std::size_t i = 0; i < costs.size(); ++i) read(i, *this);
}

engine::DecodedText FakePage::read(const cv::Mat& crop, int columns, int paddedWidth, engine::Precision precision) {
  // Returns before anything is recorded, so an ink read neither shows up in reads nor bars a later
  // detect().
  if (!inkText.empty() && isGrey(crop)) return {inkText, 0.97f};
  // A crop across lines is wider than any of them with its margins: one
  // line's crop may take in the edge of a neighbour that overlaps it.
  const std::vector<std::size_t> along = linesAlongTheMiddle(crop);
  float widest = 0;
  for (std::size_t k : along) {
    const cv::Rect2f bounds = engine::boundsOf(lines_[k].box);
    // Width plus height is the allowance for margins: a 100 by 20 box lets a crop be 120 wide
    // before it counts as crossing lines.
    widest = std::max(widest, bounds.width + bounds.height);
  }
  if (along.size() > 1 && static_cast<float>(crop.cols) > widest) {
    reads.push_back({along.front(), columns, paddedWidth, precision, crop.size(), false, true});
    return lines_[along.front()].wholeRow.value_or(engine::DecodedText{});
  }
  const std::size_t k = lineIn(crop);
  const int row = crop.rows / 2;
  // Upright, blue is lower at three tenths of the width than at seven tenths; the reverse means
  // the crop was turned by 180 degrees.
  const bool turned = crop.at<cv::Vec3b>(row, crop.cols * 3 / 10)[0] > crop.at<cv::Vec3b>(row, crop.cols * 7 / 10)[0];
  reads.push_back({k, columns, paddedWidth, precision, crop.size(), turned, false});
  const FakeLine& line = lines_[k];
  if (turned) return line.turnedOver;
  const int own = engine::readerColumns(crop.size(), 48);
  // The first variant that applies wins: stretched, then trained width, then floats, then the
  // plain text.
  engine::DecodedText read = [&]() -> engine::DecodedText {
    if (columns > own && line.stretched) return *line.stretched;
    if (paddedWidth == 320 && line.atTrainedWidth) return *line.atTrainedWidth;
    if (precision == engine::Precision::floats && line.inFloats) return *line.inFloats;
    return {line.text, line.confidence};
  }();
  if (line.stepsApart > 0) {
    // Steps spread with the stretch: 2 apart with 60 columns where the crop's own count is 40
    // become 3 apart, at 0, 3, 6.
    const double apart = line.stepsApart * columns / own;
    read.steps.clear();
    for (std::size_t i = 0; i < host::utf8Characters(read.text).size(); ++i)
      read.steps.push_back(static_cast<int>(std::lround(static_cast<double>(i) * apart)));
  }
  return read;
}

std::vector<FakeRead> FakePage::readsOf(std::size_t line) const {
  std::vector<FakeRead> of;
  for (const FakeRead& r : reads) {
    // Turned and across-line reads are left out, the latter being filed under their leftmost line
    // only.
    if (r.line == line && !r.turnedOver && !r.acrossLines) of.push_back(r);
  }
  return of;
}

}  // namespace lexiren::testing
