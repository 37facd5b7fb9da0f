/*
 * Finds the paper's grey by histogram and thresholds each pixel's absolute distance from it, so
 * darker and lighter ink are treated alike.
 */
#include "recognition/page/ink.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

int commonestValue(const cv::Mat& values) {
  std::array<std::uint64_t, 256> histogram{};
  for (int y = 0; y < values.rows; ++y) {
    const std::uint8_t* row = values.ptr<std::uint8_t>(y);
    for (int x = 0; x < values.cols; ++x) ++histogram[row[x]];
  }
  // On a tie the lowest value wins; an image without pixels gives 0.
  return static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

cv::Mat inkOf(const cv::Mat& crop) {
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  const int paper = commonestValue(grey);
  cv::Mat away;
  cv::absdiff(grey, cv::Scalar(paper), away);
  double farthest = 0;
  cv::minMaxLoc(away, nullptr, &farthest);
  cv::Mat ink;
  // Only distances strictly above the threshold become 255; its floor of 1 leaves a crop blank
  // when no pixel differs by more than 1.
  cv::threshold(away, ink, std::max(farthest / 2, 1.0), 255, cv::THRESH_BINARY);
  return ink;
}

}  // namespace lexiren::engine
