#include "recognition/text/chinese_script.h"

#include <opencc/opencc.h>

#include <array>
#include <cstdlib>

#include "host/host.h"

namespace lexiren::engine {

namespace {

// OpenCC's tables: simplified to traditional (OpenCC's own standard forms),
// traditional to simplified, and simplified to Taiwan's standard forms. The
// Taiwan tables convert characters only, not vocabulary.
enum Table { kToTraditional, kToSimplified, kToTaiwan, kTableCount };
constexpr std::array<const char*, kTableCount> kConfigurations = {"s2t.json", "t2s.json", "s2tw.json"};

}  // namespace

// Each table is opened on first use (opening all three takes some 80 ms,
// and text without Chinese needs none).
struct ChineseScript::Tables {
  std::array<opencc_t, kTableCount> converters{};

  Tables() { converters.fill(reinterpret_cast<opencc_t>(-1)); }
  ~Tables() {
    for (auto& converter : converters) {
      if (converter != reinterpret_cast<opencc_t>(-1)) opencc_close(converter);
    }
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  opencc_t operator[](int table) {
    opencc_t& converter = converters[static_cast<std::size_t>(table)];
    if (converter != reinterpret_cast<opencc_t>(-1)) return converter;
    converter = opencc_open(kConfigurations[static_cast<std::size_t>(table)]);
    if (converter == reinterpret_cast<opencc_t>(-1)) {
      throw host::SystemError(std::string("Cannot open the Chinese script tables (OpenCC ") +
                              kConfigurations[static_cast<std::size_t>(table)] + "): " + opencc_error());
    }
    return converter;
  }
};

ChineseScript::ChineseScript() : tables_(std::make_unique<Tables>()) {}

ChineseScript::~ChineseScript() = default;

std::string ChineseScript::convert(int table, const std::string& text) {
  char* converted = opencc_convert_utf8((*tables_)[table], text.data(), text.size());
  if (!converted) return text;
  std::string result(converted);
  opencc_convert_utf8_free(converted);
  return result;
}

ChineseScript::Script ChineseScript::scriptOf(const std::string& character) {
  if (static_cast<unsigned char>(character[0]) < 0x80) return Script::both;
  if (auto found = known_.find(character); found != known_.end()) return found->second;
  // A character with a different simplified form is traditional, whatever
  // OpenCC's own traditional form of it (爲 for 為); one that only has a
  // different traditional form is simplified.
  Script script = Script::both;
  if (convert(kToSimplified, character) != character) {
    script = Script::traditionalOnly;
  } else if (convert(kToTraditional, character) != character) {
    script = Script::simplifiedOnly;
  }
  known_.emplace(character, script);
  return script;
}

ScriptEvidence ChineseScript::evidence(const std::string& text) {
  ScriptEvidence counts;
  for (const std::string& character : host::utf8Characters(text)) {
    switch (scriptOf(character)) {
      case Script::traditionalOnly: ++counts.traditionalOnly; break;
      case Script::simplifiedOnly: ++counts.simplifiedOnly; break;
      case Script::both: break;
    }
  }
  return counts;
}

bool ChineseScript::pairsBothForms(const std::string& line) {
  for (const std::string& character : host::utf8Characters(line)) {
    if (scriptOf(character) != Script::simplifiedOnly) continue;
    if (line.find(convert(kToTraditional, character)) != std::string::npos) return true;
  }
  return false;
}

bool ChineseScript::isTraditionalText(const std::vector<std::string>& lines, double ratio) {
  ScriptEvidence total;
  for (const std::string& line : lines) {
    const ScriptEvidence counts = evidence(line);
    if (counts.simplifiedOnly > 0 && (counts.traditionalOnly == 0 || pairsBothForms(line))) return false;
    total.traditionalOnly += counts.traditionalOnly;
    total.simplifiedOnly += counts.simplifiedOnly;
  }
  return total.simplifiedOnly > 0 && total.traditionalOnly >= 2 && total.traditionalOnly > ratio * total.simplifiedOnly;
}

bool ChineseScript::giveOneScript(std::vector<std::string>& lines, double ratio) {
  if (!isTraditionalText(lines, ratio)) return false;
  for (auto& line : lines) line = traditionalWhereSimplified(line);
  return true;
}

std::string ChineseScript::traditionalWhereSimplified(const std::string& text) {
  const std::vector<std::string> read = host::utf8Characters(text);
  // Converted as a whole, so that OpenCC's phrases pick the right form
  // where one simplified character stands for several traditional ones.
  const std::vector<std::string> whole = host::utf8Characters(convert(kToTaiwan, text));
  std::string result;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (scriptOf(read[i]) != Script::simplifiedOnly) {
      result += read[i];
    } else if (whole.size() == read.size()) {
      result += whole[i];
    } else {
      result += convert(kToTaiwan, read[i]);
    }
  }
  return result;
}

}  // namespace lexiren::engine
