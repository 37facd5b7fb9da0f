#include <cstdio>

#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

// A path between double quotes, with quotes, backslashes and control
// characters escaped so that the report stays one readable line.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    switch (c) {
      case '"': result += "\\\""; break;
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          result += escape;
        } else {
          result += c;
        }
    }
  }
  return result + "\"";
}

}  // namespace

std::string OCRError::describe() const {
  switch (kind_) {
    case Kind::imageLoadFailed: return "imageLoadFailed(path: " + quoted(path_) + ")";
    case Kind::imageConversionFailed: return "imageConversionFailed(path: " + quoted(path_) + ")";
    case Kind::jsonParsingFailed: return "jsonParsingFailed";
    case Kind::noTextFound: return "noTextFound";
  }
  return "OCRError";
}

}  // namespace lexiren
