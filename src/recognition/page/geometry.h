// Text boxes in pixels, and the words the page rules share for how they
// lie, each with one threshold.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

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

// Two boxes share a row when their centres (or their tops) lie closer
// than this fraction of the lower box's height.
inline constexpr float kSameRow = 0.5f;
inline bool shareARow(float offset, float lowerHeight) { return std::abs(offset) < kSameRow * lowerHeight; }

}  // namespace lexiren::engine
