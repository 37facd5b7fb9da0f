/*
 * Squeezes a cropped line into the network's input and returns the second value of its output.
 */
#include "recognition/stages/direction_classifier.h"

#include <algorithm>
#include <cmath>

#include "recognition/stages/network_input.h"

namespace lexiren::engine {

DirectionClassifier::DirectionClassifier(runtime::FusedNetwork network) : network_(std::move(network)) {}

float DirectionClassifier::upsideDownProbability(const cv::Mat& line) {
  // A 480 by 32 crop would scale to 720 columns but gets 192.
  const int width = std::clamp(static_cast<int>(std::ceil(kHeight * double(line.cols) / line.rows)), 1, kWidth);
  return network_.forwardView(lineInput(line, cv::Size(width, kHeight), kWidth)).at<float>(0, 1);
}

}  // namespace lexiren::engine
