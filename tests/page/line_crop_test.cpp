// Lines cut out of a page: trimmed apart, with margins clear of their
// neighbours, turned when vertical.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "page/boxes.h"
#include "recognition/page/line_crop.h"

namespace lexiren {
using namespace engine;
namespace {

using testing::box;

// Three lines of small print as the detector found them on an A4 page read
// at a quarter of its size: the middle box takes in half of each neighbour.
TEST(LineCrop, OverlappingBoxesOfNeighbouringLinesAreTrimmedApart) {
  const std::vector<Quad> page = {{{{193, 198.4f}, {2257.5f, 198.4f}, {2257.5f, 243.8f}, {193, 243.8f}}},
                                  {{{191.3f, 229.9f}, {2255.3f, 226.2f}, {2255.5f, 289.1f}, {191.4f, 292.9f}}},
                                  {{{200.3f, 275.1f}, {2253.8f, 275.1f}, {2253.8f, 320.5f}, {200.3f, 320.5f}}}};
  const std::vector<Quad> trimmed = trimmedApart(page);
  auto yAt = [](const cv::Point2f& from, const cv::Point2f& to, float x) {
    return from.y + (to.y - from.y) * (x - from.x) / (to.x - from.x);
  };
  for (float x : {300.0f, 1200.0f, 2200.0f}) {
    for (std::size_t i = 0; i + 1 < trimmed.size(); ++i) {
      // Neither reaches into the middle half of the other, where its letters
      // are (but for the middle box's slight lean across the page).
      const Quad &upper = page[i], &lower = page[i + 1];
      const float upperLetters = 0.75f * yAt(upper[3], upper[2], x) + 0.25f * yAt(upper[0], upper[1], x);
      const float lowerLetters = 0.75f * yAt(lower[0], lower[1], x) + 0.25f * yAt(lower[3], lower[2], x);
      EXPECT_GE(yAt(trimmed[i + 1][0], trimmed[i + 1][1], x), upperLetters - 2) << i << " at " << x;
      EXPECT_LE(yAt(trimmed[i][3], trimmed[i][2], x), lowerLetters + 2) << i << " at " << x;
    }
    for (std::size_t i = 0; i < page.size(); ++i) {  // each still holds its own line's middle
      const float middle = (yAt(page[i][0], page[i][1], x) + yAt(page[i][3], page[i][2], x)) / 2;
      EXPECT_LT(yAt(trimmed[i][0], trimmed[i][1], x), middle - 20) << i << " at " << x;
      EXPECT_GT(yAt(trimmed[i][3], trimmed[i][2], x), middle + 20) << i << " at " << x;
    }
  }
  EXPECT_NE(trimmed[1], page[1]);
  // Left as they are: lines apart, pieces of one row, and the lines of a
  // page turned 2 degrees, whose upright bounds overlap though they do not.
  auto along = [](float x0, float x1, float y, float slope, float h) {
    return Quad{{{x0, y + slope * x0}, {x1, y + slope * x1}, {x1, y + slope * x1 + h}, {x0, y + slope * x0 + h}}};
  };
  const std::vector<std::vector<Quad>> untouched = {
      {box(100, 100, 900, 40), box(100, 150, 900, 40)},
      // a typewritten page whose boxes share their margins
      {box(190, 137, 1275, 38), box(190, 167, 1260, 42), box(190, 199, 1370, 41), box(190, 231, 1370, 36)},
      {box(100, 100, 400, 40), box(480, 104, 400, 44)},
      {along(100, 2000, 100, 0.035f, 40), along(100, 2000, 150, 0.035f, 40), along(100, 2000, 200, 0.035f, 40)},
  };
  for (const auto& boxes : untouched) EXPECT_EQ(trimmedApart(boxes), boxes);
}

// A vertical line is turned to lie along its crop, unless asked otherwise;
// a level one is not.
TEST(LineCrop, VerticalLinesAreTurnedToLieAlongTheCrop) {
  const cv::Mat page(800, 800, CV_8UC3, cv::Scalar::all(255));
  const struct {
    Quad box;
    VerticalLines vertical;
    cv::Size crop;
  } cases[] = {
      {box(100, 100, 60, 600), VerticalLines::turned, {600 + 36, 60 + 36}},
      {box(100, 100, 60, 600), VerticalLines::asTheyStand, {60 + 360, 600 + 360}},
      {box(100, 100, 600, 60), VerticalLines::turned, {600 + 36, 60 + 36}},
      {box(100, 100, 60, 89), VerticalLines::turned, {60 + 53, 89 + 53}},  // below 1.5 times as tall
  };
  for (const auto& c : cases) {
    const cv::Mat crop = uprightCrop(page, c.box, 0.3f, c.vertical);
    EXPECT_NEAR(crop.cols, c.crop.width, 1) << c.box[2];
    EXPECT_NEAR(crop.rows, c.crop.height, 1) << c.box[2];
  }
  EXPECT_TRUE(uprightCrop(page, box(100, 100, 0, 40), 0.3f).empty());
}

// A line's margin is cut short only by a neighbour above or below it
// nearer than the full margin; a line standing alone is cropped to the
// rows about its letters, one with neighbours keeps all it has.
TEST(LineCrop, MarginsStopShortOfNeighboursAndOnlyLinesStandingAloneAreCutToTheirLetters) {
  const std::vector<Quad> boxes = {box(100, 100, 800, 40), box(100, 150, 800, 40), box(100, 400, 800, 40),
                                   box(1000, 150, 300, 40)};
  const std::vector<LineMargin> margins = marginsClearOfNeighbours(boxes, 0.3f);
  ASSERT_EQ(margins.size(), 4u);
  EXPECT_FLOAT_EQ(margins[0].fraction, 5.0f / 40);  // half the gap of 10 px
  EXPECT_FLOAT_EQ(margins[0].lost, 0.3f - 5.0f / 40);
  EXPECT_TRUE(margins[0].cutShort);
  EXPECT_TRUE(margins[1].cutShort);
  EXPECT_FLOAT_EQ(margins[2].fraction, 0.3f);
  EXPECT_FLOAT_EQ(margins[2].lost, 0);
  EXPECT_FALSE(margins[2].cutShort);
  EXPECT_FALSE(margins[3].cutShort);  // beside the others, not above or below

  // A footnote's loose box, three times as high as the body of its letters.
  cv::Mat page(600, 1000, CV_8UC3, cv::Scalar::all(255));
  for (int x = 110; x < 880; x += 14) cv::rectangle(page, cv::Rect(x, 300, 9, 20), cv::Scalar::all(0), cv::FILLED);
  const Quad loose = box(100, 280, 800, 60);
  const LineCrop alone = cropLine(page, loose, {0.3f, false}, {3.5f, 2.5f});
  const LineCrop crowded = cropLine(page, loose, {0.3f, true}, {3.5f, 2.5f});
  EXPECT_TRUE(alone.standsAlone);
  EXPECT_FALSE(crowded.standsAlone);
  EXPECT_EQ(crowded.pixels.rows, 60 + 36);
  EXPECT_NEAR(alone.pixels.rows, 3.5 * 20, 2);
  EXPECT_EQ(alone.pixels.cols, crowded.pixels.cols);
}

// A line whose neighbours took its margin gets rows of its own paper above
// and below, dark or light, up to the margin it lost, until it is as high
// as asked about its letters' body; a crop that high already, or without
// ink, stays as it is.
TEST(LineCrop, ATightCropGetsPaperAboveAndBelowUpToTheMarginItLost) {
  const cv::Scalar light(235, 240, 230), dark(40, 30, 35);
  // A crop 20 rows high with letters 12 rows high in its middle.
  auto line = [](const cv::Scalar& paper, const cv::Scalar& print, int rows) {
    cv::Mat crop(rows, 200, CV_8UC3, paper);
    for (int x = 4; x < 190; x += 10) cv::rectangle(crop, cv::Rect(x, rows / 2 - 6, 6, 12), print, cv::FILLED);
    return crop;
  };
  const struct {
    cv::Scalar paper, print;
    int rows, room, added;  // above and below each
  } cases[] = {
      {light, dark, 20, 10, 5},  // to 2.5 times 12
      {dark, light, 20, 10, 5},  // a dark theme's paper is dark
      {light, dark, 20, 3, 3},   // no more than it lost
      {light, dark, 20, 0, 0},
      {light, dark, 30, 10, 0},  // high enough already
      {light, light, 20, 10, 0}, // no ink to measure by
  };
  for (const auto& c : cases) {
    const cv::Mat crop = line(c.paper, c.print, c.rows);
    const cv::Mat padded = withPaperAround(crop, 2.5f, c.room);
    ASSERT_EQ(padded.rows, c.rows + 2 * c.added) << c.rows << " " << c.room;
    ASSERT_EQ(padded.cols, crop.cols);
    EXPECT_EQ(cv::norm(padded.rowRange(c.added, c.added + c.rows), crop, cv::NORM_INF), 0);
    for (const cv::Range rows : {cv::Range(0, c.added), cv::Range(padded.rows - c.added, padded.rows)}) {
      if (rows.empty()) continue;
      cv::Mat paper(rows.size(), crop.cols, CV_8UC3, c.paper);
      EXPECT_LE(cv::norm(padded.rowRange(rows), paper, cv::NORM_INF), 1) << c.rows << " " << c.room;
    }
  }
  // Through cropLine, from the margin the neighbours took.
  cv::Mat page(300, 400, CV_8UC3, light);
  for (int x = 50; x < 350; x += 10) cv::rectangle(page, cv::Rect(x, 144, 6, 12), dark, cv::FILLED);
  const Quad tight = box(40, 140, 320, 20);  // cropped 22 rows high with a margin of 1
  EXPECT_EQ(cropLine(page, tight, {0.05f, true, 0.25f}, {3.5f, 2.5f}).pixels.rows, 30);
  EXPECT_EQ(cropLine(page, tight, {0.05f, true, 0.1f}, {3.5f, 2.5f}).pixels.rows, 22 + 2 * 2);
}

}  // namespace
}  // namespace lexiren
