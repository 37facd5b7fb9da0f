// How one line is read: the width it is padded to, its precision and the
// reads again.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/page/line_reading.h"

namespace lexiren {
namespace {

using engine::DecodedText;
using engine::Precision;
using engine::ReadingSettings;

// Up to 320 the expected widths are multiples of 64 with at least 32 columns to spare, capped at
// 320: 32 fits in 64, but 33 needs 128, and 319 stops at 320. Beyond that they are the next
// multiple of 16, so 321 gives 336 and 1008 stays as it is.
TEST(LineReading, NarrowLinesArePaddedToAStepWideLinesToAFinerOne) {
  const ReadingSettings settings;
  const std::pair<int, int> cases[] = {{1, 64},    {32, 64},     {33, 128},    {200, 256},  {288, 320}, {319, 320},
                                       {320, 320}, {321, 336},   {1000, 1008}, {1008, 1008}};
  for (const auto& [columns, padded] : cases) EXPECT_EQ(engine::paddedColumns(columns, settings), padded) << columns;
}

TEST(LineReading, FirstPrecision) {
  const ReadingSettings settings;
  ReadingSettings floatsOnly;
  floatsOnly.integers = false;
  constexpr auto F = Precision::floats, I = Precision::integers;
  const struct {
    const char* what;
    engine::LineFacts facts;
    const ReadingSettings& settings;
    Precision expected;
  } cases[] = {
      {"a Latin line", {}, settings, I},
      {"among the longest", {.amongLongest = true}, settings, F},
      {"on a dotted page", {.pageDotted = true}, settings, F},
      {"on a page holding CJK", {.pageHoldsCjk = true}, settings, F},
      {"with integers off", {}, floatsOnly, F},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::firstPrecision(c.facts, c.settings), c.expected) << c.what;
}

// A reader that gives what it was told for each padded width and
// precision, and notes what it was asked.
class ScriptedReader : public engine::LineNetwork {
 public:
  struct Answer {
    int paddedWidth;  // 0: any
    Precision precision;
    DecodedText text;
  };
  explicit ScriptedReader(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  DecodedText read(const cv::Mat&, int, int paddedWidth, Precision precision) override {
    asked.emplace_back(paddedWidth, precision);
    for (const Answer& a : answers_) {
      if ((a.paddedWidth == 0 || a.paddedWidth == paddedWidth) && a.precision == precision) return a.text;
    }
    return {"?", 0};
  }
  std::vector<std::pair<int, Precision>> asked;

 private:
  std::vector<Answer> answers_;
};

// The scripted texts differ, so the expected one tells which read won. CJK at 0.995 skips the
// trained width and takes the floats answer even at equal confidence; at 0.9 it goes through both
// widths in integers, then both in floats, and the 0.97 answer is kept. Latin at 0.6 is not read
// again, however unsure.
TEST(LineReading, UnsureCjkAndCjkInIntegersAreReadAgain) {
  constexpr auto F = Precision::floats, I = Precision::integers;
  const cv::Mat crop(48, 200, CV_8UC3, cv::Scalar::all(255));  // 200 columns, padded to 256
  const struct {
    const char* what;
    std::vector<ScriptedReader::Answer> answers;
    std::vector<std::pair<int, Precision>> asked;
    std::string text;
  } cases[] = {
      {"Latin, read once", {{0, I, {" TOTAL 12 ", 0.6f}}}, {{256, I}}, "TOTAL 12"},
      {"sure CJK in integers: again in floats", {{0, I, {"中文", 0.995f}}, {0, F, {"中文字", 0.995f}}},
       {{256, I}, {256, F}}, "中文字"},
      {"unsure CJK: again at the trained width, then in floats",
       {{256, I, {"中又", 0.9f}}, {320, I, {"中文", 0.9f}}, {256, F, {"中文", 0.95f}}, {320, F, {"中文字", 0.97f}}},
       {{256, I}, {320, I}, {256, F}, {320, F}}, "中文字"},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(c.answers);
    EXPECT_EQ(engine::readLine(reader, crop, {}, {}).text, c.text) << c.what;
    // Comparing the whole list checks the order of the reads and also that no extra one was made.
    EXPECT_EQ(reader.asked, c.asked) << c.what;
  }
  // With no answers scripted, any read would return "?", so an empty text and an empty list show
  // that an empty crop never reaches the network.
  ScriptedReader none({});
  EXPECT_EQ(engine::readLine(none, cv::Mat(), {}, {}).text, "");
  EXPECT_TRUE(none.asked.empty());
}

// A reader whose characters stand `apart` steps from each other at the
// crop's own columns, further apart as it is read wider; read wider than
// its own columns, it gives `stretched`.
class PitchedReader : public engine::LineNetwork {
 public:
  // `gapAfter`: the character after which the read leaves a pitch's gap.
  PitchedReader(std::string own, std::string stretched, double apart, std::size_t gapAfter = SIZE_MAX)
      : own_(std::move(own)), stretched_(std::move(stretched)), apart_(apart), gapAfter_(gapAfter) {}
  DecodedText read(const cv::Mat& crop, int columns, int, Precision) override {
    const int ownColumns = engine::readerColumns(crop.size(), 48);
    asked.push_back(columns);
    DecodedText read{columns > ownColumns ? stretched_ : own_, 0.995f};
    for (std::size_t i = 0; i < host::utf8Characters(read.text).size(); ++i) {
      const double place = double(i) + (i > gapAfter_ ? 1.0 : 0.0);
      read.steps.push_back(static_cast<int>(std::lround(place * apart_ * columns / ownColumns)));
    }
    return read;
  }
  std::vector<int> asked;  // the columns of each read

 private:
  std::string own_, stretched_;
  double apart_;
  std::size_t gapAfter_;
};

TEST(LineReading, NarrowPrintIsReadStretched) {
  const cv::Mat crop(48, 200, CV_8UC3, cv::Scalar::all(255)), wide(48, 400, CV_8UC3, cv::Scalar::all(255));
  const engine::LineFacts line{.stretches = true}, onNarrowPage{.stretches = true, .pageNarrow = true};
  const struct {
    const char* what;
    const cv::Mat& crop;
    engine::LineFacts facts;
    std::string own;
    double apart;  // at its own columns
    std::vector<int> asked;
    std::string text;
    bool narrow;
  } cases[] = {
      {"narrow", crop, line, "Miler", 1.5, {200, 250}, "Miller", true},
      {"wider apart", crop, line, "Miller", 2.0, {200}, "Miller", false},
      {"narrow CJK: again in floats, not stretched", crop, line, "中文字", 1.5, {200, 200}, "中文字", false},
      {"on a CJK page", crop, {.pageHoldsCjk = true, .stretches = true}, "Miler", 1.5, {200}, "Miler", false},
      {"on a page whose dots were painted over", crop, {.pageDotted = true, .stretches = true}, "Miler", 1.5, {200},
       "Miler", false},
      {"too wide to stretch", wide, line, "Miler", 1.5, {400}, "Miler", false},
      {"only compared", crop, {}, "Miler", 1.5, {200}, "Miler", false},
      {"on a narrow page: read stretched first, and kept", crop, onNarrowPage, "Miler", 1.5, {250}, "Miller", true},
      {"on a narrow page, wider apart: read again", crop, onNarrowPage, "Miller", 2.0, {250, 200}, "Miller", false},
      {"on a narrow page, a fleck: kept", crop, onNarrowPage, ".", 1.5, {250}, ".", true},
  };
  for (const auto& c : cases) {
    PitchedReader reader(c.own, c.own == "Miler" ? "Miller" : c.own, c.apart);
    const DecodedText read = engine::readLine(reader, c.crop, c.facts, {});
    EXPECT_EQ(read.text, c.text) << c.what;
    EXPECT_EQ(read.narrowPrint, c.narrow) << c.what;
    EXPECT_EQ(reader.asked, c.asked) << c.what;
  }
}

// Stretched, narrow print sets its characters far enough apart for the
// pitch of monospace print, which it is not: a gap of two is no space there.
TEST(LineReading, NarrowPrintReadStretchedKeepsTheSpacesItWasReadWith) {
  const cv::Mat crop(48, 200, CV_8UC3, cv::Scalar::all(255));
  PitchedReader reader("Group no.: Emma Moore", "Group no.: Emma Moore", 1.65, 12);  // a gap after "Em"
  const DecodedText read = engine::readLine(reader, crop, {.stretches = true}, {});
  EXPECT_TRUE(read.narrowPrint);
  EXPECT_EQ(read.text, "Group no.: Emma Moore");
  // Read so at its own width, monospace print gets the space.
  PitchedReader monospace("Group no.: Emma Moore", "", 2.2, 12);
  EXPECT_EQ(engine::readLine(monospace, crop, {.stretches = true}, {}).text, "Group no.: Em ma Moore");
}

TEST(LineReading, StepsApartCountFromTheFirstCharacterToTheLastThatIsNoSpace) {
  EXPECT_DOUBLE_EQ(engine::stepsApart({" ab c ", 1, {0, 2, 4, 7, 8, 12}}), (8 - 2) / 3.0);
  EXPECT_EQ(engine::stepsApart({" a ", 1, {0, 2, 4}}), 0);
  EXPECT_EQ(engine::stepsApart({"ab", 1, {}}), 0);  // no steps known
}

TEST(LineReading, TheLongestRunOfLettersAndDigits) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"TOTAL 12.50", 5}, {"BREADWHOLEWHEAT 17.87", 15}, {"ABC123def456", 12}, {"NO93.JALANMERDEKA", 12},
      {"consumewithin 3 days", 13}, {"\u00c9COLE", 4}};
  for (const auto& [text, run] : cases) EXPECT_EQ(engine::longestRunOfLettersAndDigits(text), run) << text;
}

TEST(LineReading, StrayCharactersAreWordsOfOneOtherThanAAndI) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"lrwxrwxrwx 1 root", 1}, {"l rwxrwxrwx 1 root", 2}, {"I saw a cat", 0}, {"A : B", 2}, {"x", 1}};
  for (const auto& [text, strays] : cases) EXPECT_EQ(engine::strayCharacters(text), strays) << text;
}

TEST(LineReading, MeanWordLengthCountsCodePointsBetweenSpaces) {
  const std::pair<const char*, double> cases[] = {
      {"", 0}, {"   ", 0}, {"Once opened consumewithin", 23.0 / 3}, {" two  words ", 4}, {"\u00e9t\u00e9 ok", 2.5}};
  for (const auto& [text, mean] : cases) EXPECT_DOUBLE_EQ(engine::meanWordLength(text), mean) << text;
}

// A row read again whole is taken as one read with its spaces folded, only
// when it is sure and adds to its pieces' texts, kept whole and in order.
TEST(LineReading, ARowReadWholeIsTakenWhenItHoldsItsPiecesAndMore) {
  const struct {
    const char* whole;
    float confidence;
    std::vector<std::string> pieces;
    std::optional<std::string> taken;
  } cases[] = {
      {"tmpfs   24G     0    24G   0%  /dev/shm ", 0.8f, {"tmpfs 24G", "", "24G 0% /dev/shm"}, "tmpfs 24G 0 24G 0% /dev/shm"},
      {"Jan 3 16:26", 0.5f, {"Jan", "", "16:26"}, "Jan 3 16:26"},
      {"TOTAL : 5", 0.9f, {"TOTAL", "", "5"}, "TOTAL : 5"},
      {"TOTAL 5 x", 0.9f, {"TOTAL 5", ""}, "TOTAL 5 x"},                     // the piece read as nothing last
      {"Jan 3 16:26", 0.49f, {"Jan", "", "16:26"}, std::nullopt},            // unsure
      {"Jan 3", 0.9f, {"Jan", "", "16:26"}, std::nullopt},                   // a piece missing
      {"16:26 Jan 3", 0.9f, {"Jan", "", "16:26"}, std::nullopt},             // out of order
      {"Jan 3 16:266", 0.9f, {"Jan", "", "16:26"}, std::nullopt},            // a piece's word changed
      {"root 4 0.00.0 0 0 ?", 0.9f, {"root 4 0.0", "0.0", "", "?"}, std::nullopt},  // two pieces run together
      {"of birth: 04/02 -Group no.: 85", 0.9f, {"of birth: 04/02", "", "Group no.: 85"}, std::nullopt},
      {"of birth: 04/02 Group no.: 85", 0.9f, {"of birth: 04/02", "", "Group no.: 85"}, std::nullopt},  // nothing added
      // A piece of two characters read without its gap, its zero as an O.
      {"root 5 0.0 0.0 0 0 ? I<", 0.8f, {"root 5", "0.0 0.0", "", "O?", "I<"}, "root 5 0.0 0.0 0 0 ? I<"},
      {"root 5 0.0 0.0 0 0 ? I<", 0.8f, {"root 5", "0.0 0.0", "", "0?", "I<"}, "root 5 0.0 0.0 0 0 ? I<"},
      {"4.oK 0 4.0K 0%", 0.8f, {"4.0K", "", "4.0K 0%"}, std::nullopt},  // a longer piece's zero stays a zero
      {"To tal 0 5", 0.8f, {"Total", "", "5"}, std::nullopt},            // and its word whole
      {"root 0 0?", 0.8f, {"root", "", "0 ?"}, std::nullopt},            // nor is a gap it was read with lost
  };
  for (const auto& c : cases) {
    const std::optional<DecodedText> taken = engine::wholeRowRead({c.whole, c.confidence, {1, 2, 3}}, c.pieces, 0.5f);
    ASSERT_EQ(taken.has_value(), c.taken.has_value()) << c.whole;
    if (!taken) continue;
    EXPECT_EQ(taken->text, *c.taken);
    EXPECT_FLOAT_EQ(taken->confidence, c.confidence);
    EXPECT_TRUE(taken->steps.empty()) << "the steps are of the text before its spaces were folded";
  }
}

// A reader that reads `first` from a crop up to `rows` high, `again` from a
// higher one up to `columns` wide and `wide` from one wider still, and
// notes the sizes it was given.
class SizeReader : public engine::LineNetwork {
 public:
  SizeReader(std::string first, std::string again, std::string wide, int rows, int columns)
      : first_(std::move(first)), again_(std::move(again)), wide_(std::move(wide)), rows_(rows), columns_(columns) {}
  DecodedText read(const cv::Mat& crop, int, int, Precision) override {
    sizes.emplace_back(crop.rows, crop.cols);
    return {crop.rows <= rows_ ? first_ : crop.cols <= columns_ ? again_ : wide_, 0.9f};
  }
  std::vector<std::pair<int, int>> sizes;

 private:
  std::string first_, again_, wide_;
  int rows_, columns_;
};

// A tightly set line read with a run of letters and digits in long words is
// read again with paper up to four times its letters' body; where that
// read is not the same and the line still runs together, once more half
// as wide again. A read is taken when it only adds spaces and leaves no
// character alone.
TEST(LineReading, ATightLineRunTogetherIsReadAgainWithMorePaperThenWider) {
  cv::Mat crop(20, 300, CV_8UC3, cv::Scalar::all(240));  // letters 10 rows high in its middle
  for (int x = 4; x < 290; x += 9) cv::rectangle(crop, cv::Rect(x, 5, 5, 10), cv::Scalar::all(30), cv::FILLED);
  using Sizes = std::vector<std::pair<int, int>>;
  const Sizes first{{20, 300}}, paper{{20, 300}, {40, 300}}, wider{{20, 300}, {40, 300}, {40, 450}};
  const struct {
    const char *first, *again, *wide, *read;
    Sizes sizes;
  } cases[] = {
      {"BREADWHOLEWHEAT 17.87", "BREAD WHOLE WHEAT 17.87", "", "BREAD WHOLE WHEAT 17.87", paper},
      {"123MAINSTSPRINGFIELD", "123 MAIN ST SPRINGFIELD", "", "123 MAIN ST SPRINGFIELD", paper},  // words of 5
      {"Once opened consumewithin", "Once opened consume within", "", "Once opened consume within", paper},
      {"SUGARWHEATFLOURMILK", "SUGAR WHEATFLOURMILK", "SUGAR WHEAT FLOUR MILK", "SUGAR WHEAT FLOUR MILK", wider},
      {"SALTYEASTMILK", "S ALTYEASTMILK", "SALT YEAST MILK", "SALT YEAST MILK", wider},  // a character alone
      {"SALTYEASTMILK", "SALT YEAST M1LK", "SALT YEAST M1LK", "SALTYEASTMILK", wider},     // another character
      {"BREADWHOLEWHEAT", "BREADWHOLEWHEAT", "BREAD WHOLE WHEAT", "BREADWHOLEWHEAT", paper},  // the same with paper
      {"modifications of the work", "modi fications of the work", "", "modifications of the work", first},
      {"KEEP WHOLEWHEAT", "KEEP WHOLE WHEAT", "", "KEEP WHOLE WHEAT", paper},  // a run of 10
      {"BREAD WHOLEMEAL", "BREAD WHOLE MEAL", "", "BREAD WHOLEMEAL", first},   // a run of 9
  };
  for (const auto& c : cases) {
    SizeReader reader(c.first, c.again, c.wide, 20, 300);
    EXPECT_EQ(engine::readTightLine(reader, crop, {}, {}).text, c.read) << c.first;
    EXPECT_EQ(reader.sizes, c.sizes) << c.first;
  }
  // A crop already that high is not read again.
  SizeReader high("BREADWHOLEWHEAT", "BREAD WHOLE WHEAT", "", 40, 300);
  const cv::Mat roomy = engine::withPaperAround(crop, 4.0f, 100);
  EXPECT_EQ(engine::readTightLine(high, roomy, {}, {}).text, "BREADWHOLEWHEAT");
  EXPECT_EQ(high.sizes, (Sizes{{40, 300}}));
}

// The ideographic space U+3000 is trimmed like the ASCII one, also when the two are mixed at an
// end, while spaces inside the text stay, doubled ones included. A text of spaces alone becomes
// empty.
TEST(LineReading, SpacesAtTheEndsAreTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {" The quick brown fox 01", "The quick brown fox 01"}, {"Hello World ", "Hello World"},
      {"\u3000 全角\u3000空格 \u3000", "全角\u3000空格"}, {"   ", ""}, {"", ""}, {"a  b", "a  b"}};
  for (const auto& [read, kept] : cases) EXPECT_EQ(engine::trimSpaces(read), kept) << read;
}

}  // namespace
}  // namespace lexiren
