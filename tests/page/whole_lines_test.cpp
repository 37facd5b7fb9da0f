// Pieces of one printed line joined into one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "page/boxes.h"
#include "recognition/page/whole_lines.h"

namespace lexiren {
using namespace engine;
namespace {

using testing::box;

std::string named(std::string prefix, int number) { return prefix.append(std::to_string(number)); }

// Boxes as the detector finds them on a row, named; the lines they make,
// each as its pieces' names joined with '+'.
struct Pieces {
  const char* name;
  std::vector<std::pair<std::string, Quad>> boxes;
  std::vector<std::string> lines;
};

std::vector<Pieces> pieceLayouts() {
  std::vector<Pieces> result;
  // Justified columns: word spaces up to 3.8 line heights, at other places
  // on every row; the gutter is 1.8 heights wide.
  Pieces justified{"two justified columns", {}, {}};
  for (int column = 0; column < 2; ++column) {
    for (int row = 0; row < 8; ++row) {
      const int words = 3 + (row + column) % 3;
      std::vector<float> gaps, widths;
      float gapSum = 0, weightSum = 0;
      for (int k = 0; k + 1 < words; ++k) gapSum += gaps.emplace_back(20.0f + float((row * 7 + k * 13 + column) % 8) * 20);
      for (int k = 0; k < words; ++k) weightSum += widths.emplace_back(float(2 + (row * 3 + k * 5) % 5));
      float x = 100.0f + float(column) * 980;
      std::string line;
      for (int k = 0; k < words; ++k) {
        const float width = widths[k] / weightSum * (900 - gapSum);
        const std::string name = named(named("c", column) + "r" + std::to_string(row) + "w", k);
        justified.boxes.push_back({name, box(x, 300.0f + float(row) * 52, width, 45)});
        line += (k ? "+" : "") + name;
        x += width + (k + 1 < words ? gaps[k] : 0);
      }
      justified.lines.push_back(line);
    }
  }
  result.push_back(justified);
  // A table under a paragraph: its columns are 1.8 heights apart, as close as
  // words, but clear of ink down the table.
  Pieces table{"a table under a paragraph", {}, {}};
  for (int line = 0; line < 3; ++line) {
    const std::string name = named("p", line);
    table.boxes.push_back({name, box(110, 50.0f + float(line) * 52, 1390, 45)});
    table.lines.push_back(name);
  }
  for (int row = 0; row < 5; ++row) {
    const float y = 220.0f + float(row) * 60;
    for (const auto& [name, x, width] : {std::tuple{"item", 110, 150}, {"text", 340, 700}, {"count", 1420, 80}}) {
      table.boxes.push_back({named(name, row), box(float(x), y, float(width), 45)});
      table.lines.push_back(named(name, row));
    }
  }
  result.push_back(table);
  // A sidebar beside a ragged column, its lines at another pitch: its
  // heading shares a row with the column's first line.
  Pieces sidebar{"a sidebar at another pitch", {}, {}};
  for (int line = 0; line < 8; ++line) {
    sidebar.boxes.push_back({named("m", line), box(100, 100.0f + float(line) * 52, 900.0f - float(line % 3) * 30, 45)});
  }
  sidebar.boxes.push_back({"heading", box(1105, 110, 200, 45)});
  for (int line = 0; line < 6; ++line) {
    sidebar.boxes.push_back({named("s", line), box(1100, 180.0f + float(line) * 57, 400, 45)});
  }
  for (const auto& piece : sidebar.boxes) sidebar.lines.push_back(piece.first);
  result.push_back(sidebar);
  result.push_back({"a label and its value, far apart",
                    {{"label", box(200, 200, 260, 45)}, {"value", box(920, 200, 500, 45)}},
                    {"label", "value"}});
  result.push_back({"a heading alone, one wide space, one letter",
                    {{"big", box(200, 100, 300, 45)}, {"a", box(620, 100, 40, 45)}, {"gap", box(700, 100, 220, 45)}},
                    {"big+a+gap"}});
  result.push_back({"a row turned 5 degrees",
                    {{"left", {{{100, 100}, {400, 126}, {400, 171}, {100, 145}}}},
                     {"right", {{{440, 129}, {740, 155}, {740, 200}, {440, 174}}}}},
                    {"left", "right"}});
  result.push_back({"vertical columns side by side",
                    {{"v0", box(900, 100, 70, 600)}, {"v1", box(780, 100, 70, 600)}},
                    {"v0", "v1"}});
  // Two columns (gutter 1.8 heights) with a row of notes well under them,
  // each note under its column, 1.3 heights apart: too few rows for a
  // stripe, but each side starts under its own column.
  Pieces notes{"a note under each of two columns", {}, {}};
  for (int column = 0; column < 2; ++column) {
    for (int line = 0; line < 6; ++line) {
      const std::string name = named(named("c", column) + "l", line);
      notes.boxes.push_back({name, box(100.0f + float(column) * 980, 100.0f + float(line) * 52, 900, 45)});
      notes.lines.push_back(name);
    }
  }
  notes.boxes.push_back({"note1", box(100, 560, 928, 40)});
  notes.boxes.push_back({"note2", box(1080, 560, 500, 40)});
  notes.lines.insert(notes.lines.end(), {"note1", "note2"});
  result.push_back(notes);
  // The same row under one line: its second piece starts under a word of
  // the line above, but that word does not start a column.
  result.push_back({"a wide space under a word of the line above",
                    {{"above1", box(100, 100, 300, 45)}, {"above2", box(430, 100, 500, 45)},
                     {"left", box(100, 160, 260, 45)}, {"right", box(432, 160, 400, 45)}},
                    {"above1+above2", "left+right"}});
  // A river of word spaces: the row over "right" leaves its start clear,
  // though two rows higher up start where it starts.
  result.push_back({"a river of word spaces",
                    {{"r0a", box(100, 100, 290, 45)}, {"r0b", box(431, 100, 470, 45)},
                     {"r1a", box(100, 160, 300, 45)}, {"r1b", box(430, 160, 470, 45)},
                     {"r2a", box(100, 220, 280, 45)}, {"r2b", box(470, 220, 430, 45)},
                     {"left", box(100, 280, 260, 45)}, {"right", box(432, 280, 368, 45)}},
                    {"r0a+r0b", "r1a+r1b", "r2a+r2b", "left+right"}});
  result.push_back({"a line over a smaller one",
                    {{"big", box(100, 100, 400, 90)}, {"small", box(520, 150, 300, 40)}},
                    {"big", "small"}});
  return result;
}

TEST(WholeLines, PiecesOfOneRowJoinUnlessAWhiteStripeRunsThroughTheGap) {
  for (const Pieces& layout : pieceLayouts()) {
    std::vector<Quad> boxes;
    for (const auto& piece : layout.boxes) boxes.push_back(piece.second);
    std::vector<std::string> got;
    for (const LinePieces& line : joinIntoLines(boxes)) {
      std::string names;
      for (std::size_t i : line) names += (names.empty() ? "" : "+") + layout.boxes[i].first;
      got.push_back(names);
    }
    std::vector<std::string> expected = layout.lines;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << layout.name;
  }
}

TEST(WholeLines, ColumnsOfJustifiedPiecesReadAsColumns) {
  const Pieces layout = pieceLayouts().front();
  std::vector<Quad> pieces;
  for (const auto& piece : layout.boxes) pieces.push_back(piece.second);
  std::vector<LinePieces> lines = joinIntoLines(pieces);
  putInReadingOrder(pieces, lines);
  std::vector<std::string> got;
  for (const LinePieces& line : lines) {
    std::string names;
    for (std::size_t i : line) {
      for (const auto& piece : layout.boxes) {
        if (piece.second == pieces[i]) names += (names.empty() ? "" : "+") + piece.first;
      }
    }
    got.push_back(names);
  }
  EXPECT_EQ(got, layout.lines);  // the left column's rows top to bottom, then the right's
}

// An upright box turned about the page's origin by `slope` (dy/dx).
Quad turnedBox(float x, float y, float width, float height, float slope) {
  Quad q = box(x, y, width, height);
  for (cv::Point2f& p : q) p.y += slope * p.x;
  return q;
}

// A box that lies within another on its row is a word boxed twice; pieces
// that only overlap, lines one over the other and boxes of another height
// all stay.
TEST(WholeLines, AWordBoxedAgainInsideItsLineIsDropped) {
  const Quad line = box(100, 100, 800, 40);
  const struct {
    const char* what;
    std::vector<Quad> boxes;
    std::vector<std::size_t> kept;
  } cases[] = {
      {"a word within its line", {line, box(300, 102, 120, 36)}, {0}},
      {"a word within its line, listed first", {box(300, 102, 120, 36), line}, {1}},
      {"a word reaching a little past its line's end", {line, box(860, 101, 50, 38)}, {0}},
      {"two boxes just alike", {line, line}, {0}},
      {"two pieces of a row that overlap", {box(100, 100, 230, 40), box(310, 100, 200, 40)}, {0, 1}},
      {"a word on the line below", {line, box(300, 150, 120, 40)}, {0, 1}},
      {"a word half on its line", {line, box(300, 125, 120, 40)}, {0, 1}},
      {"a word twice as high", {line, box(300, 90, 120, 80)}, {0, 1}},
      {"a word standing past its line's end", {line, box(850, 100, 120, 40)}, {0, 1}},
      {"a turned page's lines, their upright bounds overlapping",
       {turnedBox(100, 100, 1600, 40, 0.03f), turnedBox(300, 145, 600, 40, 0.03f)}, {0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<Quad> expected;
    for (std::size_t k : c.kept) expected.push_back(c.boxes[k]);
    EXPECT_EQ(withoutWordsBoxedTwice(c.boxes), expected) << c.what;
  }
}

// A word left a line of its own, standing in a gap of another line between
// two of its pieces, joins that line there; one off the line's level, of
// another height, past its pieces' middles or past the line's end does not.
TEST(WholeLines, AWordLeftInAGapOfItsRowJoinsItThere) {
  // A terminal's row: "-rwxr-xr-x 1", "root", "3472 May 26".
  const Quad first = box(7, 270, 111, 16), second = box(155, 269, 39, 17), third = box(246, 268, 100, 19);
  const struct {
    const char* what;
    Quad word;
    std::vector<LinePieces> lines;  // the word is box 3
  } cases[] = {
      {"a word in the gap", box(200, 269, 40, 16), {{0, 1, 3, 2}}},
      {"a tilted word reaching into the piece before it",
       Quad{cv::Point2f(112.1f, 270.5f), {155.0f, 268.4f}, {155.9f, 285.8f}, {112.9f, 287.9f}},
       {{0, 3, 1, 2}}},
      {"a word half a line lower", box(200, 277, 40, 16), {{0, 1, 2}, {3}}},
      {"a word twice as high", box(200, 261, 40, 34), {{0, 1, 2}, {3}}},
      {"a word reaching past the next piece's middle", box(200, 269, 100, 16), {{0, 1, 2}, {3}}},
      {"a word past the row's end", box(360, 269, 40, 16), {{0, 1, 2}, {3}}},
  };
  for (const auto& c : cases) {
    const std::vector<Quad> boxes = {first, second, third, c.word};
    EXPECT_EQ(withPiecesInTheirGaps(boxes, {{0, 1, 2}, {3}}), c.lines) << c.what;
  }
}

TEST(WholeLines, TextsJoinWithOneSpaceAndTheirBoxHoldsEveryPiece) {
  const std::vector<DecodedText> latin = {{"Hello", 0.9f}, {"", 0.2f}, {"world,", 0.6f}};
  const DecodedText line = joined(latin);
  EXPECT_EQ(line.text, "Hello world,");
  EXPECT_FLOAT_EQ(line.confidence, (5 * 0.9f + 6 * 0.6f) / 11);
  EXPECT_EQ(joined(std::vector<DecodedText>{{"中文", 0.8f}, {"测试", 1.0f}}).text, "中文测试");
  EXPECT_EQ(joined(std::vector<DecodedText>{{"中文", 0.8f}, {"OCR", 1.0f}}).text, "中文 OCR");
  const DecodedText alone = joined(std::vector<DecodedText>{{"one", 0.7f}});
  EXPECT_EQ(alone.text, "one");
  EXPECT_EQ(alone.confidence, 0.7f);

  // The middle piece stands higher and reaches lower than the others.
  const std::vector<Quad> boxes = {box(100, 100, 200, 40), box(330, 90, 100, 60), box(460, 100, 200, 40)};
  const Quad level = enclosing(boxes, {0, 1, 2});
  const Quad expected = box(100, 90, 560, 60);
  for (int corner = 0; corner < 4; ++corner) {
    EXPECT_NEAR(level[corner].x, expected[corner].x, 0.01) << corner;
    EXPECT_NEAR(level[corner].y, expected[corner].y, 0.01) << corner;
  }
  EXPECT_EQ(enclosing(boxes, {1}), boxes[1]);
  // Along a turned line, every piece's corners lie inside the box.
  const std::vector<Quad> turned = {{{{100, 100}, {300, 110}, {298, 150}, {98, 140}}},
                                    {{{320, 108}, {500, 120}, {497, 165}, {317, 153}}}};
  const Quad around = enclosing(turned, {0, 1});
  std::vector<cv::Point2f> contour(around.begin(), around.end());
  for (const Quad& piece : turned) {
    for (const cv::Point2f& p : piece) EXPECT_GE(cv::pointPolygonTest(contour, p, true), -0.01) << p;
  }
  EXPECT_LT(around[0].x, around[1].x);
  EXPECT_LT(around[1].y, around[2].y);
}

}  // namespace
}  // namespace lexiren
