#include "recognition/stages/network_input.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

cv::Mat lineInput(const cv::Mat& bgr, cv::Size size, int paddedWidth) {
  cv::Mat resized, scaled;
  // Small print grown to the network's height keeps its strokes apart in
  // cubic interpolation, where a linear one blurs the two l of "Miller"
  // into one and a colon's space away (forms read 0.029 to 0.023
  // order-free, screens 0.020 to 0.015). Shrinking, it makes no difference.
  const int interpolation = size.height > bgr.rows ? cv::INTER_CUBIC : cv::INTER_LINEAR;
  cv::resize(bgr, resized, size, 0, 0, interpolation);
  resized.convertTo(scaled, CV_32FC3, 2.0 / 255.0, -1.0);
  cv::Mat padded = cv::Mat::zeros(size.height, std::max(size.width, paddedWidth), CV_32FC3);
  scaled.copyTo(padded(cv::Rect(0, 0, size.width, size.height)));
  return padded;
}

cv::Mat pageInput(const cv::Mat& bgr, cv::Size size) {
  cv::Mat resized, scaled;
  cv::resize(bgr, resized, size);
  resized.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  scaled -= cv::Scalar(0.485, 0.456, 0.406);
  cv::divide(scaled, cv::Scalar(0.229, 0.224, 0.225), scaled);
  return scaled;
}

}  // namespace lexiren::engine
