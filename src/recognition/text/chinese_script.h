// One script per text: the recognition model reads simplified and
// traditional Chinese alike, and on a traditional page it now and then
// writes a character in its simplified form (内 for 內, 为 for 為).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lexiren::engine {

// How many characters of a text exist in one script only.
struct ScriptEvidence {
  int traditionalOnly = 0;
  int simplifiedOnly = 0;
};

class ChineseScript {
 public:
  // Opens Debian's OpenCC tables; throws host::SystemError when they are missing.
  ChineseScript();
  ~ChineseScript();
  ChineseScript(const ChineseScript&) = delete;
  ChineseScript& operator=(const ChineseScript&) = delete;

  ScriptEvidence evidence(const std::string& text);
  // Whether the lines of one text are traditional text with a few
  // characters the model wrote in simplified form: more than ratio times as
  // many traditional characters as simplified ones. A text that mixes the
  // scripts on purpose is none: one with a line in simplified script only,
  // or with a line that holds a simplified character beside its own
  // traditional form (发 發 in a dictionary).
  bool isTraditionalText(const std::vector<std::string>& lines, double ratio = kTraditionalRatio);
  static constexpr double kTraditionalRatio = 1.0;
  // The lines of one text in one script: when they are traditional text with
  // slips (isTraditionalText), every line gets traditionalWhereSimplified.
  // Whether they changed.
  bool giveOneScript(std::vector<std::string>& lines, double ratio = kTraditionalRatio);
  // The text with each character that exists only in simplified script in
  // its traditional form (Taiwan's standard forms, the phrase around it
  // deciding where one simplified character stands for several); every other character, Latin, digits and punctuation included,
  // stays as it is.
  std::string traditionalWhereSimplified(const std::string& text);

 private:
  enum class Script { both, traditionalOnly, simplifiedOnly };
  Script scriptOf(const std::string& character);
  bool pairsBothForms(const std::string& line);
  std::string convert(int table, const std::string& text);

  struct Tables;
  std::unique_ptr<Tables> tables_;
  std::unordered_map<std::string, Script> known_;
};

}  // namespace lexiren::engine
