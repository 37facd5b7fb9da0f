// The detector's input size for an image.
#include <gtest/gtest.h>

#include "recognition/stages/text_detector.h"

namespace lexiren {
using namespace engine;
namespace {

TEST(DetectorInput, PagesShrinkToTheSideLimitStripsAndScreensKeepTheirSize) {
  const engine::DetectorSettings settings;
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{640, 245}, {640, 256}},      // small images keep their size, rounded to the stride
      {{2480, 3508}, {672, 960}},    // an A4 page at 300 dpi
      {{3508, 2480}, {960, 672}},
      {{8000, 100}, {8000, 96}},     // one long line keeps its height
      {{100, 6000}, {96, 6016}},
      {{1920, 1080}, {1920, 1088}},  // a screen wider than 1280 is seen at its own size
      {{1366, 768}, {1376, 768}},
      {{1280, 800}, {960, 608}},     // ...but not one of 1280
      {{1080, 1920}, {544, 960}},    // a page as high as a screen shrinks
      {{2560, 1600}, {960, 608}},    // a screen at twice the scale prints large
  };
  for (const auto& [image, input] : cases) EXPECT_EQ(detectorInputSize(image, settings), input) << image;
  // Strips too long for the network's transposed convolution are shrunk.
  for (const cv::Size image : {cv::Size(30000, 480), cv::Size(480, 30000), cv::Size(60000, 400)}) {
    const cv::Size input = detectorInputSize(image, settings);
    EXPECT_LT(input.width, image.width) << image;
    EXPECT_NEAR(double(input.width) / input.height, double(image.width) / image.height,
                0.2 * image.width / image.height) << image;
  }
}

}  // namespace
}  // namespace lexiren
