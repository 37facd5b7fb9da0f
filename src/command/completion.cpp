/*
 * Builds the completion scripts for zsh, bash and fish as text, ready to be printed.
 * completionScript picks a builder by shell name, and each builder walks kOptions, so a new row
 * there reaches all three scripts. A row's kind decides what is offered after the option: files,
 * directories, or nothing for a secret. Help texts pass through an escaping function for the shell
 * at hand, because they land inside single quotes.
 */
#include "command/command.h"
#include "command/options.h"

namespace lexiren {

namespace {

// The options that take a value of this kind, as a bash case pattern.
std::string bashPattern(ValueKind kind) {
  // Two matching options give "--a|--b". Each kind asked for needs at least one option, since an
  // empty pattern before ")" is a syntax error in bash.
  std::string pattern;
  for (const auto& option : kOptions) {
    if (option.kind != kind) continue;
    if (!pattern.empty()) pattern += '|';
    pattern += option.longName();
  }
  return pattern;
}

// Candidates one per line into COMPREPLY, so that names with spaces stay
// one word; readline then quotes them (-o filenames).
std::string bashScript() {
  // Short and long forms separated by single spaces. The list is pasted between double quotes in
  // the script, so names must hold no quote, dollar sign or space.
  std::string words;
  for (const auto& option : kOptions) {
    if (!words.empty()) words += ' ';
    if (option.shortName) words += option.shortLabel() + ' ';
    words += option.longName();
  }
  // For "--img=fo" bash passes the words "--img", "=" and "fo", so the script steps back two words
  // to find the option. A secret returns with COMPREPLY still empty, which offers nothing. The
  // option names at the end are reached only when no value is being completed. mapfile needs bash
  // 4 or later.
  return std::string(
             "#!/bin/bash\n"
             "_lexiren() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\"\n"
         "    ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    # --img=value: bash splits the word at '='.\n"
         "    if [[ \"$cur\" == \"=\" ]]; then\n"
         "        cur=\"\"\n"
         "    elif [[ \"$prev\" == \"=\" ]] && ((COMP_CWORD > 1)); then\n"
         "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
         "    fi\n"
         "    COMPREPLY=()\n"
         "    case \"$prev\" in\n"
         "        ") + bashPattern(ValueKind::file) + ")\n"
         "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            return 0\n"
         "            ;;\n"
         "        " + bashPattern(ValueKind::directory) + ")\n"
         "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            return 0\n"
         "            ;;\n"
         "        " + bashPattern(ValueKind::secret) + ")\n"
         "            return 0\n"
         "            ;;\n"
         "    esac\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"" + words + "\" -- \"$cur\")\n"
         "}\n"
         "complete -F _lexiren lexiren";
}

// Colons and brackets delimit the parts of an _arguments spec, so they get a backslash. A single
// quote closes the quoted string, adds an escaped quote and reopens it: "it's" becomes "it'\''s".
std::string zshEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == ':' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return escaped;
}

std::string zshAction(ValueKind kind) {
  switch (kind) {
    case ValueKind::file: return "_files";
    case ValueKind::directory: return "_files -/";
    // A single space tells _arguments that a value is required but that there are no matches to
    // offer.
    default: return " ";
  }
}

std::string zshScript() {
  std::string script = "#compdef lexiren\n\n_lexiren() {\n    _arguments -s \\\n";
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionRow& option = kOptions[i];
    const std::string description = std::string("[") + zshEscaped(option.help) + "]";
    std::string entry;
    if (option.shortName) {
      // The list in parentheses stops zsh from offering one form once the other is typed. The
      // braces stand outside the quotes so that zsh expands them into two specs. This form has no
      // value part, so it fits options that take none.
      entry = std::string("'(") + option.shortLabel() + " " + option.longName() + ")'{" + option.shortLabel() + "," +
              option.longName() + "}'" + description + "'";
    } else {
      // "--img=" takes the value in the next word or after "=".
      entry = std::string("'") + option.longName() + (option.valueName ? "=" : "") + description;
      if (option.valueName) entry += std::string(":") + option.valueName + ":" + zshAction(option.kind);
      entry += "'";
    }
    // Each entry but the last ends in a backslash, which continues the _arguments command; one
    // after the last would join the closing brace to it.
    script += "        " + entry + (i + 1 < kOptions.size() ? " \\\n" : "\n");
  }
  script += "}\n\n";
  // Autoloaded from fpath, the file's text runs as the function _lexiren itself and must call the
  // new definition. When the script is sourced or evaluated, it registers the function instead.
  script += "if [ \"$funcstack[1]\" = \"_lexiren\" ]; then\n    _lexiren \"$@\"\nelse\n    compdef _lexiren lexiren\nfi";
  return script;
}

std::string fishEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Inside fish's single quotes only the quote and the backslash need escaping.
    if (c == '\'' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string fishScript() {
  std::string script;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionRow& option = kOptions[i];
    script += "complete -c lexiren";
    if (option.shortName) script += std::string(" -s ") + option.shortName;
    script += std::string(" -l ") + option.name;
    // In fish, -r makes a value mandatory, -F offers files and -f suppresses them. A secret thus
    // asks for a value and suggests nothing.
    switch (option.kind) {
      case ValueKind::file: script += " -r -F"; break;
      case ValueKind::directory: script += " -r -f -a '(__fish_complete_directories)'"; break;
      case ValueKind::secret: script += " -r -f"; break;
      case ValueKind::flag: break;
    }
    script.append(" -d '").append(fishEscaped(option.help)).append("'");
    if (i + 1 < kOptions.size()) script += '\n';
  }
  return script;
}

}  // namespace

// Names match exactly, in lower case. For others the empty result leaves the error message to the
// caller.
std::optional<std::string> completionScript(const std::string& shell) {
  if (shell == "zsh") return zshScript();
  if (shell == "bash") return bashScript();
  if (shell == "fish") return fishScript();
  return std::nullopt;
}

}  // namespace lexiren
