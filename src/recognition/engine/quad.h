// A text box in pixels.
#pragma once

#include <algorithm>
#include <array>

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

}  // namespace lexiren::engine
