// Text boxes in pixels, and the words the page rules share for how they
// lie, each with one threshold.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren::engine {

// Corners in the order top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

inline double distance(const cv::Point2f& a, const cv::Point2f& b) { return cv::norm(a - b); }

// The smallest upright rectangle holding the quad.
inline cv::Rect2f boundsOf(const Quad& q) {
  float x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
  for (const auto& p : q) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A box this many times taller than wide is a vertical line: the reader
// reads it turned to lie along its crop, and columns of such lines read
// from right to left.
inline constexpr double kVerticalAspect = 1.5;
inline bool isVertical(double width, double height) { return height >= kVerticalAspect * width; }

// Level: within about 3 degrees of horizontal.
inline constexpr float kLevelSlope = 0.05f;
inline bool runsLevel(const cv::Point2f& direction) {
  return std::abs(direction.y) <= kLevelSlope * std::abs(direction.x);
}
// A box whose top and bottom edges both run level, left to right.
inline bool isLevel(const Quad& q) {
  const cv::Point2f top = q[1] - q[0], bottom = q[2] - q[3];
  return top.x > 0 && bottom.x > 0 && runsLevel(top) && runsLevel(bottom);
}

// Where a level edge, from `from` to `to`, passes x (on or past its ends).
inline float yAt(const cv::Point2f& from, const cv::Point2f& to, float x) {
  return from.y + (to.y - from.y) * (x - from.x) / (to.x - from.x);
}

// Neighbouring boxes may overlap a little where the detector's margins meet.
inline constexpr float kOverlap = 0.3f;

// The upper median; 0 for none.
inline float median(std::vector<float> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The median of `measure` over the boxes (or anything else).
template <typename Boxes, typename Measure>
float medianOver(const Boxes& boxes, Measure measure) {
  std::vector<float> values;
  for (const auto& box : boxes) values.push_back(measure(box));
  return median(std::move(values));
}

// Two boxes share a row when their centres (or their tops) lie closer
// than this fraction of the lower box's height.
inline constexpr float kSameRow = 0.5f;
inline bool shareARow(float offset, float lowerHeight) { return std::abs(offset) < kSameRow * lowerHeight; }

// A box that stands on a row of text. A short word's box may lean more than
// its line does, so a box's own lean is held to about 8 degrees, and only
// where it is at least twice as wide as high; a box of one or two letters
// leans as it happens to. A box much higher than wide stands on no row.
inline bool standsOnARow(const Quad& q) {
  const float height = static_cast<float>(distance(q[0], q[3]));
  const cv::Point2f top = q[1] - q[0];
  const float width = std::abs(top.x);
  return width >= 0.6f * height && (width < 2.0f * height || std::abs(top.y) <= 0.15f * width);
}

inline cv::Point2f centreOf(const cv::Rect2f& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// A box with its upright bounds and its own height, across its line.
struct PlacedBox {
  explicit PlacedBox(const Quad& q) : quad(q), bounds(boundsOf(q)), height(static_cast<float>(distance(q[0], q[3]))) {}
  float right() const { return bounds.x + bounds.width; }
  float bottom() const { return bounds.y + bounds.height; }
  cv::Point2f centre() const { return centreOf(bounds); }

  Quad quad;
  cv::Rect2f bounds;
  float height;
};

// Two boxes on one level row: both stand on a row, are of about one height
// (within 1.5 times) and share at least half of the lower one's, and their
// centres lie level (the rows of a turned page are the reading order's to
// tell apart).
inline bool onOneRow(const Quad& a, const Quad& b) {
  const float heightA = static_cast<float>(distance(a[0], a[3]));
  const float heightB = static_cast<float>(distance(b[0], b[3]));
  const float lower = std::min(heightA, heightB);
  const cv::Rect2f boundsA = boundsOf(a), boundsB = boundsOf(b);
  const float shared = std::min(boundsA.y + boundsA.height, boundsB.y + boundsB.height) - std::max(boundsA.y, boundsB.y);
  return standsOnARow(a) && standsOnARow(b) && std::max(heightA, heightB) <= 1.5f * lower && shared >= 0.5f * lower &&
         runsLevel(centreOf(boundsB) - centreOf(boundsA));
}

}  // namespace lexiren::engine
