// The image turned over only where crops look.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "recognition/page/direction.h"
#include "recognition/page/line_crop.h"

namespace lexiren {
using namespace engine;
namespace {

// Crops of the partly turned image are, bit for bit, the crops of the
// whole turned image: of level and slanted boxes, a vertical one, and boxes
// at the edges, where the crop repeats the image's border, and a square one,
// whose crop reaches as far as any, on a noisy image
// where a pixel missing from the turned part would show.
TEST(Direction, CropsOfThePartlyTurnedImageAreThoseOfTheWholeTurnedImage) {
  cv::Mat image(203, 311, CV_8UC3);
  cv::randu(image, 0, 256);
  cv::Mat whole;
  cv::rotate(image, whole, cv::ROTATE_180);
  const std::vector<Quad> boxes = {
      {{{40, 30}, {140, 30}, {140, 52}, {40, 52}}},
      {{{60, 90}, {200, 105}, {198, 125}, {58, 110}}},  // slanted
      {{{250, 20}, {270, 20}, {270, 120}, {250, 120}}},  // vertical
      {{{0, 0}, {90, 0}, {90, 18}, {0, 18}}},             // at the corner
      {{{230, 180}, {311, 180}, {311, 203}, {230, 203}}}, // at the other corner
      {{{150.5f, 140.2f}, {171, 140.2f}, {171, 160.7f}, {150.5f, 160.7f}}},  // square: grown by its margin alone
  };
  constexpr float kMargin = 0.3f;
  const PartlyTurned partly = turnedWhereCropped(image, boxes, kMargin);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (const bool cutShort : {false, true}) {
      const LineCrop expected = cropLine(whole, boxes[i], {kMargin, cutShort, cutShort ? 0.2f : 0}, {3.5f, 2.5f});
      const LineCrop crop = cropLine(partly.image, boxes[i], {kMargin, cutShort, cutShort ? 0.2f : 0}, {3.5f, 2.5f});
      ASSERT_EQ(crop.pixels.size(), expected.pixels.size()) << "box " << i;
      EXPECT_EQ(cv::norm(crop.pixels, expected.pixels, cv::NORM_INF), 0) << "box " << i;
    }
  }
}

}  // namespace
}  // namespace lexiren
