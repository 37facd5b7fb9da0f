// Full-width punctuation in Latin text. The reader, trained mostly on
// Chinese, writes some colons, commas and parentheses of English lines in
// their full-width forms ("SUBTOTAL（QTY 4）", "TOTAL：12.50").
#pragma once

#include <string>

namespace lexiren::engine {

// The line with its full-width colons, commas and parentheses in ASCII when
// it holds Latin letters or digits and no CJK character; any other line as
// it is, so that Chinese keeps its own punctuation.
std::string asciiPunctuationInLatinText(const std::string& line);

}  // namespace lexiren::engine
