// The networks' inputs: an 8-bit BGR picture resized and scaled to 32-bit
// floats the way each network was trained, in one place for the stages.
#pragma once

#include <opencv2/core.hpp>

namespace lexiren::engine {

// A line for the reader or the direction classifier: resized to `size`,
// scaled from [0, 255] to [-1, 1], and zero-padded on the right to
// `paddedWidth` columns when that is wider.
cv::Mat lineInput(const cv::Mat& bgr, cv::Size size, int paddedWidth);

// A page for the detector: resized to `size`, with ImageNet's mean and
// deviation per channel, in the order the network was trained on (B, G, R
// as read).
cv::Mat pageInput(const cv::Mat& bgr, cv::Size size);

}  // namespace lexiren::engine
