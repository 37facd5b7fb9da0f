// Speckle: the scattered dots of a faxed or photocopied page. Dense enough,
// they hide the lines from the detector and the spaces from the reader.
#pragma once

#include <opencv2/core.hpp>

namespace lexiren::engine {

struct SpeckleSettings {
  int largestDot = 4;  // in pixels of ink: a dot this small or smaller is speckle
  // Dots per pixel above which an image counts as speckled. A clean page
  // of small print has about 1 in 10000 (the dots of i and j, full stops);
  // a faxed page read as nothing had 1 in 12.
  double speckled = 1.0 / 500;
  int fewestDots = 200;  // and at least so many: a tiny crop's few specks are not speckle
};

// Ink dots of at most `largestDot` pixels, as a share of the image's pixels
// (ink: darker than Otsu's threshold of the grey image).
double speckleShare(const cv::Mat& bgr, const SpeckleSettings& settings);

// The image with its speckle painted over with the colour around it when
// it is speckled; else the image itself.
cv::Mat withoutSpeckle(const cv::Mat& bgr, const SpeckleSettings& settings);

}  // namespace lexiren::engine
