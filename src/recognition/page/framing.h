// Small images read inside a border: text that fills a small image to its
// edges is otherwise not found (a word cropped tight read as nothing).
#pragma once

#include <opencv2/core.hpp>

namespace lexiren::engine {

struct Framing {
  // An image whose shorter side is below this is read inside a border of
  // its background colour, this fraction of that side wide. A vertical
  // sign 88 px wide lost its last character without one, and rendered
  // traditional Chinese lines read a little better with (CER 0.0745 to
  // 0.0735) below 128; tiny crops and the rendered Chinese and English set
  // read as before.
  int smallSide = 128;
  double smallBorder = 0.5;
};

// The border an image of this size is read inside, in pixels; 0 for most
// images.
int borderFor(const cv::Size& image, const Framing& settings);

// The image inside a border of the median colour of its edges.
cv::Mat framed(const cv::Mat& bgr, int border);

}  // namespace lexiren::engine
