/*
 * Produces the usage line, the help screen and a JSON description of the options. Help and JSON
 * list the rows of kOptions, while the usage line lists those of kCommandOptions. For the screen,
 * wrap cuts each description to the terminal width and entry sets it beside its label.
 */
#include <nlohmann/json.hpp>

#include "command/command.h"
#include "command/options.h"

namespace lexiren {

namespace {

// Counted from zero, so 26 characters precede each description. At a width of 26 or less the
// descriptions vanish and the labels remain.
constexpr std::size_t kDescriptionColumn = 26;

// Cuts text into lines of at most width - indent characters, breaking at the
// last space that fits (or, for a longer word, at the next space after it),
// each line indented. Nothing at all when not one character fits.
std::vector<std::string> wrap(const std::string& text, int width, std::size_t indent) {
  std::vector<std::string> lines;
  // Signed, because a width of 20 less an indent of 26 is -6, which would become a huge limit in
  // an unsigned type.
  const long available = static_cast<long>(width) - static_cast<long>(indent);
  if (available < 1) return lines;
  const auto limit = static_cast<std::size_t>(available);
  std::string rest = text;
  while (!rest.empty()) {
    std::string line;
    if (rest.size() <= limit) {
      line = rest;
      rest.clear();
    } else {
      // With a limit of 8, "one two three" has its last fitting space at 7, giving "one two" and
      // leaving "three". The space itself is dropped, so rest shrinks each round and the loop
      // ends.
      std::size_t space = rest.substr(0, limit).rfind(' ');
      if (space == std::string::npos) space = rest.find(' ', limit);
      if (space == std::string::npos) {
        line = rest;
        rest.clear();
      } else {
        line = rest.substr(0, space);
        rest = rest.substr(space + 1);
      }
    }
    lines.push_back(line.empty() ? line : std::string(indent, ' ') + line);
  }
  return lines;
}

std::string entry(const std::string& label, const std::string& description, int width) {
  std::string text = "  " + label;
  std::vector<std::string> lines = wrap(description, width, kDescriptionColumn);
  std::size_t next = 0;
  // A label that reaches the column keeps a line to itself, and the description starts on the
  // next. Otherwise the label is padded, and the first line is appended without the indent wrap
  // gave it.
  if (text.size() < kDescriptionColumn && !lines.empty()) {
    text.append(kDescriptionColumn - text.size(), ' ');
    text.append(lines[0], kDescriptionColumn);
    next = 1;
  }
  text += '\n';
  for (; next < lines.size(); ++next) text += lines[next] + '\n';
  return text;
}

nlohmann::json name(const char* kind, const char* value) { return {{"kind", kind}, {"name", value}}; }

nlohmann::json argument(const OptionRow& option) {
  nlohmann::json names = nlohmann::json::array();
  // One character or none. The JSON value keeps its own copy, so this local string may go away
  // afterwards.
  const std::string shortName(option.shortName ? 1 : 0, option.shortName);
  if (option.shortName) names.push_back(name("short", shortName.c_str()));
  names.push_back(name("long", option.name));
  return {{"kind", option.valueName ? "option" : "flag"},
          {"shouldDisplay", true},
          {"isOptional", !option.required},
          {"isRepeating", false},
          {"names", names},
          {"preferredName", name("long", option.name)},
          {"valueName", option.valueName ? option.valueName : option.name},
          {"abstract", option.help}};
}

}  // namespace

// Required options stand bare and optional ones in square brackets.
std::string usageLine() {
  std::string line = kCommandName;
  for (const auto& option : kCommandOptions) {
    line += option.required ? " " : " [";
    line += option.label();
    if (!option.required) line += ']';
  }
  return line;
}

// The usage line is not wrapped, whatever the width.
std::string helpScreen(int width) {
  std::string screen;
  for (const auto& line : wrap(std::string("OVERVIEW: ") + kAbstract, width, 0)) screen += line + '\n';
  screen += "\nUSAGE: " + usageLine() + "\n\nOPTIONS:\n";
  for (const auto& option : kOptions) screen += entry(option.label(), option.help, width);
  return screen;
}

std::string dumpHelp() {
  nlohmann::json arguments = nlohmann::json::array();
  // Rows keep their table order, as this is an array.
  for (const auto& option : kOptions) arguments.push_back(argument(option));
  // nlohmann::json keeps object keys sorted.
  nlohmann::json help = {{"serializationVersion", 0},
                         {"command", {{"commandName", kCommandName}, {"abstract", kAbstract}, {"arguments", arguments}}}};
  return help.dump(2);
}

}  // namespace lexiren
