// Which way up the text of an image stands.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/engine/fused_network.h"

#include "recognition/engine/quad.h"

namespace lexiren::engine {

struct DirectionSettings {
  int height = 48, width = 192;  // the network's input
  int sampledLines = 8;          // the widest horizontal lines are asked
  float upsideDown = 0.7f;       // the mean probability of 180 degrees that turns the image
};

class DirectionClassifier {
 public:
  DirectionClassifier(FusedNetwork network, DirectionSettings settings);
  // True when the image's horizontal lines mostly stand on their heads.
  bool isUpsideDown(const cv::Mat& bgr, const std::vector<Quad>& boxes);

 private:
  // The probability that one line is turned by 180 degrees.
  float upsideDownProbability(const cv::Mat& line);
  FusedNetwork network_;
  DirectionSettings settings_;
};

// The boxes of an image as they stand in the image turned by 180 degrees,
// each with its corners renamed for the turned text. Turning twice gives the
// boxes back.
std::vector<Quad> turnedHalfway(const std::vector<Quad>& boxes, const cv::Size& size);

}  // namespace lexiren::engine
