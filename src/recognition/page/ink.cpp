#include "recognition/page/ink.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

cv::Mat inkOf(const cv::Mat& crop) {
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  int histogram[256] = {};
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x) ++histogram[grey.at<uchar>(y, x)];
  const int paper = static_cast<int>(std::max_element(histogram, histogram + 256) - histogram);
  cv::Mat away;
  cv::absdiff(grey, cv::Scalar(paper), away);
  double farthest = 0;
  cv::minMaxLoc(away, nullptr, &farthest);
  cv::Mat ink;
  cv::threshold(away, ink, std::max(farthest / 2, 1.0), 255, cv::THRESH_BINARY);
  return ink;
}

}  // namespace lexiren::engine
