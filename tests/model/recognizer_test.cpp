// The recogniser on the real networks: rendered lines, pages and documents
// read as a person reads them, and the converted networks against their
// ONNX graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/document.h"
#include "recognition/image.h"
#include "recognition/page/line_crop.h"
#include "recognition/page/line_reading.h"
#include "recognition/stages/line_reader.h"
#include "recognition/stages/model_networks.h"
#include "recognition/text_recognizer.h"
#include "reference/reference_network.h"
#include "runtime/fused_network.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::TempDir;

// What the recogniser reads from the image file, region by region ("" for
// a region without a candidate).
std::vector<std::string> textsRead(const std::string& file) {
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
  const auto regions = recognizer.recognize(loadImage(file));
  EXPECT_TRUE(regions) << file;
  std::vector<std::string> read;
  if (regions) {
    for (const auto& region : *regions) read.push_back(region.candidate.value_or(""));
  }
  return read;
}

// Every one of `lines` among the regions read from the fixture.
void expectAmongRead(const std::string& file, std::initializer_list<const char*> lines) {
  const std::vector<std::string> read = textsRead(file);
  for (const char* line : lines) EXPECT_TRUE(std::find(read.begin(), read.end(), line) != read.end()) << "not read: " << line;
}

// The largest inputs the rule gives, as pages, strips and squares, run
// through the real networks: none may crash the process.
TEST(ConvertedNetworks, LargestDetectorInputsRun) {
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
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
  runtime::FusedNetwork fused(std::filesystem::path(LEXIREN_MODELS_DIR) / (name + ".lexnet"), name.c_str());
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


TEST(ConvertedNetworks, ReadRenderedLinesOfDifferentSizesInOneProcess) {
  testing::TempDir dir;
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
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

// A scanned form's small print, its letters 11 pixels high, grown to the
// reader's height: the space after each colon stays (read "Reason:08/23/1977"
// when the crops were grown by linear interpolation), and its narrow print,
// read stretched, keeps its full stops ("Group no: Liam Smith" at its own
// width) with no space a pitch would give it ("Em ma Moore"), and a colon
// read tight on a form of spaced ones gets its space ("Name:Aisha Wilson").
TEST(ConvertedNetworks, ReadsTheSpacesOfAFormsSmallPrint) {
  expectAmongRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/small-print-form.png",
                  {"Reason: 08/23/1977", "Date of birth: 3529", "Start date: 964-3298", "State: 11/17/1959",
                   "Salary: 376-5687", "Signature: 196-3482", "Group no.: Liam Smith", "Name: Aisha Wilson",
                   "Group no.: Emma Moore"});
}

// Lines of 12-15 px print set 1-3 px apart: each line's margin stops short
// of its neighbour's, and with no paper above and below a line of capitals
// lost the space before its last word ("ACCOUNT CUSTOMERNUMBER").
TEST(ConvertedNetworks, ReadsTheSpacesOfTightlySetLines) {
  const std::vector<std::string> lines = {"account address customer reference", "ACCOUNT CUSTOMER NUMBER",
                                          "account amount total delivery",      "ACCOUNT ADDRESS DESCRIPTION",
                                          "description total quantity number",  "CUSTOMER ADDRESS TOTAL",
                                          "delivery quantity payable address",  "CUSTOMER CUSTOMER ADDRESS"};
  EXPECT_EQ(textsRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/tightly-set-lines.png"), lines);
}

// A scanned label's fine print, 0-3 px apart: its lines of capitals read
// run together even with the paper a tight crop gets ("THECARDUSEDFOR..."),
// and read with their spaces with more paper, the one wider too.
TEST(ConvertedNetworks, ReadsTightLinesOfCapitalsWithTheirSpaces) {
  expectAmongRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/run-together-capitals.jpg",
                  {"THE STANDARD RATE MEMBER POINTS", "THE CARD USED FOR PAYMENT ITEMS MUST"});
}

// A licence's small print set tight on an A4 page at 300 dpi, seen at a
// quarter of its size: a line's letters ran into the box of the line above,
// and it had no box of its own; a closer look at the gap it left finds it.
TEST(ConvertedNetworks, FindsALineOfSmallPrintInTheGapItLeft) {
  const std::vector<std::string> read = textsRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/small-print-licence.png");
  const auto found = std::find_if(read.begin(), read.end(), [](const std::string& text) {
    return text.starts_with("license agreements (excluding distributors and resellers) which");
  });
  EXPECT_NE(found, read.end());
}

// A scanned form stamped "RECEIVED" in red across its fields: the lines
// beneath went into the stamp's box ("Signature: Sofia Lopez", "Manager:
// Olivia Lopez" lost) or lost the letters under its strokes ("of birth:
// Carlos Moore"); read with the stamp faded, they are found, and the
// stamp's own text is read in its ink alone, after them.
TEST(ConvertedNetworks, ReadsTheFieldsBeneathAStamp) {
  const std::vector<std::string> read = textsRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/stamped-form.png");
  auto linesHolding = [&](const char* text) {
    return std::count_if(read.begin(), read.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(linesHolding("Sofia Lopez"), 1);
  EXPECT_EQ(linesHolding("Lopez"), 2) << "and Manager: Olivia Lopez";
  for (const char* line : {"Date of birth: Carlos Moore", "Date of birth: 11/09/1965"})
    EXPECT_NE(std::find(read.begin(), read.end(), line), read.end()) << "not read: " << line;
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), "RECEIVED");
  EXPECT_EQ(linesHolding("RECEIVED"), 1);
}

// A terminal's screen, its listing set tight in monospace: the detector's
// boxes of one row's fields overlap, and a row read in pieces, some a row
// of their own ("lrwxrwxrwx 1", then "root root 28 Feb 17 2023 ...").
TEST(ConvertedNetworks, ReadsEachRowOfATerminalsListingWhole) {
  expectAmongRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/terminal-listing.png",
                  {"lrwxrwxrwx 1 root root 28 Feb 17 2023 FileCheck-14 -> ../lib/llvm-14/bin/FileCheck",
                   "-rwxr-xr-x 1 root root 14439 May 17 2024 add-apt-repository",
                   "lrwxrwxrwx 1 root root 26 Jan 14 2023 addr2line -> x86_64-linux-gnu-addr2line",
                   "lrwxrwxrwx 1 root root 37 Jun 20 2025 anthoscli -> ../lib/google-cloud-sdk/bin/anthoscli"});
}

// A terminal's process listing: a row's lone "0" fields are boxed, but read
// as nothing in crops of their own ("root 7 0.0 0.0 ? I<"); the row read
// whole holds them. (Rows that oneDNN 2 and 3 both read so.)
TEST(ConvertedNetworks, ReadsTheLoneFieldsOfAProcessListing) {
  expectAmongRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/process-listing.png",
                  {"root 7 0.0 0.0 0 0 ? I< 15:55 0:00 [kworker/R-slub_flushwq]",
                   "root 8 0.0 0.0 0 0 ? I< 15:55 0:00 [kworker/R-netns]",
                   "root 13 0.0 0.0 0 0 ? I< 15:55 0:00 [kworker/R-mm_percpu_wq]",
                   "root 19 0.0 0.0 0 0 ? I< 15:55 0:00 [kworker/R-vmap_drain]"});
}

// A settings screen's toggles, each word alone in its field: the reader
// takes their capital O for a small one ("on", "off"); the ink tells.
TEST(ConvertedNetworks, ReadsTheCapitalsOfASettingsScreensToggles) {
  const std::vector<std::string> read = textsRead(LEXIREN_TEST_SOURCE_DIR "/fixtures/settings-toggles.png");
  EXPECT_EQ(std::count(read.begin(), read.end(), "On"), 3);
  EXPECT_EQ(std::count(read.begin(), read.end(), "Off"), 1);
}

// The image cropped to its ink, with no paper around it.
cv::Mat croppedToInk(const cv::Mat& bgr) {
  cv::Mat gray, ink;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, ink, 128, 255, cv::THRESH_BINARY_INV);
  return bgr(cv::boundingRect(ink)).clone();
}

// What integers read worse is read in floats, exactly as a reader in floats
// reads it: a Chinese line. A Latin line, short or thirteen times as wide as
// high, is read in integers: the same text, with a confidence of its own.
TEST(ConvertedNetworks, ChineseReadsInFloatsLatinShortOrLongInIntegers) {
  testing::TempDir dir;
  const std::filesystem::path models = LEXIREN_MODELS_DIR;
  auto reader = [&](long quantizedFrom) {
    return engine::LineReader(runtime::FusedNetwork(models / "rec.lexnet", "text recognition"),
                              engine::loadCharacters(models / "keys.txt"), quantizedFrom);
  };
  engine::LineReader integers = reader(engine::NetworkSettings{}.quantizedFrom), floats = reader(0);
  const struct {
    std::string text;
    int pointSize, width;
    bool inFloats;
  } cases[] = {
      {"识别中文文字", 32, 300, true},
      {"Each printed line on this long page runs thirteen times wider than its height", 24, 1300, false},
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
    const cv::Mat crop = engine::cropLine(image, box, {0.3f, false}, {3.5f, 2.5f}).pixels;
    const engine::DecodedText a = engine::readLine(integers, crop, {}, {}), b = engine::readLine(floats, crop, {}, {});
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
  engine::LineReader reader(runtime::FusedNetwork(models / "rec.lexnet", "text recognition"),
                            engine::loadCharacters(models / "keys.txt"), 128);
  const engine::ReadingSettings settings;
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
    const cv::Mat crop = engine::cropLine(image, box, {settings.cropMargin, false}, settings.cropHeights()).pixels;
    EXPECT_EQ(engine::readLine(reader, crop, {}, settings).text, text) << "box " << loose << " times the ink";
  }
}

TEST(ConvertedNetworks, ReadTinyImagesWhoseTextTouchesTheEdges) {
  testing::TempDir dir;
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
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

TEST(ConvertedNetworks, ReadsASmallVerticalSignWhole) {
  // A sign of four characters one under another, 88 px wide: without a
  // border the detector lost its last character.
  testing::TempDir dir;
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
  const auto image = dir / "sign.png";
  testing::renderText(image, {.lines = {"\u6B61", "\u8FCE", "\u5149", "\u81E8"}, .pointSize = 32,
                              .width = 88, .lineHeight = 38, .font = "Noto-Serif-CJK-TC", .height = 190});
  const cv::Mat sign = loadImage(image.string());
  ASSERT_TRUE(sign.cols >= 64 && sign.cols < 128) << sign.cols;
  auto regions = recognizer.recognize(sign);
  ASSERT_TRUE(regions);
  EXPECT_EQ(joined(*regions), "\u6B61\u8FCE\u5149\u81E8|");
}

TEST(ConvertedNetworks, ReadsASignSetInAGridColumnByColumnFromTheRight) {
  // Five columns of five characters, as far apart as the characters in
  // them: the detector boxed the top row of the three left columns across
  // them, and broke those columns in pieces, which were read left to right.
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
  const auto regions = recognizer.recognize(loadImage(LEXIREN_TEST_SOURCE_DIR "/fixtures/grid-sign.png"));
  ASSERT_TRUE(regions);
  EXPECT_EQ(joined(*regions), "花落知多少|低头思故乡|疑是地上霜|欲穷千里目|春眠不觉晓|");
}

TEST(ConvertedNetworks, TurnsOnlyPagesThatStandOnTheirHeads) {
  testing::TempDir dir;
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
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
  EXPECT_EQ(textsRead((dir / "columns.png").string()), expected);
}

TEST(ConvertedNetworks, ReadsAFaxBuriedInDots) {
  testing::TempDir dir;
  NetworkRecognizer recognizer(LEXIREN_MODELS_DIR);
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

class RealEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recognizer_ = new NetworkRecognizer(LEXIREN_MODELS_DIR); }
  static void TearDownTestSuite() { delete recognizer_; }
  static NetworkRecognizer* recognizer_;
};
NetworkRecognizer* RealEngine::recognizer_ = nullptr;

// The page of three lines, upright, turned a little and as a noisy JPEG.
TEST_F(RealEngine, ReadsThePageInOrderWithEnclosingQuads) {
  TempDir dir;
  struct Variant {
    std::string name;
    testing::Rendering rendering;
  } variants[] = {
      {"page.png", {.lines = testing::kPageLines}},
      {"left.png", {.lines = testing::kPageLines, .rotation = -5}},
      {"right.png", {.lines = testing::kPageLines, .rotation = 5}},
      {"noisy.jpg", {.lines = testing::kPageLines, .noise = true}},
  };
  for (const auto& variant : variants) {
    const auto image = dir / variant.name;
    testing::renderText(image, variant.rendering);
    auto document = nlohmann::json::parse(extractText(*recognizer_, image.string()));
    EXPECT_EQ(document["texts"], "今天天气很好我们去公园\n繁體中文測試資料\nHello World 2026") << variant.name;
    if (variant.rendering.rotation != 0) continue;
    // Each quad encloses the ink of its line (rows 70 apart, baselines at
    // 70, 140, 210), give or take 4 pixels: the detector hugs the strokes.
    ASSERT_EQ(document["observations"].size(), 3u);
    cv::Mat ink = cv::imread(image.string(), cv::IMREAD_GRAYSCALE) < 100;
    const double width = ink.cols, height = ink.rows;
    for (int line = 0; line < 3; ++line) {
      cv::Rect band(0, 70 * line + 25, ink.cols, 70);
      std::vector<cv::Point> points;
      cv::findNonZero(ink(band), points);
      cv::Rect inkBox = cv::boundingRect(points) + band.tl();
      const auto& quad = document["observations"][line]["quad"];
      const std::string where = variant.name + " line " + std::to_string(line);
      EXPECT_LE(quad["topLeft"]["x"].get<double>() * width, inkBox.x + 4) << where;
      EXPECT_LE(quad["topLeft"]["y"].get<double>() * height, inkBox.y + 4) << where;
      EXPECT_GE(quad["bottomRight"]["x"].get<double>() * width, inkBox.br().x - 4) << where;
      EXPECT_GE(quad["bottomRight"]["y"].get<double>() * height, inkBox.br().y - 4) << where;
      EXPECT_LT(quad["topLeft"]["y"].get<double>(), quad["bottomLeft"]["y"].get<double>()) << where;
    }
  }
}

// Lines shared out among reader threads (sharing their plans), and the
// detector and classifier on two threads, come back exactly as one thread
// reads them: the same regions, texts, confidences and quads, in order. So
// do images whose boxes were found ahead (foreseen), also when another
// image comes before the one foreseen.
TEST_F(RealEngine, OneAndEightReaderThreadsAndForeseenImagesGiveIdenticalDocuments) {
  TempDir dir;
  const auto image = dir / "lines.png", other = dir / "other.png";
  std::vector<std::string> lines = testing::kPageLines;
  lines.insert(lines.end(), {"第二页的文字", "Eight threads, one result", "閱讀順序不變", "0123456789"});
  testing::renderText(image, {.lines = lines, .pointSize = 28, .width = 700, .lineHeight = 56});
  testing::renderText(other, {.lines = testing::kPageLines, .pointSize = 22, .width = 520, .lineHeight = 40});
  NetworkRecognizer oneThread(LEXIREN_MODELS_DIR, {.readerThreads = 1}), eight(LEXIREN_MODELS_DIR, {.readerThreads = 8});
  const std::string expected = extractText(oneThread, image.string()), expectedOther = extractText(oneThread, other.string());
  EXPECT_EQ(nlohmann::json::parse(expected)["observations"].size(), lines.size());
  for (int round = 0; round < 2; ++round) EXPECT_EQ(extractText(eight, image.string()), expected);
  const cv::Mat pixels = loadImage(image.string()), otherPixels = loadImage(other.string());
  eight.foresee(otherPixels);
  EXPECT_EQ(extractText(eight, image.string(), [&] { return pixels; }), expected);
  EXPECT_EQ(extractText(eight, other.string(), [&] { return otherPixels; }), expectedOther);
}

// Scanned upside down: read the right way up, in the page's order; the
// corners keep naming the text's own corners, so its top lies lower in the
// image than its bottom.
TEST_F(RealEngine, UpsideDownPageReadsTheRightWayUp) {
  TempDir dir;
  const auto image = dir / "turned.png";
  testing::renderText(image, {.lines = testing::kPageLines, .rotation = 180});
  auto document = nlohmann::json::parse(extractText(*recognizer_, image.string()));
  EXPECT_EQ(document["texts"], "今天天气很好我们去公园\n繁體中文測試資料\nHello World 2026");
  for (const auto& observation : document["observations"]) {
    const auto& quad = observation["quad"];
    EXPECT_GT(quad["topLeft"]["y"].get<double>(), quad["bottomLeft"]["y"].get<double>());
    EXPECT_GT(quad["topLeft"]["x"].get<double>(), quad["topRight"]["x"].get<double>());
  }
}

TEST_F(RealEngine, DarkTextOnTransparencyIsRead) {
  TempDir dir;
  const auto opaque = dir / "opaque.png";
  testing::renderText(opaque, {.lines = {"透明背景"}, .pointSize = 40, .width = 260, .lineHeight = 70});
  cv::Mat grey = cv::imread(opaque.string(), cv::IMREAD_GRAYSCALE);
  // Black text whose ink is only in the alpha channel.
  cv::Mat alpha = 255 - grey;
  cv::Mat planes[] = {cv::Mat::zeros(grey.size(), CV_8U), cv::Mat::zeros(grey.size(), CV_8U),
                      cv::Mat::zeros(grey.size(), CV_8U), alpha};
  cv::Mat bgra;
  cv::merge(planes, 4, bgra);
  cv::imwrite((dir / "clear.png").string(), bgra);
  auto document = nlohmann::json::parse(extractText(*recognizer_, (dir / "clear.png").string()));
  EXPECT_EQ(document["texts"], "透明背景");
}

TEST_F(RealEngine, BlankImageHasAnEmptyDocument) {
  TempDir dir;
  const std::string image = (dir / "blank.png").string();
  cv::imwrite(image, cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 255, 255)));
  auto document = nlohmann::json::parse(extractText(*recognizer_, image));
  EXPECT_EQ(document["observations"], nlohmann::json::array());
  EXPECT_EQ(document["texts"], "");
}

}  // namespace
}  // namespace lexiren
