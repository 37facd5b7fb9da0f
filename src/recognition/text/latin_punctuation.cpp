/*
 * Adjusts the punctuation of recognised lines that hold a Latin letter or digit and no CJK
 * character; other lines stay as they are. Two of the passes work on a whole image: they first
 * gather evidence from all its Latin lines, a habit of spacing colons or the presence of curly
 * quotes, and rewrite lines in place only if it is found. The third maps full-width marks to ASCII
 * one line at a time and needs no evidence.
 */
#include "recognition/text/latin_punctuation.h"

#include <algorithm>

#include "host/host.h"
#include "recognition/text/cjk.h"

namespace lexiren::engine {

namespace {

bool isLatinLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isLatinLetterOrDigit(char32_t c) { return (c >= '0' && c <= '9') || isLatinLetter(c); }

bool isLatinLine(const std::u32string& characters) {
  return std::none_of(characters.begin(), characters.end(), isCjk) &&
         std::any_of(characters.begin(), characters.end(), isLatinLetterOrDigit);
}

bool holdsAny(const std::u32string& characters, std::u32string_view marks) {
  return characters.find_first_of(marks) != std::u32string::npos;
}

// An image's Latin lines, each with its code points.
struct LatinLine {
  // Points into the caller's vector, which must not grow or shrink while these entries are in use.
  std::string* text;
  std::u32string characters;
};
std::vector<LatinLine> latinLinesOf(std::vector<std::string>& lines) {
  std::vector<LatinLine> latin;
  for (std::string& line : lines) {
    std::u32string characters = host::codePoints(line);
    if (isLatinLine(characters)) latin.push_back({&line, std::move(characters)});
  }
  return latin;
}

// Each line's characters (one string per code point) as `change` sets
// them; it says whether it changed any, and only those lines are written anew.
template <typename Change>
void changeCharacters(const std::vector<LatinLine>& latin, Change change) {
  // The decision reads the code points as they were at the start, while the edits go into separate
  // strings. Both have one entry per code point, so the same index means the same character in
  // each.
  for (const LatinLine& line : latin) {
    std::vector<std::string> characters = host::utf8Characters(*line.text);
    if (!change(line.characters, characters)) continue;
    line.text->clear();
    for (const std::string& character : characters) *line.text += character;
  }
}

// A mark at the start of a word opens a quotation.
bool opensWord(const std::u32string& line, std::size_t at) {
  // Dashes and opening curly quotes count as well as spaces and brackets, so a nested quotation
  // can open right after another. A mark at the end of the line does not open, which also lets
  // callers read the character after one that does.
  constexpr std::u32string_view kBefore = U" \t([{\u2014\u2013\u201C\u2018";
  return (at == 0 || kBefore.find(line[at - 1]) != std::u32string_view::npos) && at + 1 < line.size() &&
         line[at + 1] != U' ';
}

bool isColon(char32_t c) { return c == U':' || c == U'\uFF1A'; }

// A colon that ends a word: after a letter, or after "no." ("Group no.:").
bool colonEndsWord(const std::u32string& line, std::size_t at) {
  if (!isColon(line[at])) return false;
  if (at > 0 && isLatinLetter(line[at - 1])) return true;
  if (at < 3 || line[at - 1] != U'.') return false;
  // In "Group no.:" the colon is at 9, so n is at 6, o at 7 and the space at 5 shows that "no" is
  // a whole word; "casino.:" fails on the i before the n.
  const char32_t n = line[at - 3], o = line[at - 2];
  return (n == U'n' || n == U'N') && o == U'o' && (at == 3 || !isLatinLetter(line[at - 4]));
}

}  // namespace

void spacesAfterColonsWhereTheImageSetsThem(std::vector<std::string>& lines) {
  const std::vector<LatinLine> latin = latinLinesOf(lines);
  // Colons that end a word and have a character after them (at + 1 is in
  // the line): spaced, or tight before a letter or digit.
  auto tightAt = [](const std::u32string& line, std::size_t at) {
    // Reads at + 1 unchecked, so callers stop one short of the line's end. "Name:Miller" is tight,
    // while "12:30" is not, as its colon follows a digit.
    return colonEndsWord(line, at) && isLatinLetterOrDigit(line[at + 1]);
  };
  int spaced = 0, tight = 0;
  for (const LatinLine& latinLine : latin) {
    const std::u32string& line = latinLine.characters;
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
      if (tightAt(line, at)) ++tight;
      else if (colonEndsWord(line, at) && line[at + 1] == U' ') ++spaced;
    }
  }
  // Both bounds must be met: enough spaced colons in number, and a large enough share of all those
  // counted. Otherwise the tight ones may be how the image sets them.
  if (spaced < kSpacedColons || spaced < kSpacedShare * (spaced + tight)) return;
  changeCharacters(latin, [&](const std::u32string& line, std::vector<std::string>& characters) {
    bool changed = false;
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
      if (!tightAt(line, at)) continue;
      // The space joins the colon's own string instead of becoming a new entry, so later indices
      // still match the line.
      characters[at] += ' ';
      changed = true;
    }
    return changed;
  });
}

std::string asciiPunctuationInLatinText(const std::string& line) {
  const std::u32string characters = host::codePoints(line);
  if (std::any_of(characters.begin(), characters.end(), isCjk) ||
      std::none_of(characters.begin(), characters.end(), isLatinLetterOrDigit)) {
    return line;
  }
  std::string result;
  for (const std::string& character : host::utf8Characters(line)) {
    if (character == "\uFF1A") result += ':';
    else if (character == "\uFF0C") result += ',';
    else if (character == "\uFF08") result += '(';
    else if (character == "\uFF09") result += ')';
    else if (character == "\uFF0E") result += '.';
    else if (character == "\uFF1B") result += ';';
    else if (character == "\uFF01") result += '!';
    else if (character == "\uFF1F") result += '?';
    else result += character;
  }
  return result;
}

void curlyQuotesWhereTheImageUsesThem(std::vector<std::string>& lines) {
  const std::vector<LatinLine> latin = latinLinesOf(lines);
  auto anyHolds = [&](std::u32string_view marks) {
    return std::any_of(latin.begin(), latin.end(), [&](const LatinLine& line) { return holdsAny(line.characters, marks); });
  };
  // Double and single marks are judged apart, and before anything is rewritten: one curly
  // apostrophe in a Latin line turns the straight single marks of all of them, but leaves straight
  // double ones alone.
  const bool curlyDouble = anyHolds(U"\u201C\u201D"), curlySingle = anyHolds(U"\u2018\u2019");
  if (!curlyDouble && !curlySingle) return;
  changeCharacters(latin, [&](const std::u32string& line, std::vector<std::string>& characters) {
    bool changed = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
      const bool opens = opensWord(line, at);
      if (curlyDouble && line[at] == U'"') {
        // In say "hi" the first mark follows a space and opens; the second follows a letter and
        // closes.
        characters[at] = opens ? "\u201C" : "\u201D";
      } else if (curlySingle && line[at] == U'\'') {
        characters[at] = opens ? "\u2018" : "\u2019";
      } else if (curlySingle && line[at] == U'\u2032' && at > 0 && isLatinLetter(line[at - 1])) {
        characters[at] = "\u2019";  // a prime after a letter: a closing mark misread
      } else if (curlyDouble && line[at] == U'*' && opens && isLatinLetterOrDigit(line[at + 1]) &&
                 line.find_first_of(U"\"\u201D", at + 1) != std::u32string::npos) {
        // An asterisk is taken for an opening quote only at the start of a word and with a closing
        // or straight double quote later in the line, as in *Hello"; a lone footnote asterisk
        // stays.
        characters[at] = "\u201C";
      } else {
        continue;
      }
      changed = true;
    }
    return changed;
  });
}

}  // namespace lexiren::engine
