// Which pixels of a crop are ink, on paper light or dark.
#pragma once

#include <opencv2/core.hpp>

namespace lexiren::engine {

// The commonest value of an 8-bit image of one channel: its paper's.
int commonestValue(const cv::Mat& values);

// 255 where a pixel of the BGR crop is far from its commonest grey (its
// paper), at least half as far as the farthest; 0 elsewhere, and all 0 on a
// crop of one grey.
cv::Mat inkOf(const cv::Mat& crop);

}  // namespace lexiren::engine
