/*
 * Rewrites four full-width punctuation marks as ASCII, but only once a scan of the whole line has
 * found no CJK character and at least one ASCII letter or digit; other lines come back unchanged.
 */
#include "recognition/engine/latin_punctuation.h"

#include <algorithm>

#include "host/host.h"
#include "recognition/engine/cjk.h"

namespace lexiren::engine {

namespace {

bool isLatinLetterOrDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string asciiPunctuationInLatinText(const std::string& line) {
  const std::u32string characters = host::codePoints(line);
  if (std::any_of(characters.begin(), characters.end(), isCjk) ||
      std::none_of(characters.begin(), characters.end(), isLatinLetterOrDigit)) {
    return line;
  }
  std::string result;
  // Each of these marks takes several UTF-8 bytes, so the line is walked by whole characters.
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
