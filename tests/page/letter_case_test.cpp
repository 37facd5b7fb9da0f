// A word's first round letter read small is a capital where its ink stands
// as tall as one beside the word's other letters.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "recognition/page/letter_case.h"

namespace lexiren {
namespace {

// A crop of `printed` in a Hershey face, light on dark when asked, framed
// as a settings screen's field when asked, with a speck of dust on the line
// after it when asked.
cv::Mat cropOf(const std::string& printed, bool dark = false, bool framed = false, bool speck = false) {
  const cv::Scalar paper = dark ? cv::Scalar(30, 24, 20) : cv::Scalar(250, 250, 250);
  const cv::Scalar ink = dark ? cv::Scalar(220, 220, 220) : cv::Scalar(40, 40, 40);
  cv::Mat crop(48, 40 + 26 * static_cast<int>(printed.size()), CV_8UC3, paper);
  cv::putText(crop, printed, {12, 34}, cv::FONT_HERSHEY_SIMPLEX, 0.9, ink, 2, cv::LINE_AA);
  if (framed) cv::rectangle(crop, {0, 0}, {crop.cols - 1, crop.rows - 1}, ink, 1);
  if (speck) cv::rectangle(crop, {crop.cols - 12, 32}, {crop.cols - 11, 33}, ink, cv::FILLED);
  return crop;
}

TEST(LetterCase, AWordsFirstRoundLetterTakesTheCaseItsInkShows) {
  const struct {
    std::string printed, read, taken;
    bool dark = false, framed = false, speck = false;
  } cases[] = {
      {"On", "on", "On"},
      {"on", "on", "on"},
      {"Off", "off", "Off"},  // beside tall letters only
      {"off", "off", "off"},
      {"Cold", "cold", "Cold"},
      {"cold", "cold", "cold"},
      {"coin", "coin", "coin"},
      {"Coin", "coin", "Coin"},
      {"Sort", "sort", "Sort"},
      {"Sort", " sort ", " Sort "},  // the spaces at its ends kept
      {"On", "on", "On", true},      // light print on dark paper
      {"On", "on", "On", false, true},  // the field's frame is no letter
      {"on", "on", "on", false, true},
      {"on", "on", "on", false, false, true},  // nor is a speck of dust
      {"On it", "on it", "on it"},   // more than one word: as read
      {"Wn", "wn", "wn"},            // not a round letter
      {"O", "o", "o"},               // nothing to measure it by
      {"Or:", "or:", "or:"},         // not letters alone
  };
  for (const auto& c : cases) {
    const cv::Mat crop = cropOf(c.printed, c.dark, c.framed, c.speck);
    EXPECT_EQ(engine::withCapitalsByTheirInk(c.read, crop, engine::LetterCase{}), c.taken)
        << c.printed << (c.dark ? ", dark" : "") << (c.framed ? ", framed" : "") << (c.speck ? ", a speck" : "");
  }
}

}  // namespace
}  // namespace lexiren
