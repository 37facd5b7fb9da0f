#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "recognition/stages/text_boxes.h"

namespace lexiren::engine {

namespace {

// Boxes thinner than this (in map pixels) are stray dots, not text.
constexpr float kMinimumBoxSide = 3.0f;

// The rectangle's corners as top-left, top-right, bottom-right, bottom-left:
// of the two leftmost corners the upper one is top-left, of the two
// rightmost the upper one is top-right.
Quad orderedCorners(const cv::RotatedRect& rect) {
  std::array<cv::Point2f, 4> points;
  rect.points(points.data());
  std::sort(points.begin(), points.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  auto [topLeft, bottomLeft] = points[0].y <= points[1].y ? std::pair{points[0], points[1]} : std::pair{points[1], points[0]};
  auto [topRight, bottomRight] = points[2].y <= points[3].y ? std::pair{points[2], points[3]} : std::pair{points[3], points[2]};
  return {topLeft, topRight, bottomRight, bottomLeft};
}

// Mean probability inside the box (over its bounding rectangle, masked).
double boxScore(const cv::Mat& probability, const Quad& box) {
  float minX = box[0].x, maxX = box[0].x, minY = box[0].y, maxY = box[0].y;
  for (const auto& p : box) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const int x0 = std::clamp(static_cast<int>(std::floor(minX)), 0, probability.cols - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(maxX)), 0, probability.cols - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(minY)), 0, probability.rows - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(maxY)), 0, probability.rows - 1);
  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8U);
  std::vector<cv::Point> polygon;
  for (const auto& p : box) polygon.emplace_back(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
  return cv::mean(probability(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0];
}

// Grows the shrunk text kernel back to the text's extent: every side moves
// out by area * ratio / perimeter, as the detector was trained to expect.
cv::RotatedRect unclip(const cv::RotatedRect& rect, float ratio) {
  const float area = rect.size.area();
  const float perimeter = 2 * (rect.size.width + rect.size.height);
  const float distance = perimeter > 0 ? area * ratio / perimeter : 0;
  return {rect.center, cv::Size2f(rect.size.width + 2 * distance, rect.size.height + 2 * distance), rect.angle};
}

float shortSide(const cv::RotatedRect& rect) { return std::min(rect.size.width, rect.size.height); }

}  // namespace

std::vector<Quad> boxesFromProbabilityMap(const cv::Mat& probability, const TextBoxSettings& settings) {
  CV_Assert(probability.type() == CV_32FC1);
  cv::Mat bitmap = probability > settings.binaryThreshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  std::vector<Quad> boxes;
  const std::size_t count = std::min(contours.size(), static_cast<std::size_t>(settings.maxCandidates));
  for (std::size_t i = 0; i < count; ++i) {
    const cv::RotatedRect kernel = cv::minAreaRect(contours[i]);
    if (shortSide(kernel) < kMinimumBoxSide) continue;
    if (boxScore(probability, orderedCorners(kernel)) < settings.boxThreshold) continue;
    const cv::RotatedRect text = unclip(kernel, settings.unclipRatio);
    if (shortSide(text) < kMinimumBoxSide + 2) continue;
    boxes.push_back(orderedCorners(text));
  }
  return boxes;
}

}  // namespace lexiren::engine
