// Letters and digits of one shape. In monospace and small screen print the
// reader writes a capital O as 0 or o, and an l as 1, where only the rest
// of the word tells them apart: "VERSI0N", "SUPPoRT", "1rwxrwxrwx",
// "x86_64-1inux", "0livia".
#pragma once

#include <string>

namespace lexiren::engine {

// The line with each such character as its word shows it: in a word of
// capitals, a 0 or a small o, c, s, u, v, w, x or z between two capitals
// is a capital, and so are such small letters in a word of two capitals or
// more beside a word of capitals ("THE couRT"); a 1 opening a word of four
// or more small letters and nothing else is an l, a 0 opening five or more
// an O ("0livia"); a Greek theta beside a digit, on a line with no other
// Greek, is a 0 ("Jun 2θ 2025"). Words with other digits
// ("X11", "MP3"), or of mixed case ("iPhone", "MoS2", "sRGB" alone), and
// lines holding CJK, are left as read.
std::string lettersAndDigitsByTheirWord(const std::string& line);

}  // namespace lexiren::engine
