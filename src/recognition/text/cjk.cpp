/*
 * Tests code points against fixed Unicode block ranges, decoding UTF-8 text first.
 */
#include "recognition/text/cjk.h"

#include <algorithm>
#include <string>

#include "host/host.h"

namespace lexiren::engine {

bool isCjk(char32_t c) {
  // Full-width forms such as U+FF1A fall outside these ranges, so they don't make a line CJK.
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool holdsCjk(std::string_view text) {
  const std::u32string characters = host::codePoints(text);
  return std::any_of(characters.begin(), characters.end(), isCjk);
}

}  // namespace lexiren::engine
