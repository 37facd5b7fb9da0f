/*
 * Surrounds a small image with a border in its own background colour: borderFor derives the width
 * from the shorter side, and framed paints it.
 */
#include "recognition/page/framing.h"

#include <algorithm>
#include <vector>

namespace lexiren::engine {

namespace {

// The median of the pixels along the image's four edges, per channel: the
// background of a tight crop.
cv::Scalar edgeColour(const cv::Mat& image) {
  // Read as 8-bit, three-channel pixels, which the image must therefore hold.
  std::vector<cv::Vec3b> edge;
  for (int x = 0; x < image.cols; ++x) {
    edge.push_back(image.at<cv::Vec3b>(0, x));
    edge.push_back(image.at<cv::Vec3b>(image.rows - 1, x));
  }
  for (int y = 0; y < image.rows; ++y) {
    edge.push_back(image.at<cv::Vec3b>(y, 0));
    edge.push_back(image.at<cv::Vec3b>(y, image.cols - 1));
  }
  cv::Scalar colour;
  for (int c = 0; c < 3; ++c) {
    std::vector<uchar> values;
    for (const auto& p : edge) values.push_back(p[c]);
    // Puts just the middle value in place, without a full sort; a median ignores the few letters
    // that touch the edge.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    colour[c] = values[values.size() / 2];
  }
  return colour;
}

}  // namespace

int borderFor(const cv::Size& image, const Framing& settings) {
  const int shorter = std::min(image.width, image.height);
  // At least one pixel, even where the product truncates to zero.
  return shorter < settings.smallSide ? std::max(1, static_cast<int>(shorter * settings.smallBorder)) : 0;
}

cv::Mat framed(const cv::Mat& bgr, int border) {
  // Without a border the result shares the input's pixels, so writing to one changes the other.
  if (border <= 0) return bgr;
  cv::Mat result;
  cv::copyMakeBorder(bgr, result, border, border, border, border, cv::BORDER_CONSTANT, edgeColour(bgr));
  return result;
}

}  // namespace lexiren::engine
