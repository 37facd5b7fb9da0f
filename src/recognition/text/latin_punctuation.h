// Full-width punctuation in Latin text. The reader, trained mostly on
// Chinese, writes some punctuation of English lines in its full-width
// forms ("SUBTOTAL（QTY 4）", "TOTAL：12.50", "Q． if", "not 65！").
#pragma once

#include <string>
#include <vector>

namespace lexiren::engine {

// The line with its full-width colons, commas, parentheses, full stops,
// semicolons, exclamation and question marks in ASCII when
// it holds Latin letters or digits and no CJK character; any other line as
// it is, so that Chinese keeps its own punctuation.
std::string asciiPunctuationInLatinText(const std::string& line);

// The reader reads most curly quotation marks of English print as straight
// ones, and some as curly: an image whose Latin lines hold one curly double
// (or single) quotation mark is set with curly ones, so its Latin lines'
// straight marks of that kind are turned curly, opening at the start of a
// word and closing elsewhere. A "*" that opens a word and is closed later in
// its line is the reader's misreading of an opening double mark there, as
// a prime after a letter is of a closing single one. No
// straight mark turns curly on an image read without any curly ones.
void curlyQuotesWhereTheImageUsesThem(std::vector<std::string>& lines);

// Small print loses the space after some colons of a form's fields
// ("Name:Aisha Wilson"), where the gap is no wider than after a colon set
// tight on purpose ("localhost:8080"), so one line cannot tell. An image
// whose Latin lines set a space after at least `kSpacedColons` colons that
// end a word (after a letter, or "no.:"), and after at least
// `kSpacedShare` of all such colons, sets them spaced: each one set tight
// before a letter or digit gets its space. Times ("12:30"), addresses
// ("http://"), colons after digits, Chinese lines and images of colons set
// tight stay as read.
void spacesAfterColonsWhereTheImageSetsThem(std::vector<std::string>& lines);
inline constexpr int kSpacedColons = 6;
inline constexpr double kSpacedShare = 0.6;

}  // namespace lexiren::engine
