#include "recognition/stages/network_input.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

cv::Mat lineInput(const cv::Mat& bgr, cv::Size size, int paddedWidth) {
  cv::Mat resized, scaled;
  cv::resize(bgr, resized, size);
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
