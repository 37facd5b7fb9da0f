// Letters whose small and capital forms differ only in size (c, o, s, v,
// w, x, z): the reader takes the first letter of a settings screen's "On"
// and "Off" for a small one, and reads "on" and "off". Beside the line's
// other letters its ink tells which it is: a capital stands as tall as the
// tall letters, well above the small ones.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace lexiren::engine {

// Rendered settings screens read "On" and "Off" so: screens' order-free
// CER 0.0137 to 0.0131, Chinese screens 0.0046 to 0.0036, every other set
// as before. Measured on every such word of the kept sets, a small round
// letter stood at most 1.11 times as high as the small letters beside it
// and 0.73 times as high as the tall ones; a capital 1.25 and at least
// 0.83 times, but 1.125 where it was 9 px high (it stays small: at that
// size a pixel is the whole difference).
struct LetterCase {
  // A word's first letter is a capital when its ink is more than this many
  // times as high as the small letters' (x-height) above its foot...
  double aboveSmall = 1.19;
  // ...or, on a line with no small letters to measure, at least this share
  // of the tall letters' (b, d, f, h, k, l).
  double nearTall = 0.78;
};

// The text of a line read from `crop`, its one word's first letter made a
// capital where its ink calls for one; the text as read where it is more
// than one word, or its ink cannot tell. (In running text a word's letters
// touch and its crop takes in its neighbours' strokes too often to tell.)
std::string withCapitalsByTheirInk(const std::string& text, const cv::Mat& crop, const LetterCase& settings);

}  // namespace lexiren::engine
