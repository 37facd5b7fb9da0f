/*
 * Checks, repairs, splits, measures and composes UTF-8 with utf8proc, and escapes text for
 * reports. The loops share one pattern: take a valid sequence or a single bad byte from the front,
 * handle it, and go on with the rest. Bad input therefore never stops a loop or swallows the valid
 * characters after it.
 */
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/host.h"

namespace lexiren::host {

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t validSequenceLength(std::string_view text) {
  utf8proc_int32_t codepoint = 0;
  auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                 static_cast<utf8proc_ssize_t>(text.size()), &codepoint);
  // utf8proc_iterate answers invalid input with a negative error code, which must not reach the
  // unsigned length.
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = validSequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = validSequenceLength(text);
    if (length == 0) {
      // One U+FFFD for each byte that starts no valid sequence: E2 82 41 becomes two of them and
      // "A". The result can thus outgrow the reserved size.
      result += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      result.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return result;
}

// Calls visit(code point, its bytes) for each character; an invalid byte
// comes as 0x110000 + the byte.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
  while (!text.empty()) {
    utf8proc_int32_t codepoint = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &codepoint);
    // At least one byte is taken, or the loop would never end on invalid input.
    const std::size_t taken = length > 0 ? static_cast<std::size_t>(length) : 1;
    // Byte 0xFF comes out as 0x1100FF, above the last code point 0x10FFFF, so it cannot be
    // mistaken for a character.
    const auto point = length > 0 ? static_cast<char32_t>(codepoint)
                                  : static_cast<char32_t>(0x110000 + static_cast<unsigned char>(text.front()));
    visit(point, text.substr(0, taken));
    text.remove_prefix(taken);
  }
}

std::u32string codePoints(std::string_view text) {
  std::u32string points;
  forEachCharacter(text, [&](char32_t point, std::string_view) { points += point; });
  return points;
}

std::vector<std::string> utf8Characters(std::string_view text) {
  std::vector<std::string> characters;
  forEachCharacter(text, [&](char32_t, std::string_view bytes) { characters.emplace_back(bytes); });
  return characters;
}

std::size_t displayColumns(std::string_view text) {
  std::size_t columns = 0;
  forEachCharacter(text, [&](char32_t point, std::string_view) {
    const bool valid = point < 0x110000;
    columns += valid ? static_cast<std::size_t>(std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(point)))) : 1;
  });
  return columns;
}

std::string toNfc(std::string_view text) {
  // utf8proc_map fails on invalid UTF-8, so such text is returned unchanged, without partial
  // composition.
  if (!isValidUtf8(text)) return std::string(text);
  utf8proc_uint8_t* composed = nullptr;
  // "e" followed by U+0301 becomes the single U+00E9. The returned length, not a terminator,
  // bounds the result, so zero bytes inside the text survive.
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                             static_cast<utf8proc_ssize_t>(text.size()), &composed,
                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc_map allocates the result with malloc, so it is released with free, on the error
  // return too; a null pointer is left alone.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(composed, &std::free);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
}

std::string escapedForReport(std::string_view text, char quote) {
  std::string result;
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8: C2 80 to C2 9F.
    const bool c1 = c == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) < 0xA0 &&
                    static_cast<unsigned char>(text[1]) >= 0x80;
    if (c1) {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(static_cast<unsigned char>(text[1])));
      result += escape;
      text.remove_prefix(2);
      continue;
    }
    text.remove_prefix(1);
    // Escaping the backslash keeps a name holding a real backslash and "n" distinct from one
    // holding a line feed.
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      result += '\\';
      result += static_cast<char>(c);
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
      result += escape;
    } else {
      // Bytes of longer characters, all 0x80 or above, pass through one by one and join up again.
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::string quotedForReport(std::string_view path) {
  std::string result(1, '\'');
  result += escapedForReport(path, '\'');
  result += '\'';
  return result;
}

}  // namespace lexiren::host
