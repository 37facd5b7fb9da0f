// A grid's columns made whole: pure geometry, on the boxes the detector gave
// a sign of five columns of five characters.
#include <gtest/gtest.h>

#include "page/boxes.h"
#include "recognition/page/grid_columns.h"

namespace lexiren {
namespace {

using engine::Quad;
using testing::box;

std::vector<cv::Rect> roundedBounds(const std::vector<Quad>& boxes) {
  std::vector<cv::Rect> bounds;
  for (const Quad& q : boxes) {
    const cv::Rect2f b = engine::boundsOf(q);
    bounds.emplace_back(int(std::lround(b.x)), int(std::lround(b.y)), int(std::lround(b.width)), int(std::lround(b.height)));
  }
  std::sort(bounds.begin(), bounds.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  return bounds;
}

TEST(GridColumns, ARowBoxedAcrossTheColumnsIsCutIntoTheirCellsAndEachColumnJoins) {
  // Two columns found whole on the right; over the three on the left, their
  // top row boxed across, and the columns under it in pieces.
  const std::vector<Quad> sign = {box(212, 23, 38, 168), box(164, 23, 38, 168), box(28, 28, 120, 25), box(24, 51, 31, 42),
                                  box(22, 83, 35, 107),  box(70, 54, 35, 136),  box(120, 49, 31, 78), box(120, 112, 32, 77)};
  EXPECT_EQ(roundedBounds(engine::wholeGridColumns(sign)),
            (std::vector<cv::Rect>{{22, 28, 46, 162}, {68, 28, 40, 162}, {108, 28, 44, 161}, {164, 23, 38, 168},
                                   {212, 23, 38, 168}}));
}

TEST(GridColumns, BoxesStayWhereNoColumnStandsUnderARow) {
  const std::vector<std::vector<Quad>> pages = {
      // a page of lines with one vertical box: no grid
      {box(100, 100, 600, 30), box(100, 140, 600, 30), box(20, 100, 30, 200)},
      // two columns and a line under them, but its cells stand apart from them
      {box(100, 100, 35, 150), box(150, 100, 35, 150), box(100, 400, 85, 35)},
      // a line wider than the columns it touches: one of its cells has none
      {box(100, 100, 35, 150), box(150, 100, 35, 150), box(100, 60, 300, 35)},
      // columns whole, side by side
      {box(100, 100, 35, 150), box(150, 100, 35, 150), box(200, 100, 35, 150)},
      // two columns one over the other, far apart
      {box(100, 100, 35, 150), box(100, 400, 35, 150)},
  };
  for (const auto& boxes : pages) EXPECT_EQ(engine::wholeGridColumns(boxes), boxes);
}

}  // namespace
}  // namespace lexiren
