// From the detector's probability map to text boxes.
#include <gtest/gtest.h>

#include "recognition/page/reading_order.h"
#include "recognition/stages/text_boxes.h"

namespace lexiren {
using namespace engine;
namespace {

TEST(DbPostProcessing, FindsConfidentKernelsAndGrowsThemBack) {
  cv::Mat probability = cv::Mat::zeros(100, 200, CV_32F);
  probability(cv::Rect(20, 10, 100, 10)).setTo(0.9f);   // a text line
  probability(cv::Rect(20, 50, 40, 20)).setTo(0.9f);    // another
  probability(cv::Rect(150, 50, 30, 10)).setTo(0.45f);  // above the pixel threshold, too weak as a box
  probability(cv::Rect(150, 80, 2, 2)).setTo(0.9f);     // a stray dot
  std::vector<Quad> boxes = boxesFromProbabilityMap(probability);
  ASSERT_EQ(boxes.size(), 2u);
  sortIntoReadingOrder(boxes);
  // Each side moves out by area * 1.5 / perimeter of the kernel's rectangle
  // (99 x 9 between the outer pixel centres: 6.1875 px).
  cv::Rect2f line = boundsOf(boxes[0]);
  EXPECT_NEAR(line.x, 20 - 6.1875, 0.01);
  EXPECT_NEAR(line.y, 10 - 6.1875, 0.01);
  EXPECT_NEAR(line.width, 99 + 2 * 6.1875, 0.01);
  EXPECT_NEAR(line.height, 9 + 2 * 6.1875, 0.01);
  // Corners come top-left, top-right, bottom-right, bottom-left.
  EXPECT_LT(boxes[0][0].x, boxes[0][1].x);
  EXPECT_LT(boxes[0][1].y, boxes[0][2].y);
  EXPECT_GT(boxes[0][2].x, boxes[0][3].x);
  EXPECT_NEAR(boundsOf(boxes[1]).y, 50 - 741 * 1.5 / 116, 0.01);  // 39 x 19
}

TEST(DbPostProcessing, EmptyMapHasNoBoxes) {
  EXPECT_TRUE(boxesFromProbabilityMap(cv::Mat::zeros(64, 64, CV_32F)).empty());
}

}  // namespace
}  // namespace lexiren
