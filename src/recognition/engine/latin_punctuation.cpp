#include "recognition/engine/latin_punctuation.h"

#include <algorithm>

#include "host/host.h"

namespace lexiren::engine {

namespace {

// Han, kana, Hangul, bopomofo, CJK symbols and punctuation, and the CJK
// compatibility and extension blocks.
bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool isLatinLetterOrDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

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
    else result += character;
  }
  return result;
}

}  // namespace lexiren::engine
