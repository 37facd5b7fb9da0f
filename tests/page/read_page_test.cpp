// The page pipeline on a fake of the networks: what it decides between and
// around their passes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "page/fake_page.h"
#include "recognition/page/read_page.h"

namespace lexiren {
namespace {

using engine::DecodedText;
using engine::Precision;
using testing::box;
using testing::FakeLine;
using testing::FakePage;

std::vector<std::string> textsOf(const std::vector<engine::PageRegion>& regions) {
  std::vector<std::string> texts;
  for (const auto& region : regions) texts.push_back(region.text.value_or("<none>"));
  return texts;
}

std::vector<engine::PageRegion> readFake(FakePage& page, const engine::PageSettings& settings = {}) {
  return engine::readPage(page.image(), page, settings);
}

// Lines one under another, far apart, each of its own length.
std::vector<FakeLine> column(const std::vector<float>& lengths) {
  std::vector<FakeLine> lines;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    lines.push_back({.box = box(100, 60 + 90 * float(i), lengths[i], 40), .text = "line " + std::to_string(i)});
  }
  return lines;
}

TEST(ReadPage, RegionsBelowTheConfidenceFloorHaveNoText) {
  FakePage page({{.box = box(100, 100, 600, 40), .text = "kept", .confidence = 0.5f},
                 {.box = box(100, 300, 600, 40), .text = "dropped", .confidence = 0.49f},
                 {.box = box(100, 500, 600, 40), .text = "", .confidence = 0.9f}});
  const auto regions = readFake(page);
  EXPECT_EQ(textsOf(regions), (std::vector<std::string>{"kept", "<none>", "<none>"}));
  EXPECT_FLOAT_EQ(regions[1].confidence, 0.49f);
}

// A piece read without a candidate stands apart, after its line; the rest
// of the line joins, and its punctuation is decided over the whole line: a
// full-width colon read as a piece of its own becomes ASCII.
TEST(ReadPage, PiecesOfALineJoinButOneWithoutCandidateStandsApart) {
  FakePage page({{.box = box(100, 100, 200, 40), .text = "TOTAL"},
                 {.box = box(320, 100, 40, 40), .text = "\uFF1A"},
                 {.box = box(380, 100, 200, 40), .text = "12.50"},
                 {.box = box(100, 300, 200, 40), .text = "CASH"},
                 {.box = box(320, 300, 40, 40), .text = "#~", .confidence = 0.2f},
                 {.box = box(380, 300, 200, 40), .text = "20.00"}});
  EXPECT_EQ(textsOf(readFake(page)), (std::vector<std::string>{"TOTAL : 12.50", "CASH 20.00", "<none>"}));
}

// A row one of whose pieces read as nothing (a listing's lone "0") is
// read again whole, in one crop across the row, and that read, taken, is
// the row's one region. A row whose whole read drops a piece keeps its
// pieces' reads, and a row whose pieces all read is not read again.
TEST(ReadPage, ARowWithAPieceReadAsNothingIsReadAgainWhole) {
  FakePage page({{.box = box(100, 100, 300, 40), .text = "tmpfs 24G", .wholeRow = DecodedText{"tmpfs   24G  0  24G 0%", 0.8f}},
                 {.box = box(420, 100, 30, 40), .text = ""},
                 {.box = box(470, 100, 200, 40), .text = "24G 0%"},
                 {.box = box(100, 300, 300, 40), .text = "udev 8G", .wholeRow = DecodedText{"udev 8G 0 8G", 0.9f}},
                 {.box = box(420, 300, 30, 40), .text = ""},
                 {.box = box(470, 300, 200, 40), .text = "8G 0%"},
                 {.box = box(100, 500, 300, 40), .text = "run 2G", .wholeRow = DecodedText{"run 2G 0 2G 1%", 0.9f}},
                 {.box = box(420, 500, 250, 40), .text = "2G 1%"}});
  const auto regions = readFake(page);
  EXPECT_EQ(textsOf(regions), (std::vector<std::string>{"tmpfs 24G 0 24G 0%", "udev 8G 8G 0%", "<none>", "run 2G 2G 1%"}));
  EXPECT_FLOAT_EQ(regions[0].confidence, 0.8f);
  std::vector<std::size_t> readWhole;
  for (const testing::FakeRead& read : page.reads) {
    if (!read.acrossLines) continue;
    readWhole.push_back(read.line);
    EXPECT_GE(read.crop.width, 570) << "the crop of the row from its first piece to its last";
  }
  EXPECT_EQ(readWhole, (std::vector<std::size_t>{0, 3}));
}

// A word whose box reaches into the letters before it is no piece of its
// line, and was read after it as a region of its own; standing in the
// line's gap, it joins it there.
TEST(ReadPage, AWordLeftInAGapOfItsLineJoinsItThere) {
  FakePage page({{.box = box(100, 100, 300, 40), .text = "-rwxr-xr-x 1"},
                 {.box = box(450, 100, 200, 40), .text = "3472 May 26"},
                 {.box = box(380, 100, 60, 40), .text = "root"}});
  EXPECT_EQ(textsOf(readFake(page)), (std::vector<std::string>{"-rwxr-xr-x 1 root 3472 May 26"}));
}

// A paragraph's short last line runs into the box of the line above, in the
// detector's look at the whole page; a closer look at the gap it leaves
// finds it, read in its place. Where a closer look would see the page no
// finer, there is none.
TEST(ReadPage, ALineMissedInAGapOfItsStackIsFoundThere) {
  struct Case {
    double pageScale;
    std::size_t looks;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0.25, 1, {"If You distribute", "charge no more", "different terms", "3.3. Distribution"}},
      {1.0, 0, {"If You distribute", "different terms", "3.3. Distribution"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageScale);
    FakePage page({{.box = box(100, 100, 900, 50), .text = "If You distribute"},
                   {.box = box(100, 140, 300, 40), .text = "charge no more", .missedOnThePage = true},
                   {.box = box(100, 190, 900, 40), .text = "different terms"},
                   {.box = box(100, 240, 900, 40), .text = "3.3. Distribution"}});
    page.pageScale = c.pageScale;
    EXPECT_EQ(textsOf(readFake(page)), c.expected);
    EXPECT_EQ(page.looks.size(), c.looks);
  }
}

// A page stamped in red across its black print is detected and read with
// the stamp faded to grey; the rest of the page stays as it was. The
// stamp's ink, its frame and its letters inside, is detected alone too,
// black on white, first (all detection is done before any read), and its
// text read there after the page's.
TEST(ReadPage, APageStampedAcrossItsPrintIsReadWithTheStampFaded) {
  FakePage page({{.box = box(100, 100, 900, 40), .text = "Reason: 8519"},
                 {.box = box(100, 600, 900, 40), .text = "Claim no.: 171-1299"}});
  page.inkText = "RECEIVED";
  cv::Mat stamped = page.image().clone();
  for (int y = 200; y < 500; y += 40)
    for (int x = 120; x < 1400; x += 70) cv::rectangle(stamped, cv::Rect(x, y, 50, 14), cv::Scalar::all(20), 2);
  const cv::Rect stamp(300, 230, 500, 200);
  cv::rectangle(stamped, stamp, cv::Scalar(50, 50, 210), 6);
  std::vector<cv::Point> letters;
  for (int x = stamp.x + 30; x + 40 < stamp.x + stamp.width; x += 30)
    letters.push_back({x, (x / 30) % 2 ? stamp.y + 20 : stamp.y + stamp.height - 20});
  cv::polylines(stamped, letters, false, cv::Scalar(50, 50, 210), 6);
  EXPECT_EQ(textsOf(engine::readPage(stamped, page, {})),
            (std::vector<std::string>{"Reason: 8519", "Claim no.: 171-1299", "RECEIVED"}));
  ASSERT_EQ(page.detected.size(), 2u);
  const cv::Mat& seen = page.detected.back();
  cv::Mat ink;
  cv::inRange(page.detected.front(), cv::Scalar::all(1), cv::Scalar::all(254), ink);
  EXPECT_EQ(cv::countNonZero(ink), 0) << "the stamp's ink, black on white";
  EXPECT_GE(page.detected.front().cols, stamp.width);
  EXPECT_LT(page.detected.front().cols, seen.cols);
  EXPECT_EQ(seen.at<cv::Vec3b>(stamp.y, stamp.x + 100), cv::Vec3b(210, 210, 210)) << "the stamp's red, faded";
  EXPECT_EQ(seen.at<cv::Vec3b>(120, 500), stamped.at<cv::Vec3b>(120, 500)) << "a line's block";
  EXPECT_EQ(seen.at<cv::Vec3b>(201, 121), stamped.at<cv::Vec3b>(201, 121)) << "the print";
}

// A receipt's labels and their amounts far to the right: each printed row
// is one region, read left to right.
TEST(ReadPage, APrintedRowIsOneRegion) {
  FakePage page({{.box = box(100, 100, 260, 40), .text = "SUBTOTAL"},
                 {.box = box(1300, 100, 150, 40), .text = "41.43"},
                 {.box = box(100, 160, 180, 40), .text = "ROUNDING"},
                 {.box = box(1350, 160, 100, 40), .text = "0.02"},
                 {.box = box(100, 220, 140, 40), .text = "TOTAL"},
                 {.box = box(1300, 220, 150, 40), .text = "41.45"}});
  EXPECT_EQ(textsOf(readFake(page)), (std::vector<std::string>{"SUBTOTAL 41.43", "ROUNDING 0.02", "TOTAL 41.45"}));
}

// Regions are in the image's own pixels, and a vertical line is read
// turned to lie along its crop.
TEST(ReadPage, VerticalLinesAreReadTurnedAlongTheirCrop) {
  FakePage page({{.box = box(1400, 100, 60, 600), .text = "竖排"}, {.box = box(100, 100, 900, 40), .text = "across"}});
  const auto regions = readFake(page);
  ASSERT_EQ(regions.size(), 2u);
  const auto vertical = page.readsOf(0), across = page.readsOf(1);
  ASSERT_FALSE(vertical.empty());
  for (const auto& read : vertical) EXPECT_GT(read.crop.width, read.crop.height);
  EXPECT_GT(across.front().crop.width, across.front().crop.height);
  EXPECT_EQ(regions[0].box, box(1400, 100, 60, 600));
}

// The longest lines are read first in floats; the rest in integers, unless
// one of the longest holds CJK or the page was dotted.
TEST(ReadPage, ThePrecisionOfEachLine) {
  struct Case {
    const char* what;
    std::size_t cjkLine;  // which line reads as CJK (none: past the end)
    bool dotted;
    std::vector<Precision> expected;  // each line's first read
  };
  constexpr auto F = Precision::floats, I = Precision::integers;
  const Case cases[] = {
      {"Latin: the four longest in floats", 9, false, {F, F, F, F, I, I}},
      {"CJK among the longest: all in floats", 1, false, {F, F, F, F, F, F}},
      {"CJK in a short line: that line again in floats", 5, false, {F, F, F, F, I, I}},
      {"a dotted page: all in floats", 9, true, {F, F, F, F, F, F}},
  };
  for (const Case& c : cases) {
    auto lines = column({800, 760, 720, 680, 640, 600});  // all narrow enough for integers
    if (c.cjkLine < lines.size()) lines[c.cjkLine].text = "中文字", lines[c.cjkLine].confidence = 0.995f;
    FakePage page(lines);
    cv::Mat image = page.image().clone();
    if (c.dotted) {  // one paper pixel in a hundred a black dot
      cv::RNG random(7);
      for (int i = 0; i < static_cast<int>(image.total() / 100); ++i) {
        cv::Vec3b& p = image.at<cv::Vec3b>(random.uniform(0, image.rows), random.uniform(0, image.cols));
        if (p == cv::Vec3b(255, 255, 255)) p = cv::Vec3b(0, 0, 0);
      }
    }
    engine::readPage(image, page, {});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto reads = page.readsOf(i);
      ASSERT_FALSE(reads.empty()) << c.what;
      EXPECT_EQ(reads.front().precision, c.expected[i]) << c.what << ", line " << i;
      const bool readAgainInFloats = c.expected[i] == I && i == c.cjkLine;
      EXPECT_EQ(reads.size(), readAgainInFloats ? 2u : 1u) << c.what << ", line " << i;
    }
    // The longest lines are read before any other.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(page.reads[k].line, 4u) << c.what;
  }
}

// Whether each read of a line was stretched: wider than its crop's own columns.
std::vector<bool> stretchedReadsOf(const FakePage& page, std::size_t line) {
  std::vector<bool> stretched;
  for (const auto& read : page.readsOf(line)) stretched.push_back(read.columns > engine::readerColumns(read.crop, 48));
  return stretched;
}

// The four longest lines tell whether the page is of narrow print; on one,
// every other line is read stretched first.
TEST(ReadPage, APageOfNarrowPrintIsReadStretched) {
  const struct {
    const char* what;
    std::size_t narrowLongest;  // of the four longest lines, how many are narrow print
    std::vector<std::vector<bool>> expected;  // lines 4 (narrow) and 5 (wider apart)
  } cases[] = {
      {"a page of narrow print", 3, {{true}, {true, false}}},
      {"a page of print wider apart", 0, {{false, true}, {false}}},
      {"a page with one line of narrow print among the longest", 1, {{false, true}, {false}}},
  };
  for (const auto& c : cases) {
    auto lines = column({300, 290, 280, 270, 200, 190});
    for (std::size_t i = 0; i < 4; ++i) lines[i].stepsApart = i < c.narrowLongest ? 1.5 : 2.0;
    lines[4].stepsApart = 1.5, lines[5].stepsApart = 2.0;
    for (std::size_t i = 0; i < 6; ++i) lines[i].stretched = DecodedText{"stretched " + std::to_string(i), 0.98f};
    FakePage page(lines);
    const auto texts = textsOf(readFake(page));
    for (std::size_t i = 0; i < 4; ++i) {
      const std::vector<bool> longest = i < c.narrowLongest ? std::vector<bool>{false, true} : std::vector<bool>{false};
      EXPECT_EQ(stretchedReadsOf(page, i), longest) << c.what << ", line " << i;
    }
    EXPECT_EQ(stretchedReadsOf(page, 4), c.expected[0]) << c.what;
    EXPECT_EQ(stretchedReadsOf(page, 5), c.expected[1]) << c.what;
    EXPECT_EQ(texts[4], "stretched 4") << c.what;
    EXPECT_EQ(texts[5], "line 5") << c.what;
  }
}

// A page is turned when the widest lines are sure of it, or, in doubt, when
// read turned over they say more by a clear margin.
TEST(ReadPage, APageIsTurnedOnlyWhenItReadsBetterTurned) {
  struct Case {
    const char* what;
    float upsideDown;        // every line's probability of 180 degrees
    float turnedConfidence;  // read turned over
    bool turned;
    bool readBothWays;
  };
  const Case cases[] = {
      {"sure it stands upright", 0.1f, 0.99f, false, false},
      {"sure it stands on its head", 0.95f, 0.9f, true, false},
      {"in doubt, reads clearly better turned", 0.5f, 0.98f + 0.08f, true, true},
      {"in doubt, reads about as well turned", 0.5f, 0.98f + 0.03f, false, true},
      {"in doubt, reads worse turned", 0.5f, 0.5f, false, true},
  };
  for (const Case& c : cases) {
    auto lines = column({1000, 900, 800});
    for (auto& line : lines) line.upsideDown = c.upsideDown, line.turnedOver = {"turned", c.turnedConfidence};
    FakePage page(lines);
    const auto regions = readFake(page);
    ASSERT_EQ(regions.size(), 3u) << c.what;
    // Read turned, each region's text is what reads turned over, and its
    // top-left corner lies at the bottom right of the image.
    EXPECT_EQ(regions[0].text.value_or("<none>"), c.turned ? "turned" : "line 0") << c.what;
    EXPECT_EQ(regions[0].box[0].y > regions[0].box[3].y, c.turned) << c.what;
    const bool readTurnedOver = std::any_of(page.reads.begin(), page.reads.end(), [](const auto& r) { return r.turnedOver; });
    EXPECT_EQ(readTurnedOver, c.readBothWays || c.turned) << c.what;
  }
}

}  // namespace
}  // namespace lexiren
