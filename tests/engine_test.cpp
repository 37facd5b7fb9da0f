// The recogniser's building blocks, and the converted networks on real text.
#include <gtest/gtest.h>

#include <map>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/engine/chinese_script.h"
#include "recognition/engine/fused_network.h"
#include "recognition/engine/latin_punctuation.h"
#include "recognition/engine/line_crop.h"
#include "recognition/engine/line_reader.h"
#include "reference/reference_network.h"
#include "recognition/engine/reading_order.h"
#include "recognition/engine/text_boxes.h"
#include "recognition/engine/text_detector.h"
#include "recognition/engine/whole_lines.h"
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

// Page layouts as named boxes; the names are given in scrambled order and
// must come back in the order a person reads them.
struct Layout {
  const char* name;
  std::vector<std::pair<std::string, Quad>> boxes;  // in reading order
};

std::string named(std::string prefix, int number) { return prefix.append(std::to_string(number)); }

std::vector<Layout> layouts() {
  std::vector<Layout> result;
  Layout columns{"title over two columns of lines", {{"title", box(100, 100, 1800, 80)}}};
  for (int column = 0; column < 2; ++column) {
    for (int line = 0; line < 6; ++line) {
      columns.boxes.push_back({named(named("c", column) + "l", line),
                               box(100 + column * 1000, 300 + line * 52, 900 - (line % 3) * 40, 45)});
    }
  }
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
    const float y = 100 + line * 40, drop = 30;
    turned.boxes.push_back({named("t", line),
                            {{{100, y}, {1500, y + drop}, {1500, y + drop + 35}, {100, y + 35}}}});
  }
  result.push_back(turned);
  Layout tableInColumn{"a table in the left column, a paragraph under it, a column of text beside", {}};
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
  auto along = [](float x0, float x1, float y, float slope, float h) {
    return Quad{{{x0, y + slope * x0}, {x1, y + slope * x1}, {x1, y + slope * x1 + h}, {x0, y + slope * x0 + h}}};
  };
  for (int row = 0; row < 6; ++row) {
    const float y = 100 + row * 22;
    receipt.boxes.push_back({named("item", row), along(10, 150 + (row % 3) * 20, y, -0.06f, 16)});
    receipt.boxes.push_back({named("price", row), along(330, 390, y, -0.06f, 16)});
  }
  result.push_back(receipt);
  Layout vertical{"vertical columns of CJK, right to left", {}};
  for (int column = 0; column < 4; ++column) {
    vertical.boxes.push_back({named("v", column), box(900 - column * 120, 100 + (column % 2) * 20, 70, 600 - column * 50)});
  }
  result.push_back(vertical);
  return result;
}

TEST(ReadingOrder, ColumnsTopToBottomTablesAndFormsRowByRow) {
  for (const Layout& layout : layouts()) {
    std::vector<std::pair<std::string, Quad>> scrambled = layout.boxes;
    std::reverse(scrambled.begin(), scrambled.end());
    std::rotate(scrambled.begin(), scrambled.begin() + scrambled.size() / 3, scrambled.end());
    std::vector<Quad> boxes;
    for (const auto& named : scrambled) boxes.push_back(named.second);
    sortIntoReadingOrder(boxes);
    std::vector<std::string> expected, got;
    for (const auto& named : layout.boxes) expected.push_back(named.first);
    for (const Quad& q : boxes) {
      for (const auto& named : layout.boxes) {
        if (named.second == q) got.push_back(named.first);
      }
    }
    EXPECT_EQ(got, expected) << layout.name;
  }
}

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
    for (const Line& line : joinIntoLines(boxes)) {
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
  std::vector<Line> lines = joinIntoLines(pieces);
  putInReadingOrder(pieces, lines);
  std::vector<std::string> got;
  for (const Line& line : lines) {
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

TEST(LineText, SpacesAtTheEndsAreTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {" The quick brown fox 01", "The quick brown fox 01"}, {"Hello World ", "Hello World"},
      {"\u3000 全角\u3000空格 \u3000", "全角\u3000空格"}, {"   ", ""}, {"", ""}, {"a  b", "a  b"}};
  for (const auto& [read, kept] : cases) EXPECT_EQ(trimSpaces(read), kept) << read;
}

TEST(DetectorInput, PagesShrinkToTheSideLimitStripsKeepTheirShortSide) {
  const engine::DetectorSettings settings;
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{640, 245}, {640, 256}},      // small images keep their size, rounded to the stride
      {{2480, 3508}, {672, 960}},    // an A4 page at 300 dpi
      {{3508, 2480}, {960, 672}},
      {{8000, 100}, {8000, 96}},     // one long line keeps its height
      {{100, 6000}, {96, 6016}},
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

// The largest inputs the rule gives, as pages, strips and squares, run
// through the real networks: none may crash the process.
TEST(ConvertedNetworks, LargestDetectorInputsRun) {
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  for (const cv::Size size : {cv::Size(30000, 480), cv::Size(480, 30000), cv::Size(6000, 6000)}) {
    cv::Mat blank(size, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(blank, "lexiren", {20, 200}, cv::FONT_HERSHEY_SIMPLEX, 4, cv::Scalar(0, 0, 0), 8);
    auto regions = recognizer.recognize(blank);
    ASSERT_TRUE(regions) << size;
  }
}

// The fused programs compute what the ONNX graphs compute, at sizes that do
// and do not divide by the networks' strides, and a size seen again (its
// plan and buffers reused after others) gives the same bits again.
void expectFusedMatchesOnnx(const std::string& name, const cv::Mat& image, const std::vector<cv::Size>& sizes,
                            double scale, cv::Scalar offset) {
  cv::dnn::Net reference = reference::loadNetwork(std::filesystem::path(LEXIREN_REFERENCE_MODELS_DIR) / (name + ".onnx"), "reference");
  FusedNetwork fused(std::filesystem::path(LEXIREN_MODELS_DIR) / (name + ".lexnet"), name.c_str());
  std::map<std::pair<int, int>, cv::Mat> first;
  for (const cv::Size size : sizes) {
    cv::Mat resized, input;
    cv::resize(image, resized, size);
    resized.convertTo(input, CV_32FC3, scale);
    input += offset;
    const cv::Mat ours = fused.forward(input);
    const std::pair<int, int> key{size.width, size.height};
    if (first.count(key)) {
      EXPECT_EQ(cv::norm(ours, first[key], cv::NORM_INF), 0.0) << name << " " << size;
      continue;
    }
    first[key] = ours;
    reference.setInput(cv::dnn::blobFromImage(input));
    const cv::Mat output = reference.forward();
    const cv::Mat expected = output.reshape(1, static_cast<int>(output.total() / ours.cols));
    ASSERT_EQ(ours.size(), expected.size()) << name << " " << size;
    EXPECT_LE(cv::norm(ours, expected, cv::NORM_INF), 1e-4) << name << " " << size;
  }
}

TEST(FusedNetworks, MatchTheOnnxGraphsWithinOneTenThousandth) {
  testing::TempDir dir;
  testing::renderText(dir / "line.png", {.lines = {"识别中文 Quick 2026 臺灣"}, .pointSize = 36, .width = 760});
  const cv::Mat line = loadImage((dir / "line.png").string());
  expectFusedMatchesOnnx("rec", line, {{320, 48}, {333, 48}, {1000, 48}, {2401, 48}, {320, 48}, {1000, 48}},
                         2.0 / 255.0, cv::Scalar::all(-1.0));
  testing::renderText(dir / "page.png", {.lines = testing::kPageLines, .pointSize = 28, .width = 700});
  const cv::Mat page = loadImage((dir / "page.png").string());
  // The detector's output has one channel, so its rows are its pixels.
  expectFusedMatchesOnnx("det", page, {{320, 96}, {704, 256}, {320, 96}}, 1.0 / 255.0, cv::Scalar::all(-0.45));
  expectFusedMatchesOnnx("cls", line, {{192, 48}}, 2.0 / 255.0, cv::Scalar::all(-1.0));
}

TEST(LatinPunctuation, FullWidthFormsInLatinLinesBecomeAsciiChineseKeepsItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"SUBTOTAL\uFF08QTY 4\uFF09", "SUBTOTAL(QTY 4)"},
      {"TOTAL\uFF1A12.50\uFF0C CASH", "TOTAL:12.50, CASH"},
      {"Caf\u00E9\uFF1A 3", "Caf\u00E9: 3"},
      {"\u5408\u8BA1\uFF1A12.50", "\u5408\u8BA1\uFF1A12.50"},      // Chinese on the line
      {"TEL\uFF1A\u3000555", "TEL\uFF1A\u3000555"},                  // an ideographic space is CJK
      {"\uFF08\uFF09\uFF1A", "\uFF08\uFF09\uFF1A"},                 // no letter or digit
      {"Hello World 2026", "Hello World 2026"},
  };
  for (const auto& [read, written] : cases) EXPECT_EQ(asciiPunctuationInLatinText(read), written) << read;
}

TEST(LatinPunctuation, StraightQuotesTurnCurlyOnlyOnImagesSetWithCurlyOnes) {
  struct Case {
    const char* what;
    std::vector<std::string> read, written;
  };
  const Case cases[] = {
      {"one curly pair: the image's other double marks turn",
       {"He said \u201CWood\" was", "the \"Source\" of it,", "It's \"here\"."},
       {"He said \u201CWood\u201D was", "the \u201CSource\u201D of it,", "It's \u201Chere\u201D."}},
      {"singles and apostrophes, where a curly single was read",
       {"The \u2018System Libraries' of", "it's 'open' (\"free\")", "the Source\u2032 at 5\u2032"},
       {"The \u2018System Libraries\u2019 of", "it\u2019s \u2018open\u2019 (\"free\")", "the Source\u2019 at 5\u2032"}},
      {"an asterisk opening a quoted word",
       {"\u201CSo\u201D he was", "of *Wood\" and", "*Wood and", "a note* here", "* item \"x\""},
       {"\u201CSo\u201D he was", "of \u201CWood\u201D and", "*Wood and", "a note* here", "* item \u201Cx\u201D"}},
      {"no curly mark read: straight marks stay", {"the \"Source\" it's", "*Wood\" and"},
       {"the \"Source\" it's", "*Wood\" and"}},
      {"Chinese lines are neither evidence nor changed", {"\u4ED6\u8BF4\u201C\u597D\u201D", "the \"Source\"", "\u4E2D\"\u6587\""},
       {"\u4ED6\u8BF4\u201C\u597D\u201D", "the \"Source\"", "\u4E2D\"\u6587\""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.read;
    curlyQuotesWhereTheImageUsesThem(lines);
    EXPECT_EQ(lines, c.written) << c.what;
  }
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

// What the model wrote in simplified form on a traditional line becomes
// traditional; simplified, English and deliberately mixed text stay as read.
TEST(ChineseScript, TraditionalTextGetsItsSimplifiedSlipsInTraditionalForm) {
  ChineseScript script;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"這是一個測試，为什麼不行", "這是一個測試，為什麼不行"},
      {"這個版本的 Linux 內核为 2.6 版", "這個版本的 Linux 內核為 2.6 版"},
      {"請將檔案儲存到这個目錄", "請將檔案儲存到這個目錄"},
      {"这是一个测试，为什么不行", "这是一个测试，为什么不行"},
      {"Hello World 2026, (c) Debian", "Hello World 2026, (c) Debian"},
      {"简体字与繁體字對照", "简体字与繁體字對照"},
      {"发 發 髮", "发 發 髮"},
  };
  for (const auto& [read, expected] : cases) {
    std::vector<std::string> lines = {read};
    script.giveOneScript(lines);
    EXPECT_EQ(lines.front(), expected) << read;
  }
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

// The image cropped to its ink, with no paper around it.
cv::Mat croppedToInk(const cv::Mat& bgr) {
  cv::Mat gray, ink;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, ink, 128, 255, cv::THRESH_BINARY_INV);
  return bgr(cv::boundingRect(ink)).clone();
}

// What integers read worse is read in floats, exactly as a reader in floats
// reads it: a Chinese line, and a Latin line longer than the integers'
// width. A short Latin line is read in integers: the same text, with a
// confidence of its own.
TEST(ConvertedNetworks, ChineseAndLongLinesReadInFloatsShortLatinInIntegers) {
  testing::TempDir dir;
  const std::filesystem::path models = LEXIREN_MODELS_DIR;
  auto reader = [&](long quantizedFrom) {
    engine::ReaderSettings settings;
    settings.quantizedFrom = quantizedFrom;
    return engine::LineReader(engine::FusedNetwork(models / "rec.lexnet", "text recognition"),
                              engine::loadCharacters(models / "keys.txt"), settings);
  };
  engine::LineReader integers = reader(engine::ReaderSettings{}.quantizedFrom), floats = reader(0);
  const struct {
    std::string text;
    int pointSize, width;
    bool inFloats;
  } cases[] = {
      {"识别中文文字", 32, 300, true},
      {"Each printed line on this long page runs thirteen times wider than its height", 24, 1300, true},
      {"TOTAL 12.50", 28, 260, false},
  };
  for (const auto& c : cases) {
    const auto file = dir / "line.png";
    testing::renderText(file, {.lines = {c.text}, .pointSize = c.pointSize, .width = c.width,
                               .lineHeight = c.pointSize * 2});
    const cv::Mat image = loadImage(file.string());
    cv::Mat gray, ink;  // the box a detector would give: around the ink
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, ink, 128, 255, cv::THRESH_BINARY_INV);
    const cv::Rect r = cv::boundingRect(ink);
    const auto x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.width), y1 = float(r.y + r.height);
    const engine::Quad box{cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
    const engine::DecodedText a = integers.read(image, box, 0.3f), b = floats.read(image, box, 0.3f);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(b.text, c.text);
    if (c.inFloats)
      EXPECT_EQ(a.confidence, b.confidence) << c.text;
    else
      EXPECT_NE(a.confidence, b.confidence) << c.text;
  }
}

// A footnote alone on a page read at a quarter of its size: the detector's
// box is half as high again as the line's ink. Cropped with the full margin,
// its letters were too small at the reader's height ("2Tuth willt tisn").
TEST(ConvertedNetworks, ALooseBoxAroundALineStandingAloneReadsItsText) {
  testing::TempDir dir;
  const std::filesystem::path models = LEXIREN_MODELS_DIR;
  engine::LineReader reader(engine::FusedNetwork(models / "rec.lexnet", "text recognition"),
                            engine::loadCharacters(models / "keys.txt"), engine::ReaderSettings{});
  const std::string text = "Truth will out this morning. (Which may really mess things up.)";
  const auto file = dir / "footnote.png";
  testing::renderText(file, {.lines = {text}, .pointSize = 16, .width = 700, .lineHeight = 60,
                             .font = "Noto-Serif-CJK-SC"});
  const cv::Mat image = loadImage(file.string());
  cv::Mat gray, ink;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, ink, 128, 255, cv::THRESH_BINARY_INV);
  const cv::Rect r = cv::boundingRect(ink);
  for (const float loose : {1.0f, 1.5f, 1.8f}) {
    const float grow = (loose - 1) * float(r.height) / 2;
    const float x0 = float(r.x) - 4, x1 = float(r.x + r.width) + 4;
    const float y0 = float(r.y) - grow, y1 = float(r.y + r.height) + grow;
    const engine::Quad box{cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
    EXPECT_EQ(reader.read(image, box, reader.settings().cropMargin).text, text) << "box " << loose << " times the ink";
  }
}

TEST(ConvertedNetworks, ReadTinyImagesWhoseTextTouchesTheEdges) {
  testing::TempDir dir;
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  // A word or line cropped tight: with no paper around it the detector
  // found nothing at all.
  const std::vector<std::pair<std::string, int>> cases = {
      {"出口", 22}, {"人工智能", 16}, {"停车场入口", 24}, {"Invoice 48213", 18}};
  for (const auto& [text, size] : cases) {
    const auto image = dir / "word.png";
    testing::renderText(image, {.lines = {text}, .pointSize = size, .width = 40 + size * 10, .lineHeight = size * 2});
    const cv::Mat tight = croppedToInk(loadImage(image.string()));
    ASSERT_LT(tight.rows, 64) << text;
    auto regions = recognizer.recognize(tight);
    ASSERT_TRUE(regions);
    ASSERT_EQ(regions->size(), 1u) << text;
    EXPECT_EQ(regions->front().candidate.value_or("<none>"), text);
    for (const NormalizedPoint& p : {regions->front().topLeft, regions->front().bottomRight}) {
      EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1) << text;
    }
  }
}

// True when the regions were read turned over: each region's top-left
// corner lies below its bottom-left one (y grows upwards).
bool readTurnedOver(const std::vector<TextRegion>& regions) {
  return !regions.empty() && std::all_of(regions.begin(), regions.end(), [](const TextRegion& r) {
    return r.topLeft.y < r.bottomLeft.y;
  });
}

std::string joined(const std::vector<TextRegion>& regions) {
  std::string text;
  for (const auto& r : regions) text += r.candidate.value_or("") + "|";
  return text;
}

TEST(ConvertedNetworks, TurnsOnlyPagesThatStandOnTheirHeads) {
  testing::TempDir dir;
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  const std::vector<std::string> lines = {"APPLICATION FOR EMPLOYMENT", "Name: Maria Garcia", "Phone: 555-0172",
                                          "Start date: 03/14/2026", "Position: Clerk", "Signature:"};
  const auto file = dir / "form.png";
  testing::renderText(file, {.lines = lines, .pointSize = 22, .width = 760, .lineHeight = 60});
  const cv::Mat form = loadImage(file.string());
  struct Case {
    const char* what;
    cv::Mat image;
    bool turned;
    bool readsWhole = true;  // every line, the right way round
  };
  std::vector<Case> cases;
  // The heights at which a right-way-up form once flipped.
  for (int height : {944, 961, 962, 980, 1000}) {
    cv::Mat sized;
    cv::resize(form, sized, cv::Size(form.cols * height / form.rows, height), 0, 0, cv::INTER_AREA);
    cases.push_back({"right way up", sized, false});
    cv::Mat over;
    cv::rotate(sized, over, cv::ROTATE_180);
    cases.push_back({"upside down", over, true});
  }
  // A page whose widest line alone is printed the other way up.
  cv::Mat mixed = form.clone();
  cv::Mat heading = mixed(cv::Rect(0, 0, mixed.cols, 75));
  cv::rotate(heading.clone(), heading, cv::ROTATE_180);
  cases.push_back({"mixed, mostly right way up", mixed, false, false});
  for (const Case& c : cases) {
    const auto regions = recognizer.recognize(c.image);
    ASSERT_TRUE(regions);
    EXPECT_EQ(readTurnedOver(*regions), c.turned) << c.what << " at " << c.image.rows << ": " << joined(*regions);
    if (c.readsWhole) {
      EXPECT_NE(joined(*regions).find("Maria Garcia"), std::string::npos) << c.what << " at " << c.image.rows;
    }
  }
}

// Two justified columns, their word spaces wider than the gutter between
// them: every printed line comes back as one region, column by column.
TEST(ConvertedNetworks, JustifiedColumnsReadLineByLineColumnByColumn) {
  const std::vector<std::vector<std::string>> left = {
      {"The", "source", "code", "for", "a", "work", "means", "the"},
      {"preferred", "form", "of", "the", "work", "for", "making"},
      {"changes", "to", "it.", "Object", "code", "means", "any"},
      {"other", "form", "of", "a", "work", "that", "is", "not", "the"},
      {"source", "code,", "with", "its", "own", "comments."}};
  const std::vector<std::vector<std::string>> right = {
      {"All", "rights", "granted", "under", "this", "License"},
      {"are", "granted", "for", "the", "term", "of", "copyright"},
      {"on", "the", "Program,", "and", "are", "irrevocable"},
      {"provided", "the", "stated", "conditions", "are"},
      {"met.", "This", "License", "explicitly", "affirms"}};
  testing::Rendering page{.lines = {}, .pointSize = 24, .width = 1400, .lineHeight = 46};
  std::vector<std::string> expected;
  for (const auto& [column, x0] : {std::pair{&left, 30}, {&right, 750}}) {
    for (std::size_t row = 0; row < column->size(); ++row) {
      const auto& words = (*column)[row];
      std::size_t letters = 0;
      for (const auto& word : words) letters += word.size();
      // Spread over the column's 620 pixels, about 13 of them a letter.
      const int space = static_cast<int>((620 - 13 * letters) / (words.size() - 1));
      int x = x0;
      std::string line;
      for (const auto& word : words) {
        page.placed.push_back({x, 60 + static_cast<int>(row) * 46, word});
        x += static_cast<int>(13 * word.size()) + space;
        line += (line.empty() ? "" : " ") + word;
      }
      expected.push_back(line);
    }
  }
  page.height = 60 + 46 * 5;
  testing::TempDir dir;
  testing::renderText(dir / "columns.png", page);
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  const auto regions = recognizer.recognize(loadImage((dir / "columns.png").string()));
  ASSERT_TRUE(regions);
  std::vector<std::string> got;
  for (const auto& region : *regions) got.push_back(region.candidate.value_or(""));
  EXPECT_EQ(got, expected);
}

TEST(ConvertedNetworks, ReadsAFaxBuriedInDots) {
  testing::TempDir dir;
  PaddleRecognizer recognizer(LEXIREN_MODELS_DIR);
  const std::vector<std::string> lines = {"Dear Sir or Madam, we confirm your order", "of the fifth as described.",
                                          "The goods will be shipped within ten days.", "Yours faithfully, the office"};
  const auto file = dir / "fax.png";
  testing::renderText(file, {.lines = lines, .pointSize = 16, .width = 520, .lineHeight = 30});
  cv::Mat fax = loadImage(file.string());
  cv::threshold(fax, fax, 160, 255, cv::THRESH_BINARY);
  // One pixel in twelve a black dot: the detector saw no text at all.
  cv::RNG random(12345);
  for (int i = 0; i < static_cast<int>(fax.total() / 12); ++i) {
    fax.at<cv::Vec3b>(random.uniform(0, fax.rows), random.uniform(0, fax.cols)) = cv::Vec3b(0, 0, 0);
  }
  const auto regions = recognizer.recognize(fax);
  ASSERT_TRUE(regions);
  const std::string text = joined(*regions);
  for (const char* word : {"Madam", "order", "goods", "shipped"}) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
}

}  // namespace
}  // namespace lexiren
