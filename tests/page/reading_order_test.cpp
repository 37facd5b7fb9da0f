// The order in which a person reads the boxes of a page.
#include <gtest/gtest.h>

#include <algorithm>

#include "page/boxes.h"
#include "recognition/page/reading_order.h"

namespace lexiren {
using namespace engine;
namespace {

using testing::box;

// The three middle boxes have tops at 96, 100 and 104, well within their 30 px height, so they
// count as one line and go by x: 10, 150, 300. A plain sort by top would put the box at x 150
// first.
TEST(ReadingOrder, TopToBottomThenLeftToRightWithinALine) {
  std::vector<Quad> boxes = {box(300, 104, 80, 30), box(10, 200, 80, 30), box(10, 100, 80, 30),
                             box(150, 96, 80, 30), box(10, 20, 300, 30)};
  sortIntoReadingOrder(boxes);
  std::vector<float> xs, ys;
  for (const auto& b : boxes) xs.push_back(b[0].x), ys.push_back(b[0].y);
  EXPECT_EQ(xs, (std::vector<float>{10, 10, 150, 300, 10}));
  EXPECT_EQ(ys, (std::vector<float>{20, 100, 96, 104, 200}));
}

// Page layouts as named boxes; the names are given in scrambled order and
// must come back in the order a person reads them.
struct Layout {
  // Shown when the order is wrong, to tell which layout failed.
  const char* name;
  // No two boxes of a layout may be equal, as the test finds a box's name again by comparing its
  // corners.
  std::vector<std::pair<std::string, Quad>> boxes;  // in reading order
};

// Calls nest to build names with several numbers: named(named("c", 1) + "l", 4) gives "c1l4".
std::string named(std::string prefix, int number) { return prefix.append(std::to_string(number)); }

std::vector<Layout> layouts() {
  std::vector<Layout> result;
  // Two columns of 45-px lines, each `lines` long, from `top`.
  auto twoColumns = [](Layout& layout, float top, int lines, const std::string& prefix = "c") {
    // The column is the outer loop because the order of pushing is the expected order: all of the
    // left column, then all of the right. Lines are 900, 860 and 820 px wide in turn, so the right
    // edge is ragged and the gutter is at least 100 px (1000 to 1100).
    for (int column = 0; column < 2; ++column) {
      for (int line = 0; line < lines; ++line) {
        layout.boxes.push_back({named(named(prefix, column) + "l", line),
                                box(100 + column * 1000, top + line * 52, 900 - (line % 3) * 40, 45)});
      }
    }
  };
  Layout columns{"title over two columns of lines", {{"title", box(100, 100, 1800, 80)}}};
  twoColumns(columns, 300, 6);
  result.push_back(columns);
  Layout three{"three columns", {}};
  for (int column = 0; column < 3; ++column) {
    for (int line = 0; line < 4; ++line) {
      three.boxes.push_back({named(named("", column) + ".", line),
                             box(100 + column * 700, 200 + line * 50, 620, 42)});
    }
  }
  result.push_back(three);
  Layout table{"table, row by row", {}};
  // Pushed by row, unlike the columns above. Rows stand 29 px apart (a step of 74 less the height
  // of 45), where the column lines of this height leave only 7.
  for (int row = 0; row < 5; ++row) {
    const float y = 200 + row * 74;
    table.boxes.push_back({named("item", row), box(110, y, 150, 45)});
    table.boxes.push_back({named("text", row), box(340, y, 700, 45)});
    table.boxes.push_back({named("count", row), box(1420, y, 80, 45)});
  }
  result.push_back(table);
  Layout form{"form of labels and values", {}};
  for (int row = 0; row < 4; ++row) {
    const float y = 200 + row * 150;
    form.boxes.push_back({named("label", row), box(200, y, 260, 45)});
    form.boxes.push_back({named("value", row), box(920, y, 500, 45)});
  }
  form.boxes.push_back({"note", box(200, 900, 2000, 40)});
  result.push_back(form);
  Layout turned{"one column, slightly turned", {}};
  for (int line = 0; line < 5; ++line) {
    // Each line falls 30 px over its length and the next starts 40 px lower, so the right end of
    // "t0" (130 to 165) overlaps in height the left end of "t1" (140 to 175).
    const float y = 100 + line * 40, drop = 30;
    turned.boxes.push_back({named("t", line),
                            {{{100, y}, {1500, y + drop}, {1500, y + drop + 35}, {100, y + 35}}}});
  }
  result.push_back(turned);
  Layout tableInColumn{"a table in the left column, a paragraph under it, a column of text beside", {}};
  // The cells of a row are 260 px apart, far more than the 90 px between the left column's text
  // and the right column. The wider gap must still be read across, and the narrower one must part
  // the columns.
  for (int row = 0; row < 5; ++row) {
    const float y = 200 + row * 64;
    tableInColumn.boxes.push_back({named("cell", row) + "a", box(100, y, 160, 40)});
    tableInColumn.boxes.push_back({named("cell", row) + "b", box(520, y, 90, 40)});
  }
  for (int line = 0; line < 6; ++line) {
    tableInColumn.boxes.push_back({named("below", line), box(100, 600 + line * 52, 860 - (line % 2) * 60, 42)});
  }
  for (int line = 0; line < 14; ++line) {
    tableInColumn.boxes.push_back({named("right", line), box(1050, 200 + line * 52, 860 - (line % 3) * 40, 42)});
  }
  result.push_back(tableInColumn);
  Layout receipt{"receipt photographed turned: each price a line higher than its item", {}};
  // Shifts each corner by slope times its x, so the sides stay upright and boxes given the same y
  // lie along one slanting line.
  auto along = [](float x0, float x1, float y, float slope, float h) {
    return Quad{{{x0, y + slope * x0}, {x1, y + slope * x1}, {x1, y + slope * x1 + h}, {x0, y + slope * x0 + h}}};
  };
  for (int row = 0; row < 6; ++row) {
    // With rows 22 px apart, "price0" starts at 100 - 0.06 * 330 = 80.2 and "price1" at 102.2,
    // while "item0" starts at 99.4. By height alone "item0" would be paired with "price1".
    const float y = 100 + row * 22;
    receipt.boxes.push_back({named("item", row), along(10, 150 + (row % 3) * 20, y, -0.06f, 16)});
    receipt.boxes.push_back({named("price", row), along(330, 390, y, -0.06f, 16)});
  }
  result.push_back(receipt);
  Layout vertical{"vertical columns of CJK, right to left", {}};
  for (int column = 0; column < 4; ++column) {
    // Columns step left from x 900 to 540, and their tops alternate between 100 and 120, so
    // neither x ascending nor the exact top gives the expected order.
    vertical.boxes.push_back({named("v", column), box(900 - column * 120, 100 + (column % 2) * 20, 70, 600 - column * 50)});
  }
  result.push_back(vertical);
  // Two columns over smaller print (36 px) at the foot.
  Layout notes{"each column's footnotes after its text", {}};
  twoColumns(notes, 200, 8);
  for (int column = 0; column < 2; ++column) {
    for (int note = 0; note < 2; ++note) {
      // Puts the notes behind their own column's 8 lines: at 8 and 9 for the left, then at 18 and
      // 19 for the right. The second pair counts on the first being in already, so the loops must
      // run in this order.
      notes.boxes.insert(notes.boxes.begin() + 8 * (column + 1) + 2 * column + note,
                         {named(named("n", column), note), box(100 + column * 1000, 760 + note * 90, 700 - note * 200, 36)});
    }
  }
  result.push_back(notes);
  Layout footer{"a footer and a page number after both columns", {}};
  twoColumns(footer, 200, 8);
  footer.boxes.push_back({"footer", box(100, 760, 700, 36)});
  // Shares the footer's row but stands at the far right, not at x 1100 where the right column
  // starts, as the second column's notes do in the layout before.
  footer.boxes.push_back({"page", box(1800, 760, 60, 36)});
  result.push_back(footer);
  Layout band{"a band of four narrow columns under two, after both", {}};
  twoColumns(band, 200, 8);
  for (int column = 0; column < 4; ++column) {
    for (int line = 0; line < 2; ++line) {
      // The third narrow column starts at x 1060, so a clear strip from 1000 to 1060 still runs
      // down the whole page. The band must nevertheless wait for both columns above it.
      band.boxes.push_back({named(named("b", column), line), box(100 + column * 480, 760 + line * 44, 400, 36)});
    }
  }
  result.push_back(band);
  Layout pages{"two pages side by side, each from its heading", {}};
  for (int column = 0; column < 2; ++column) {
    // Both headings share one row, yet the second is expected only after all of the first page's
    // lines.
    pages.boxes.push_back({named("heading", column), box(120 + column * 1000, 100, 200, 40)});
    for (int line = 0; line < 6; ++line) {
      pages.boxes.push_back({named(named("p", column) + "l", line),
                             box(100 + column * 1000, 220 + line * 52, 860 - (line % 3) * 40, 45)});
    }
  }
  result.push_back(pages);
  Layout headed{"a band of narrow columns, each read from its heading", {}};
  for (int column = 0; column < 4; ++column) {
    headed.boxes.push_back({named("heading", column), box(100 + column * 480, 100, 220 + column * 20, 40)});
    // Columns have 2, 3, 2 and 3 lines. The last one, at index 1 + column % 2, is 80 px wide and
    // the others 230, like the short end of a paragraph.
    for (int line = 0; line < 2 + column % 2; ++line) {
      headed.boxes.push_back({named(named("h", column) + "l", line),
                              box(100 + column * 480, 200 + line * 40, line == 1 + column % 2 ? 80 : 230, 32)});
    }
  }
  result.push_back(headed);
  // The same with a table's header row over its columns: names end where
  // each does, so the table reads row by row.
  Layout headedTable{"a table under its header row", {}};
  // The boxes are left empty here and set just below.
  for (const char* heading : {"name", "about"}) headedTable.boxes.push_back({heading, {}});
  headedTable.boxes[0].second = box(100, 100, 120, 40);
  headedTable.boxes[1].second = box(580, 100, 150, 40);
  for (int row = 0; row < 4; ++row) {
    headedTable.boxes.push_back({named("name", row), box(100, 200 + row * 40, 90 + (row % 3) * 110, 32)});
    headedTable.boxes.push_back({named("about", row), box(580, 200 + row * 40, 600, 32)});
  }
  result.push_back(headedTable);
  Layout sections{"a section of two columns, a heading, another section", {}};
  twoColumns(sections, 200, 5);
  // Spans only x 100 to 700, within the left column, so the gutter stays clear from top to bottom.
  // The heading must still follow the first section's right column.
  sections.boxes.push_back({"heading", box(100, 520, 600, 60)});
  // The other prefix keeps these names apart from the first section's.
  twoColumns(sections, 640, 5, "s");
  result.push_back(sections);
  // Rows 50 px apart, the first 60 and the last 56 (in smaller boxes): a
  // form's first and last rows are not headings or notes of its columns.
  Layout formRows{"a form of wide cells, its first and last rows a little apart", {}};
  for (int row = 0; row < 8; ++row) {
    // Gives tops of 200, 300, 390 and so on to 750, then 846.
    const float y = 200 + row * 90 + (row > 0 ? 10 : 0) + (row == 7 ? 6 : 0);
    const float h = row == 7 ? 34 : 40;
    formRows.boxes.push_back({named("left", row), box(100, y, 450, h)});
    formRows.boxes.push_back({named("right", row), box(1000, y, 450, h)});
  }
  result.push_back(formRows);
  // A ruled form's rows of short cells a line apart, some a little more,
  // the right-hand cells a little lower: two rows between wider gaps are
  // no two columns of two lines.
  Layout cells{"a form's rows of short cells, two by two", {}};
  for (int row = 0; row < 6; ++row) {
    // The integer division adds 6 px at every second row: tops are 200, 242, 290, 332, 380, 422,
    // so the gaps alternate between 22 and 28 px.
    const float y = 200 + row * 42 + (row / 2) * 6;
    cells.boxes.push_back({named("left", row), box(60, y, row % 2 ? 170 : 100, 20)});
    cells.boxes.push_back({named("right", row), box(510, y + 4, row % 2 ? 170 : 130, 20)});
  }
  result.push_back(cells);
  return result;
}

TEST(ReadingOrder, ColumnsTopToBottomTablesAndFormsRowByRow) {
  for (const Layout& layout : layouts()) {
    std::vector<std::pair<std::string, Quad>> scrambled = layout.boxes;
    // A fixed scramble, the same on every run: reversed, then turned by a third of its length.
    std::reverse(scrambled.begin(), scrambled.end());
    std::rotate(scrambled.begin(), scrambled.begin() + scrambled.size() / 3, scrambled.end());
    std::vector<Quad> boxes;
    for (const auto& named : scrambled) boxes.push_back(named.second);
    sortIntoReadingOrder(boxes);
    std::vector<std::string> expected, got;
    for (const auto& named : layout.boxes) expected.push_back(named.first);
    // Sorting must only move boxes: one lost or altered matches no name, which leaves the list
    // short and fails the comparison.
    for (const Quad& q : boxes) {
      for (const auto& named : layout.boxes) {
        if (named.second == q) got.push_back(named.first);
      }
    }
    // Does not stop the loop, so one run reports every layout that comes back in the wrong order.
    EXPECT_EQ(got, expected) << layout.name;
  }
}

}  // namespace
}  // namespace lexiren
