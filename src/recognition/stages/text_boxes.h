// DB (differentiable binarisation) post-processing: from the detector's
// probability map to text boxes.
#pragma once

#include <vector>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

struct TextBoxSettings {
  float binaryThreshold = 0.3f;  // a map pixel above this is text
  float boxThreshold = 0.6f;     // a box's mean probability must reach this
  float unclipRatio = 1.5f;      // how far a shrunk kernel grows back
  int maxCandidates = 1000;
};

// The text boxes of a probability map, in map pixels.
std::vector<Quad> boxesFromProbabilityMap(const cv::Mat& probability, const TextBoxSettings& settings = {});

}  // namespace lexiren::engine
