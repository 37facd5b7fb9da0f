#include <gtest/gtest.h>

#include <optional>

#include <opencv2/imgproc.hpp>

#include "page/boxes.h"
#include "page/fake_page.h"
#include "recognition/page/missed_lines.h"

namespace lexiren {
namespace {

using engine::Quad;
using testing::box;

// Strokes as a line's letters make them, 3 px wide and 12 px apart.
void drawLetters(cv::Mat& page, cv::Rect where, const cv::Scalar& ink) {
  for (int x = where.x; x + 3 <= where.x + where.width; x += 12)
    cv::rectangle(page, cv::Rect(x, where.y, 3, where.height), ink, cv::FILLED);
}

// Two lines of a paragraph, 40 px high, and what lies between them: the
// lower part of a line whose upper part is in the box above, or not.
TEST(MissedLines, AGapBetweenStackedLinesIsLookedAtWhereItHoldsLetters) {
  struct Case {
    const char* what;
    Quad below;
    std::optional<cv::Rect> letters;  // of a short line, in the gap
    bool rule;     // a rule across the gap
    std::vector<Quad> others{};
    bool dark = false;
    std::size_t looks = 0;
  };
  const cv::Rect shortLine(110, 140, 300, 35);
  const std::vector<Case> cases = {
      {"letters in the gap", box(100, 160, 800, 40), shortLine, false, {}, false, 1},
      {"light letters on a dark screen", box(100, 160, 800, 40), shortLine, false, {}, true, 1},
      {"a blank line between paragraphs", box(100, 160, 800, 40), {}, false},
      {"a rule across the gap", box(100, 160, 800, 40), {}, true},
      {"lines whose margins meet", box(100, 148, 800, 40), shortLine, false},
      {"a gap of two lines", box(100, 210, 800, 40), shortLine, false},
      {"a word of a justified line between, offset from those around it", box(100, 200, 800, 40), shortLine, false,
       {box(780, 150, 300, 40)}},
      {"side by side, not stacked", box(550, 160, 800, 40), cv::Rect(560, 140, 300, 35), false},
  };
  const Quad above = box(100, 100, 800, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Scalar paper = c.dark ? cv::Scalar(30, 30, 30) : cv::Scalar(255, 255, 255);
    const cv::Scalar ink = c.dark ? cv::Scalar(220, 220, 220) : cv::Scalar(0, 0, 0);
    cv::Mat page(600, 1600, CV_8UC3, paper);
    const cv::Rect2f lower = engine::boundsOf(c.below);
    drawLetters(page, {110, 110, 780, 20}, ink);  // the two lines' own letters
    drawLetters(page, cv::Rect(lower.x + 10, lower.y + 10, lower.width - 20, 20), ink);
    if (c.letters) drawLetters(page, *c.letters, ink);
    if (c.rule) cv::line(page, {100, 152}, {900, 152}, ink, 2);
    std::vector<Quad> boxes = {above, c.below};
    boxes.insert(boxes.end(), c.others.begin(), c.others.end());
    const auto gaps = engine::gapsHoldingInk(page, boxes, {});
    ASSERT_EQ(gaps.size(), c.looks);
    for (const auto& gap : gaps) {
      EXPECT_EQ(gap.around & cv::Rect(100, 100, 800, 100), cv::Rect(100, 100, 800, 100));  // both lines whole
      EXPECT_EQ(gap.lineHeight, 40);
    }
  }
}

// What a closer look finds is a line of its own only where no box holds it.
TEST(MissedLines, ALineFoundInACloserLookIsOneNoBoxHolds) {
  struct Case {
    const char* what;
    std::vector<Quad> found;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"a line between, reaching a little into the one above", {box(100, 138, 300, 36)}, 1},
      {"the line above, found again", {box(100, 104, 800, 32)}, 0},
      {"a line under half as high as the page's lines", {box(100, 138, 300, 16)}, 0},
      {"a box of two lines", {box(100, 120, 800, 64)}, 0},
      {"one line found by two looks", {box(100, 138, 300, 36), box(101, 139, 298, 35)}, 1},
      {"a word beside a line, in no box", {box(950, 100, 120, 40)}, 1},
  };
  const std::vector<Quad> boxes = {box(100, 100, 800, 40), box(100, 160, 800, 40), box(100, 220, 800, 40)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto own = engine::linesOfTheirOwn(boxes, c.found);
    ASSERT_EQ(own.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(own.front(), c.found.front());
    }
  }
}

// A page of ten lines, each with a short line its detector missed in the
// gap below it: the gaps' looks are taken together while each stays within
// its size for the detector, and all of them within their share of the page.
TEST(MissedLines, ThePagesLooksStayWithinTheirBounds) {
  struct Case {
    const char* what;
    double mostPixels, pagesOfLooks;
    std::size_t looks, boxes;
  };
  const std::vector<Case> cases = {
      {"all together in one look", 1920.0 * 1088.0, 4, 1, 19},
      {"looks of a few gaps each", 150000, 4, 5, 19},
      {"looks past the page's share left out", 1920.0 * 1088.0, 0.05, 0, 10},
      {"a gap whose look alone is too large left out", 50000, 4, 0, 10},
  };
  std::vector<testing::FakeLine> lines;
  for (int i = 0; i < 10; ++i) {
    lines.push_back({.box = box(100, 40 + 90.0f * float(i), 900, 50), .text = "line"});
    lines.push_back({.box = box(100, 80 + 90.0f * float(i), 300, 40), .text = "missed", .missedOnThePage = true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakePage page(lines);
    page.pageScale = 0.3;
    engine::MissedLines settings;
    settings.mostPixels = c.mostPixels;
    settings.pagesOfLooks = c.pagesOfLooks;
    const auto boxes = engine::withLinesMissedInGaps(page.image(), page.detect(page.image()), page, settings);
    EXPECT_EQ(boxes.size(), c.boxes);
    ASSERT_EQ(page.looks.size(), c.looks);
    double pixels = 0;
    for (const cv::Size& look : page.looks) {
      EXPECT_LE(look.area(), c.mostPixels);
      pixels += look.area();
    }
    EXPECT_LE(pixels, c.pagesOfLooks * page.image().size().area() * 0.3 * 0.3);
  }
}

}  // namespace
}  // namespace lexiren
