// A text box in pixels.
#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace lexiren::engine {

// Corners in the order top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

inline double distance(const cv::Point2f& a, const cv::Point2f& b) { return cv::norm(a - b); }

}  // namespace lexiren::engine
