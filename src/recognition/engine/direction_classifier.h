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
  // Below this mean probability of 180 degrees, with no line on its own
  // above one half, the image stands the right way up; any more and the
  // lines are read both ways to decide. On a form the widest "lines" are
  // often rules, stamps or noise, and the network's guess on those once
  // turned a right-way-up page.
  float surelyUpright = 0.3f;
};

class DirectionClassifier {
 public:
  DirectionClassifier(FusedNetwork network, DirectionSettings settings);
  // The lines to read both ways when some of the image's horizontal lines
  // may stand on their heads; none when it surely stands the right way up.
  std::vector<Quad> doubtfulLines(const cv::Mat& bgr, const std::vector<Quad>& boxes);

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
