// Printed rows joined into one region each: receipts, `key : value` lists
// and listings, but not a ruled table's cells, a gutter beside running text
// or a page of running text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "page/boxes.h"
#include "recognition/page/printed_rows.h"

namespace lexiren {
using namespace engine;
namespace {

using testing::box;

std::string named(const std::string& prefix, std::size_t number) { return prefix + std::to_string(number); }

// Boxes as the detector finds them, named, on a page drawn by `draw` (white
// unless it draws); the rows they make, each its pieces' names joined with
// '+'.
struct Layout {
  const char* name;
  std::vector<std::pair<std::string, Quad>> boxes;
  std::vector<std::string> rows;
  std::function<void(cv::Mat&)> draw = [](cv::Mat&) {};
  cv::Scalar paper = cv::Scalar::all(255);
};

// A quad turned about the page's origin by `slope` (dy/dx): a photographed
// page. Short boxes stay upright, as the detector sets them.
Quad turned(const Quad& q, float slope, bool upright) {
  const cv::Point2f centre = (q[0] + q[2]) / 2;
  const cv::Point2f moved(centre.x - slope * centre.y, centre.y + slope * centre.x);
  Quad result;
  for (std::size_t c = 0; c < 4; ++c) {
    const cv::Point2f d = q[c] - centre;
    result[c] = moved + (upright ? d : cv::Point2f(d.x - slope * d.y, d.y + slope * d.x));
  }
  return result;
}

// A receipt: a centred heading, then labels of many lengths, each with its
// amount flush right at 1400; turned by `slope`.
Layout receipt(const char* name, float slope) {
  Layout layout{name, {}, {}};
  layout.boxes.push_back({"shop", turned(box(600, 60, 400, 40), slope, false)});
  layout.rows.push_back("shop");
  for (std::size_t row = 0; row < 10; ++row) {
    const float y = 130.0f + static_cast<float>(row) * 50;
    const float label = 150.0f + static_cast<float>((row * 7) % 5) * 90;
    const float amount = 100.0f + static_cast<float>(row % 3) * 20;
    layout.boxes.push_back({named("label", row), turned(box(100, y, label, 40), slope, label < 200)});
    layout.boxes.push_back({named("amount", row), turned(box(1400 - amount, y, amount, 40), slope, true)});
    layout.rows.push_back(named("label", row) + "+" + named("amount", row));
  }
  return layout;
}

// Rows of three cells, each in a box of a ruled grid drawn on the page by
// `rule` (in its colour), or with no grid. A cell's box takes in the rule
// on its left, and its first letter stands close beside it.
Layout grid(const char* name, const cv::Scalar& paper, const cv::Scalar& rule, bool ruled) {
  Layout layout{name, {}, {}};
  const float columns[] = {100, 600, 1100};
  for (std::size_t row = 0; row < 6; ++row) {
    const float y = 100.0f + static_cast<float>(row) * 60;
    std::string joined;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::string cell = named("r", row) + named("c", c);
      const float left = c == 0 ? columns[c] + 6 : columns[c] - 3;
      layout.boxes.push_back({cell, box(left, y + 8, 200.0f + static_cast<float>((row + c) % 3) * 60, 40)});
      if (ruled) {
        layout.rows.push_back(cell);
      } else {
        joined += (joined.empty() ? "" : "+") + cell;
      }
    }
    if (!ruled) layout.rows.push_back(joined);
  }
  layout.paper = paper;
  const cv::Scalar ink = paper[0] > 128 ? cv::Scalar::all(0) : cv::Scalar::all(230);
  layout.draw = [ruled, rule, ink](cv::Mat& page) {
    for (int y = 100; y < 460; y += 60) {
      for (int x : {600, 1100}) cv::line(page, {x + 4, y + 18}, {x + 4, y + 40}, ink, 2);
    }
    if (!ruled) return;
    for (int x : {100, 600, 1100, 1600}) cv::line(page, {x, 100}, {x, 460}, rule, 1);
    for (int y = 100; y <= 460; y += 60) cv::line(page, {100, y}, {1600, y}, rule, 1);
  };
  return layout;
}

std::vector<Layout> layouts() {
  std::vector<Layout> result;
  result.push_back(receipt("a receipt", 0.0f));
  // 3 degrees: an amount stands a whole line's half higher than its label.
  result.push_back(receipt("a receipt photographed turned", 0.05f));
  // Values start at one place down the list, which the whole-lines rule
  // takes for a table's column.
  Layout values{"a key : value list", {}, {}};
  for (std::size_t row = 0; row < 6; ++row) {
    const float y = 100.0f + static_cast<float>(row) * 50;
    values.boxes.push_back({named("key", row), box(100, y, 120.0f + static_cast<float>(row % 3) * 50, 40)});
    values.boxes.push_back({named("value", row), box(400, y, 150.0f + static_cast<float>(row % 2) * 200, 40)});
    values.rows.push_back(named("key", row) + "+" + named("value", row));
  }
  result.push_back(values);
  result.push_back(grid("a ruled form", cv::Scalar::all(255), cv::Scalar::all(0), true));
  result.push_back(grid("a spreadsheet's faint grid", cv::Scalar::all(255), cv::Scalar::all(225), true));
  result.push_back(grid("a dark theme's lighter grid", cv::Scalar::all(30), cv::Scalar::all(60), true));
  result.push_back(grid("the same cells without a grid", cv::Scalar::all(255), cv::Scalar::all(0), false));
  // Light falling off across a photographed receipt is no rule.
  Layout lit = receipt("a receipt unevenly lit", 0.0f);
  lit.draw = [](cv::Mat& page) {
    for (int x = 0; x < page.cols; ++x) page.col(x).setTo(cv::Scalar::all(255 - 80 * x / page.cols));
  };
  result.push_back(lit);
  // A listing: its first fields were found as one box as wide as a line
  // of text, its last starts at one place and runs long, but each row's
  // fields stand side by side; a one-letter field's box is tight around its
  // capital. Short words fill the rest of the screen.
  Layout listing{"a listing", {}, {}};
  for (std::size_t row = 0; row < 8; ++row) {
    const float y = 100.0f + static_cast<float>(row) * 30;
    listing.boxes.push_back({named("owner", row), box(10, y, 300, 24)});
    listing.boxes.push_back({named("state", row), box(420, y + 6, 12, 12)});
    listing.boxes.push_back({named("name", row), box(480, y, 250.0f + static_cast<float>((row * 5) % 8) * 60, 24)});
    listing.rows.push_back(named("owner", row) + "+" + named("state", row) + "+" + named("name", row));
  }
  for (std::size_t word = 0; word < 20; ++word) {
    listing.boxes.push_back({named("word", word), box(10, 500.0f + static_cast<float>(word) * 30, 60, 24)});
    listing.rows.push_back(named("word", word));
  }
  result.push_back(listing);
  // Short menu items beside a column of running text at another pitch: the
  // page is mostly short lines, but the column is a text of its own.
  Layout sidebar{"a sidebar beside running text", {}, {}};
  for (std::size_t item = 0; item < 12; ++item) {
    sidebar.boxes.push_back({named("item", item), box(20, 100.0f + static_cast<float>(item) * 70, 160, 40)});
  }
  for (std::size_t line = 0; line < 6; ++line) {
    sidebar.boxes.push_back(
        {named("text", line), box(400, 100.0f + static_cast<float>(line) * 52, line == 5 ? 500 : 1100, 44)});
  }
  for (const auto& piece : sidebar.boxes) sidebar.rows.push_back(piece.first);
  result.push_back(sidebar);
  // Two columns of running text, row beside row.
  Layout columns{"a page of running text", {}, {}};
  for (std::size_t line = 0; line < 8; ++line) {
    const float y = 100.0f + static_cast<float>(line) * 52;
    columns.boxes.push_back({named("left", line), box(100, y, 700, 44)});
    columns.boxes.push_back({named("right", line), box(900, y, 700, 44)});
  }
  for (const auto& piece : columns.boxes) columns.rows.push_back(piece.first);
  result.push_back(columns);
  result.push_back({"vertical columns side by side",
                    {{"v0", box(900, 100, 70, 600)}, {"v1", box(780, 100, 70, 600)}},
                    {"v0", "v1"}});
  // The same beside a few short labels, so that the page is not one of
  // vertical lines.
  Layout signs{"vertical columns among short labels",
               {{"v0", box(900, 100, 70, 600)}, {"v1", box(780, 100, 70, 600)}},
               {"v0", "v1"}};
  for (std::size_t label = 0; label < 4; ++label) {
    signs.boxes.push_back({named("label", label), box(100, 100.0f + static_cast<float>(label) * 150, 150, 40)});
    signs.rows.push_back(named("label", label));
  }
  result.push_back(signs);
  // The detector boxes the dust of a scan as it does a one-letter field.
  // A box around a few dots joins no row, nor keeps a row's pieces apart;
  // a box around a digit joins its row.
  Layout dust{"dust beside and between a form's keys and values", {}, {}};
  static constexpr float specks[] = {900, 380, 40, 1500};
  for (std::size_t row = 0; row < 4; ++row) {
    const float y = 100.0f + static_cast<float>(row) * 60;
    dust.boxes.push_back({named("key", row), box(100, y, 200, 40)});
    dust.boxes.push_back({named("value", row), box(500, y, 250, 40)});
    dust.boxes.push_back({named("speck", row), box(specks[row], y + 6, 30, 30)});
    dust.boxes.push_back({named("digit", row), box(1300, y, 30, 40)});
    dust.rows.push_back(named("key", row) + "+" + named("value", row) + "+" + named("digit", row));
    dust.rows.push_back(named("speck", row));
  }
  dust.draw = [](cv::Mat& page) {
    for (int row = 0; row < 4; ++row) {
      const int y = 100 + row * 60, speck = static_cast<int>(specks[row]);
      for (const cv::Point dot : {cv::Point(speck + 8, y + 14), cv::Point(speck + 20, y + 25)}) {
        cv::circle(page, dot, 1, cv::Scalar::all(0), cv::FILLED);
      }
      cv::putText(page, "5", {1303, y + 34}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar::all(0), 2);
    }
  };
  result.push_back(dust);
  // A listing set tight, as a terminal prints it: the detector's margins
  // reach into the next field's letters, and its boxes overlap by half a
  // height, more than pieces of one line do.
  Layout tight{"a listing whose fields' boxes overlap", {}, {}};
  for (std::size_t row = 0; row < 5; ++row) {
    const float y = 100.0f + static_cast<float>(row) * 44;
    tight.boxes.push_back({named("mode", row), box(100, y, 230, 40)});
    tight.boxes.push_back({named("owner", row), box(310, y, 200, 40)});
    tight.boxes.push_back({named("name", row), box(560, y, 600, 40)});
    tight.rows.push_back(named("mode", row) + "+" + named("owner", row) + "+" + named("name", row));
  }
  result.push_back(tight);
  // A box of the row that is not on it (a stamp, a taller word) keeps its
  // place: the label and the amount do not join over it.
  result.push_back({"a taller box between",
                    {{"label", box(100, 100, 200, 40)}, {"stamp", box(600, 70, 150, 100)},
                     {"amount", box(1300, 100, 100, 40)}},
                    {"label", "stamp", "amount"}});
  return result;
}

TEST(PrintedRows, RowsJoinButNotOverARuleAGutterOrOnAPageOfRunningText) {
  for (const Layout& layout : layouts()) {
    std::vector<Quad> boxes;
    for (const auto& piece : layout.boxes) boxes.push_back(piece.second);
    cv::Mat page(1200, 2000, CV_8UC3, layout.paper);
    layout.draw(page);
    std::vector<std::string> got;
    for (const LinePieces& row : joinIntoRows(boxes, joinIntoLines(boxes), page)) {
      std::string names;
      for (std::size_t i : row) names += (names.empty() ? "" : "+") + layout.boxes[i].first;
      got.push_back(names);
    }
    std::vector<std::string> expected = layout.rows;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << layout.name;
  }
}

}  // namespace
}  // namespace lexiren
