/*
 * Writes texts and numbers as JSON and parses JSON back. Strings are made valid UTF-8 before
 * escaping, so what is quoted never holds a broken sequence.
 */
#include <charconv>
#include <cstdio>

#include "host/host.h"

namespace lexiren::host {

namespace {

template <typename Number>
std::string shortest(Number value) {
  // to_chars adds no terminating zero, so result.ptr marks the end.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string valid = toValidUtf8(text);
  std::string quoted = "\"";
  for (char c : valid) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string jsonNumber(double value) { return shortest(value); }
// Not widened to double: 0.1f gives 0.1, not 0.10000000149011612.
std::string jsonNumber(float value) { return shortest(value); }

nlohmann::json parseJson(std::string_view text) { return nlohmann::json::parse(text); }

}  // namespace lexiren::host
