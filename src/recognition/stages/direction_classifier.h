// The direction classifier's network: whether a line stands on its head.
#pragma once

#include <opencv2/core.hpp>

#include "runtime/fused_network.h"

namespace lexiren::engine {

class DirectionClassifier {
 public:
  explicit DirectionClassifier(runtime::FusedNetwork network);
  // The probability that a line, cropped upright, is turned by 180 degrees.
  float upsideDownProbability(const cv::Mat& line);

 private:
  static constexpr int kHeight = 48, kWidth = 192;  // the network's input
  runtime::FusedNetwork network_;
};

}  // namespace lexiren::engine
