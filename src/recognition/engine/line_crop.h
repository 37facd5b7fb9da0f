// One text line cut out of an image.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/engine/quad.h"

namespace lexiren::engine {

// The box, grown by margin times the line's thickness on every side,
// straightened out into an upright crop; a box at least verticalAspect times
// taller than wide is a vertical line and is turned to lie along the crop.
// Empty for a degenerate box.
cv::Mat uprightCrop(const cv::Mat& bgr, const Quad& box, float margin, double verticalAspect);

// For each box, the margin (a fraction of its thickness, at most
// `fraction`) that keeps its crop clear of the lines above and below it:
// on a dense page a full margin would take in the neighbours' letters.
std::vector<float> marginsClearOfNeighbours(const std::vector<Quad>& boxes, float fraction);

}  // namespace lexiren::engine
