// Which characters are Chinese, Japanese or Korean: the stages treat such
// lines apart from Latin ones.
#pragma once

#include <string_view>

namespace lexiren::engine {

// Han, kana, Hangul, bopomofo, CJK symbols and punctuation, and the CJK
// compatibility and extension blocks.
bool isCjk(char32_t c);

// True when the UTF-8 text holds at least one such character.
bool holdsCjk(std::string_view text);

}  // namespace lexiren::engine
