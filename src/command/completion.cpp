#include "command/command.h"
#include "command/options.h"

namespace lexiren {

namespace {

bool takesPath(const OptionSpec& option) { return option.valueName && std::string(option.name) != "code"; }

std::string bashScript() {
  std::string words, paths;
  for (const auto& option : kOptions) {
    words += option.longName() + " ";
    if (!takesPath(option)) continue;
    if (!paths.empty()) paths += '|';
    paths += option.longName();
  }
  words += "-h --help";
  return "#!/bin/bash\n"
         "_lexiren() {\n"
         "    local cur prev\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    COMPREPLY=()\n"
         "    case \"$prev\" in\n"
         "        " + paths + ")\n"
         "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            return 0\n"
         "            ;;\n"
         "        --code)\n"
         "            return 0\n"
         "            ;;\n"
         "    esac\n"
         "    COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _lexiren lexiren";
}

std::string zshEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == ':' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return escaped;
}

std::string zshScript() {
  std::string script = "#compdef lexiren\n\n_lexiren() {\n    _arguments -s \\\n";
  for (const auto& option : kOptions) {
    std::string entry = option.longName() + "[" + zshEscaped(option.help) + "]";
    if (option.valueName) entry += std::string(":") + option.valueName + ":" + (takesPath(option) ? "_files" : " ");
    script += "        '" + entry + "' \\\n";
  }
  script += "        '(-h --help)'{-h,--help}'[" + zshEscaped(kHelpText) + "]'\n}\n\n";
  script += "if [ \"$funcstack[1]\" = \"_lexiren\" ]; then\n    _lexiren \"$@\"\nelse\n    compdef _lexiren lexiren\nfi";
  return script;
}

std::string fishEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\'' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string fishScript() {
  std::string script;
  for (const auto& option : kOptions) {
    script += std::string("complete -c lexiren -l ") + option.name;
    if (option.valueName) script += takesPath(option) ? " -r -F" : " -r -f";
    script += " -d '" + fishEscaped(option.help) + "'\n";
  }
  script += "complete -c lexiren -s h -l help -d '" + fishEscaped(kHelpText) + "'";
  return script;
}

}  // namespace

std::optional<std::string> completionScript(const std::string& shell) {
  if (shell == "zsh") return zshScript();
  if (shell == "bash") return bashScript();
  if (shell == "fish") return fishScript();
  return std::nullopt;
}

}  // namespace lexiren
