// The recogniser's building blocks, and the converted networks on real text.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "recognition/engine/line_reader.h"
#include "recognition/engine/reading_order.h"
#include "recognition/engine/text_boxes.h"
#include "recognition/image.h"
#include "recognition/text_recognizer.h"
#include "support.h"

namespace lexiren {
using namespace engine;
namespace {

cv::Rect2f boundsOf(const Quad& q) {
  float x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
  for (const auto& p : q) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  return {x0, y0, x1 - x0, y1 - y0};
}

TEST(DbPostProcessing, FindsConfidentKernelsAndGrowsThemBack) {
  cv::Mat probability = cv::Mat::zeros(100, 200, CV_32F);
  probability(cv::Rect(20, 10, 100, 10)).setTo(0.9f);   // a text line
  probability(cv::Rect(20, 50, 40, 20)).setTo(0.9f);    // another
  probability(cv::Rect(150, 50, 30, 10)).setTo(0.45f);  // above the pixel threshold, too weak as a box
  probability(cv::Rect(150, 80, 2, 2)).setTo(0.9f);     // a speck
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

Quad box(float x, float y, float w, float h) { return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}; }

TEST(ReadingOrder, TopToBottomThenLeftToRightWithinALine) {
  std::vector<Quad> boxes = {box(300, 104, 80, 30), box(10, 200, 80, 30), box(10, 100, 80, 30),
                             box(150, 96, 80, 30), box(10, 20, 300, 30)};
  sortIntoReadingOrder(boxes);
  std::vector<float> xs, ys;
  for (const auto& b : boxes) xs.push_back(b[0].x), ys.push_back(b[0].y);
  EXPECT_EQ(xs, (std::vector<float>{10, 10, 150, 300, 10}));
  EXPECT_EQ(ys, (std::vector<float>{20, 100, 96, 104, 200}));
}

TEST(CtcDecoding, CollapsesRepeatsDropsBlanksAndAveragesKeptProbabilities) {
  const std::vector<std::string> characters = {"a", "b", " "};
  // Steps: a a blank a b b blank space  ->  "aab "
  const int classes[] = {1, 1, 0, 1, 2, 2, 0, 3};
  const float probs[] = {0.9f, 0.5f, 0.8f, 0.7f, 0.6f, 0.9f, 0.99f, 0.8f};
  cv::Mat matrix = cv::Mat::zeros(8, 4, CV_32F);
  for (int step = 0; step < 8; ++step) {
    matrix.at<float>(step, classes[step]) = probs[step];
    matrix.at<float>(step, (classes[step] + 1) % 4) = (1 - probs[step]) / 2;
  }
  DecodedText decoded = decodeCtc(matrix, characters);
  EXPECT_EQ(decoded.text, "aab ");
  EXPECT_FLOAT_EQ(decoded.confidence, (0.9f + 0.7f + 0.6f + 0.8f) / 4);

  DecodedText blank = decodeCtc(cv::Mat(3, 4, CV_32F, cv::Scalar(0)), characters);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.confidence, 0.0f);
}

TEST(ConvertedNetworks, ReadRenderedLinesOfDifferentSizesInOneProcess) {
  testing::TempDir dir;
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  // Several sizes through one loaded engine: the detector must not go blind
  // after the first input size, nor the reader on other widths.
  const std::vector<std::pair<std::string, int>> cases = {
      {"识别中文文字", 40}, {"Quick brown fox", 28}, {"臺灣繁體字", 56}, {"lexiren 2026", 20}};
  for (const auto& [text, size] : cases) {
    const auto image = dir / "line.png";
    testing::renderText(image, {.lines = {text}, .pointSize = size, .width = 40 + size * 12, .lineHeight = size * 2});
    auto regions = recognizer.recognize(loadImage(image.string()));
    ASSERT_TRUE(regions);
    ASSERT_EQ(regions->size(), 1u) << text;
    EXPECT_EQ(regions->front().candidate.value_or("<none>"), text);
    EXPECT_GT(regions->front().confidence, 0.8f);
  }
}

}  // namespace
}  // namespace lexiren
