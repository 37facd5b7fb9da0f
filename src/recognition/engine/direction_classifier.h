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
  // sure of it, the image stands the right way up...
  float surelyUpright = 0.3f;
  // ...and it stands on its head when this share of the lines is each at
  // least this sure of it. Between the two, the lines most sure of it are
  // read both ways to decide: on a form the widest "lines" are often rules,
  // stamps or noise, and the network's guess on those once turned a
  // right-way-up page.
  float agreeing = 0.75f, surelyTurned = 0.9f;
  int readBothWays = 4;
};

// What the widest lines say of the image's direction; when they are in
// doubt, the lines to read both ways.
struct DirectionVote {
  enum Kind { upright, upsideDown, doubtful } kind = upright;
  std::vector<Quad> lines;
};

class DirectionClassifier {
 public:
  DirectionClassifier(FusedNetwork network, DirectionSettings settings);
  DirectionVote vote(const cv::Mat& bgr, const std::vector<Quad>& boxes);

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
