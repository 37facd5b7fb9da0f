// The first stage: where the text lines of an image are.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"
#include "runtime/fused_network.h"
#include "recognition/stages/text_boxes.h"

namespace lexiren::engine {

struct DetectorSettings {
  // The network sees the longest side at most this long. Measured on A4
  // pages at 300 dpi: 1140, 1280 and 1600 read footnote-sized print worse
  // (order-insensitive error 0.096 at 960, 0.20 to 0.35 above), since the
  // sharper boxes then fall under the minimum text height.
  int sideLimit = 960;
  // ...unless the shorter side would fall below this: a long strip (a
  // receipt, one wide line) keeps its text legible.
  int stripSide = 480;
  // ...and an image at least as wide as high, wider than the first and at
  // most the second, is seen at its own size: a screenshot prints 10-16 px
  // text at 1:1, which at 960 falls under the detector's reach (measured on
  // 1920 x 1080 screens, order-free error: a terminal 0.36 against 0.08, a
  // settings dialog 0.079 against 0.021). Screens of 1280 x 800 read as well
  // at 960 (a terminal's listing worse at its own size).
  int screenFrom = 1280;
  int screenSide = 1920;
  int stride = 32;                  // both input sides are multiples of this
  // Boxes lower than this fraction of the image's shorter side are dropped
  // as noise. Of its height, a tall receipt lost most of its lines (measured
  // on rendered receipts: 0.202 order-free error against 0.034).
  double minimumTextHeight = 0.01;
  TextBoxSettings boxes;
};

// The detector's input size for an image: the rules above, then shrunk
// until (2h + w) * (h / 2) * (w / 2) fits in 32 bits. The bound came from
// the OpenCV transposed convolution the detector once ran on (its index
// overflowed); it stays so that results are as before and extreme strips
// keep the network's memory bounded.
cv::Size detectorInputSize(const cv::Size& image, const DetectorSettings& settings);

class TextDetector {
 public:
  TextDetector(runtime::FusedNetwork network, DetectorSettings settings);
  const DetectorSettings& settings() const { return settings_; }
  // The text boxes of an 8-bit BGR image, in image pixels, in no order.
  std::vector<Quad> detect(const cv::Mat& bgr);

 private:
  runtime::FusedNetwork network_;
  DetectorSettings settings_;
};

}  // namespace lexiren::engine
