// A batch's progress line: never wider than the terminal is now.
#include <gtest/gtest.h>

#include <sstream>

#include "host/host.h"
#include "jobs/progress.h"

namespace lexiren {
namespace {

// The lines drawn, each as it stands between its carriage return and its
// clearing escape.
std::vector<std::string> drawnLines(const std::string& shown) {
  std::vector<std::string> lines;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    lines.push_back(shown.substr(at + 1, shown.find("\x1b[K", at) - at - 1));
  }
  return lines;
}

// Wide characters count two columns: a line sized in characters wrapped on
// a 60-column terminal at every redraw and left a stale line each time. A
// terminal narrowed or widened mid-batch gets lines of its new width.
TEST(ProgressLine, EveryLineFitsTheTerminalAsItIsNow) {
  std::ostringstream terminal;
  int width = 60;
  const std::string path = "扫描件/二〇二六年十二月/发票与收据/第三季度/会计部门/IMG_0001.png";
  {
    ProgressLine progress(&terminal, [&] { return width; }, 500);
    for (const int columns : {60, 60, 23, 12, 5, 1, 0, 80, 60}) {
      width = columns;
      progress.show(1, path);
    }
  }
  const auto lines = drawnLines(terminal.str());
  const std::size_t widths[] = {60, 60, 23, 12, 5, 1, 0, 80, 60};
  ASSERT_EQ(lines.size(), 10u);  // and the clearing at the end
  for (std::size_t i = 0; i < 9; ++i) {
    const std::size_t room = widths[i] > 1 ? widths[i] - 1 : 79;
    EXPECT_LE(host::displayColumns(lines[i]), room) << lines[i];
  }
  EXPECT_TRUE(lines[0].starts_with("1/500 images: ...")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/IMG_0001.png")) << lines[0];
  EXPECT_EQ(host::displayColumns(lines[0]), 59u) << lines[0];  // the path's end fills what is left
  EXPECT_EQ(lines[3], "1/500");  // 11 columns: "1/500 images" takes 12
  EXPECT_EQ(lines[4], "");       // 4: no number cut short
  EXPECT_EQ(lines[7], "1/500 images: " + path);  // widened: all of it
  EXPECT_EQ(lines.back(), "");
}

// The first image also loads the networks: no rate is told until a few are
// read, and the first is not counted in it.
TEST(ProgressLine, TheRateAndTimeLeftShowOnlyAfterAFewImages) {
  std::ostringstream terminal;
  int width = 100;
  ProgressLine progress(&terminal, [&] { return width; }, 10);
  for (std::size_t done = 0; done <= ProgressLine::kFirstEstimate; ++done) progress.show(done, "a.png");
  width = 20;  // too narrow for the rate: it goes first
  progress.show(ProgressLine::kFirstEstimate, "a.png");
  auto lines = drawnLines(terminal.str());
  ASSERT_EQ(lines.size(), ProgressLine::kFirstEstimate + 2);
  EXPECT_EQ(lines.back(), std::to_string(ProgressLine::kFirstEstimate) + "/10 images");
  lines.pop_back();
  for (std::size_t done = 0; done < ProgressLine::kFirstEstimate; ++done) {
    EXPECT_EQ(lines[done], std::to_string(done) + "/10 images: a.png");
  }
  EXPECT_NE(lines.back().find(" images/s, "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" left: a.png"), std::string::npos) << lines.back();
}

TEST(ProgressLine, NothingIsDrawnWithoutATerminalOrImages) {
  std::ostringstream terminal;
  {
    ProgressLine none(nullptr, [] { return 80; }, 5), empty(&terminal, [] { return 80; }, 0);
    none.show(1, "a.png");
    empty.show(0, "a.png");
  }
  EXPECT_EQ(terminal.str(), "");
}

}  // namespace
}  // namespace lexiren
