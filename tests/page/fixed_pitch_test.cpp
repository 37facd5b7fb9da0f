// The spaces of fixed-pitch lines, from where the reader read each
// character: steps made as a monospace or a proportional line gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/host.h"
#include "recognition/page/fixed_pitch.h"
#include "recognition/page/line_reading.h"

namespace lexiren {
namespace {

using engine::DecodedText;

// The line as the reader gives it: each character of `printed` stands
// `widths` of a pitch after the one before (a monospace line: 1 each) and is
// read at the step its middle falls in; its spaces are dropped, but for
// those marked '^' in `kept`.
DecodedText readAt(const std::string& printed, double pitch, const std::string& kept = "",
                   double (*width)(const std::string&) = [](const std::string&) { return 1.0; }) {
  DecodedText decoded{"", 0.9f, {}};
  double at = 0.4;
  const auto characters = host::utf8Characters(printed);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const double w = width(characters[i]);
    const int step = static_cast<int>(std::floor((at + w / 2) * pitch));
    at += w;
    if (characters[i] == " " && (i >= kept.size() || kept[i] != '^')) continue;
    decoded.text += characters[i];
    decoded.steps.push_back(step);
  }
  return decoded;
}

// Proportional print: narrow and wide letters, as a sans face sets them.
double proportional(const std::string& c) {
  if (c.size() != 1) return 1.0;
  const std::string narrow = "iljtfr.,:;'!|()", wide = "mwMW", capital = "ABCDEFGHIJKLNOPQRSTUVXYZ";
  if (narrow.find(c[0]) != std::string::npos) return 0.55;
  if (wide.find(c[0]) != std::string::npos) return 1.6;
  if (capital.find(c[0]) != std::string::npos) return 1.25;
  return c == " " ? 0.6 : 1.0;
}

TEST(FixedPitch, MonospaceLinesGetTheirSpacesBack) {
  const engine::FixedPitch settings;
  const struct {
    const char* what;
    DecodedText read;
    std::string expected;
  } cases[] = {
      {"code at 2.5 steps a character", readAt("for (int i = 0; i < n; ++i) total += values[i];", 2.5),
       "for (int i = 0; i < n; ++i) total += values[i];"},
      {"a listing's runs of spaces, some read",
       readAt("drwxr-xr-x  2 root root  4096 Dec 17 22:07 UPower", 3.1,
              "          ^      ^                 ^     ^"),
       "drwxr-xr-x  2 root root  4096 Dec 17 22:07 UPower"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::withFixedPitchSpaces(c.read, settings), c.expected) << c.what;
  // A letter read late (its gap 1.7 pitches, the next one 0.3) is no space.
  DecodedText late = readAt("total+=values[index]*weights[index];", 3.0);
  late.steps[10] += 2;
  EXPECT_EQ(engine::withFixedPitchSpaces(late, settings), "total+=values[index]*weights[index];");
  // A space read where the pitch has none stays.
  DecodedText spaced = readAt("result=compute(alpha,beta)", 3.0);
  spaced.text.insert(6, 1, ' ');
  spaced.steps.insert(spaced.steps.begin() + 6, spaced.steps[6]);
  EXPECT_EQ(engine::withFixedPitchSpaces(spaced, settings), "result =compute(alpha,beta)");
}

TEST(FixedPitch, OtherLinesKeepTheTextAsRead) {
  const engine::FixedPitch settings;
  const struct {
    const char* what;
    DecodedText read;
  } cases[] = {
      {"proportional print", readAt("acknowledges your rights of fair use", 2.2, "", proportional)},
      {"proportional capitals and wide letters", readAt("Derivative Works shall mean Windows", 2.4, "", proportional)},
      {"too coarse a pitch to tell one from two", readAt("for (int i = 0; i < n; ++i) total += values[i];", 1.8)},
      {"too few characters", readAt("ls -l /u", 3.0)},
      // (so is a hex dump: most of its gaps are spaces, as in misread noise)
      {"more gaps that are spaces than not", readAt("1f 2a 3b 4c 5d 6e 7f 80 91", 3.0)},
      {"CJK, whose characters all take a square", readAt("今天天气很好 我们去公园玩吧 好不好呢", 4.0)},
      {"steps that do not match the text", DecodedText{"for(inti=0;i<n;++i)total", 0.9f, {1, 2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::withFixedPitchSpaces(c.read, settings), c.read.text) << c.what;
}

// A reader that gives one line, steps and all.
class OneLine : public engine::LineNetwork {
 public:
  explicit OneLine(DecodedText text) : text_(std::move(text)) {}
  DecodedText read(const cv::Mat&, int, int, engine::Precision) override { return text_; }

 private:
  DecodedText text_;
};

TEST(FixedPitch, ALineReadIsSpacedByItsPitch) {
  OneLine reader(readAt("$ ls -l /usr/lib/x86_64-linux-gnu | wc -l", 2.6));
  const cv::Mat crop(48, 400, CV_8UC3, cv::Scalar::all(255));
  EXPECT_EQ(engine::readLine(reader, crop, {}, {}).text, "$ ls -l /usr/lib/x86_64-linux-gnu | wc -l");
}

}  // namespace
}  // namespace lexiren
