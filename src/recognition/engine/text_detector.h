// The first stage: where the text lines of an image are.
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

#include "recognition/engine/quad.h"
#include "recognition/engine/text_boxes.h"

namespace lexiren::engine {

struct DetectorSettings {
  int sideLimit = 960;              // the network sees the longest side at most this long
  int stride = 32;                  // both input sides are multiples of this
  double minimumTextHeight = 0.01;  // boxes lower than this fraction of the image height are dropped
  TextBoxSettings boxes;
};

class TextDetector {
 public:
  TextDetector(cv::dnn::Net network, DetectorSettings settings);
  // The text boxes of an 8-bit BGR image, in image pixels, in no order.
  std::vector<Quad> detect(const cv::Mat& bgr);

 private:
  cv::dnn::Net network_;
  DetectorSettings settings_;
};

}  // namespace lexiren::engine
