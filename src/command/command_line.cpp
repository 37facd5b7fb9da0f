// Reading the arguments. The checks run in a fixed order and the first
// problem found is the one reported.
#include <algorithm>
#include <numeric>

#include "command/command.h"
#include "command/options.h"
#include "host/host.h"

namespace lexiren {

namespace {

// The class comes from the text alone, before any option name is looked up. A lone "-" is a
// plainWord, and invalid means three or more leading dashes. Only a plainWord can serve as the
// separate value of the option before it.
enum class TokenClass { plainWord, terminator, longOption, singleDashOption, invalid };

// An absent attached differs from an empty one: "--img" has none, while "--img=" has an empty
// string, which counts as a given value.
struct Token {
  std::string text;
  TokenClass kind = TokenClass::plainWord;
  std::string name;                    // long option: the name without dashes
  std::optional<std::string> attached;  // long option: the value after "="
};

// Also called directly by classifyAll for words after "--", where a leading dash has lost its
// meaning.
Token plainWord(const std::string& text) {
  Token token;
  token.text = text;
  return token;
}

Token classify(const std::string& text) {
  Token token = plainWord(text);
  // The tests run from the most special to the most general: "--" and "---x" also start with "--",
  // so testing for a long option first would swallow both.
  if (text == "--") {
    token.kind = TokenClass::terminator;
  } else if (text.rfind("---", 0) == 0) {
    token.kind = TokenClass::invalid;
  } else if (text.rfind("--", 0) == 0) {
    token.kind = TokenClass::longOption;
    std::string rest = text.substr(2);
    // The first "=" splits, so a value may hold more of them: "--img=a=b" gives the name "img" and
    // the value "a=b". Without one, find returns npos and substr takes the whole rest as the name.
    std::size_t equals = rest.find('=');
    token.name = rest.substr(0, equals);
    if (equals != std::string::npos) token.attached = rest.substr(equals + 1);
  } else if (text.size() > 1 && text[0] == '-') {
    token.kind = TokenClass::singleDashOption;
  }
  return token;
}

// The first "--" stays in the result as a terminator token; a second one is then a plain word.
// There is one token for each argument, in the same order.
std::vector<Token> classifyAll(const std::vector<std::string>& arguments) {
  std::vector<Token> tokens;
  bool terminated = false;
  for (const auto& argument : arguments) {
    Token token = terminated ? plainWord(argument) : classify(argument);
    if (token.kind == TokenClass::terminator) terminated = true;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

constexpr const char* kShellAdvice = "Please use --generate-completion-script=<shell> with one of:\n    zsh bash fish";

// False for a token with an attached value, so "--help=x" is no request for help and ends up as an
// unknown option.
bool isLong(const Token& token, const char* name) {
  return token.kind == TokenClass::longOption && token.name == name && !token.attached;
}

// An argument as typed, or escaped as paths are in reports when it holds
// control characters, which would otherwise reach the terminal raw.
std::string shown(const std::string& argument) {
  const std::u32string characters = host::codePoints(argument);
  const bool control = std::any_of(characters.begin(), characters.end(),
                                   [](char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); });
  return control ? host::escapedForReport(argument, '\'') : argument;
}

// A completion request is the option alone, or with its shell name attached
// or as the one token after it.
std::optional<BuiltInOutput> completionRequest(const std::vector<Token>& tokens, const Environment& environment) {
  const char* option = "generate-completion-script";
  std::optional<std::string> shell;
  // Any other shape, such as a third token or a "--" in second place, returns nullopt. Parsing
  // then goes on, and the option is treated like any name the table lacks.
  if (tokens.size() == 1 && tokens[0].kind == TokenClass::longOption && tokens[0].name == option) {
    shell = tokens[0].attached;
  } else if (tokens.size() == 2 && isLong(tokens[0], option) && tokens[1].kind == TokenClass::plainWord) {
    shell = tokens[1].text;
  } else {
    return std::nullopt;
  }
  if (shell) {
    // A shell named outright must be supported. There is no fallback to the detected shell, so a
    // misspelt name is reported.
    if (auto script = completionScript(*shell)) return BuiltInOutput{*script};
    throw UsageError("Can't generate completion scripts for '" + shown(*shell) + "'.\n" + kShellAdvice);
  }
  if (environment.shell) {
    const std::string& path = *environment.shell;
    // The part after the last slash: in "/usr/bin/zsh" that slash is at 8, so the name starts at
    // 9. A path with no slash is used whole.
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (auto script = completionScript(name)) return BuiltInOutput{*script};
  }
  throw UsageError(std::string("Can't autodetect a supported shell.\n") + kShellAdvice);
}

// Levenshtein distance in characters (code points), not bytes.
std::size_t editDistance(const std::string& first, const std::string& second) {
  const std::u32string a = host::codePoints(first), b = host::codePoints(second);
  // One row stands for the whole table: after round i, row[j] is the distance from the first i
  // characters of a to the first j of b. It starts as 0, 1, 2 and so on, the cost of inserting j
  // characters.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal. Swapped neighbours cost two: "--igm" against "--img" gives 2.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

UsageError unknownOption(const Token& token) {
  // A dash and one character, counted in code points so that a multi-byte letter is one, gets no
  // suggestion.
  if (token.kind == TokenClass::singleDashOption && host::codePoints(token.text).size() == 2) {
    return UsageError("Unknown option '" + shown(token.text) + "'");
  }
  // An attached value is left out of both the comparison and the message: "--imgg=a.png" is
  // compared as "--imgg", at distance 1 from "--img".
  const std::string written = token.kind == TokenClass::longOption ? "--" + token.name : token.text;
  const OptionRow* best = nullptr;
  // Starting at 4 with a strict comparison allows suggestions at distance 3 or less. On a tie the
  // option earlier in the table stays.
  std::size_t bestDistance = 4;
  for (const auto& option : kCommandOptions) {
    std::size_t distance = editDistance(written, option.longName());
    if (distance < bestDistance) best = &option, bestDistance = distance;
  }
  if (!best) return UsageError("Unknown option '" + shown(written) + "'");
  return UsageError("Unknown option '" + shown(written) + "'. Did you mean '" + best->longName() + "'?");
}

// Expects at least one word. Two words a and b give "2 unexpected arguments: 'a', 'b'".
UsageError unexpectedWords(const std::vector<std::string>& words) {
  if (words.size() == 1) return UsageError("Unexpected argument '" + shown(words[0]) + "'");
  std::string joined;
  for (const auto& word : words) joined += (joined.empty() ? "'" : ", '") + shown(word) + "'";
  return UsageError(std::to_string(words.size()) + " unexpected arguments: " + joined);
}

std::string hintFor(const OptionRow& option) { return option.label() + "  " + option.help; }

// What the left-to-right scan takes, by option index, and what it sets aside.
struct Scan {
  std::array<std::optional<std::string>, kCommandOptions.size()> values;
  std::array<bool, kCommandOptions.size()> flags{};
  // These point into the token vector given to scan, which must outlive this struct and must not
  // grow or be reordered meanwhile.
  std::vector<const Token*> setAside;
};

// Unknown options and stray words are not errors here, so that the caller can look for a help
// request among them first. A repeated option overwrites the earlier value, so the last one
// counts.
Scan scan(const std::vector<Token>& tokens) {
  Scan result;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    auto option = std::find_if(kCommandOptions.begin(), kCommandOptions.end(),
                               [&](const OptionRow& o) { return token.kind == TokenClass::longOption && token.name == o.name; });
    if (option == kCommandOptions.end()) {
      result.setAside.push_back(&token);
      continue;
    }
    const auto index = static_cast<std::size_t>(option - kCommandOptions.begin());
    if (!option->valueName) {
      if (token.attached) {
        throw UsageError("The option '" + option->longName() + "' does not take any value, but '" + shown(*token.attached) +
                         "' was specified.");
      }
      result.flags[index] = true;
    } else if (token.attached) {
      result.values[index] = *token.attached;
    } else if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenClass::plainWord) {
      // Advancing i consumes the value, so it is not set aside as a stray word. A value that
      // starts with a dash has to be attached, as in "--img=-a.png", since the separate form
      // accepts only a plainWord.
      result.values[index] = tokens[++i].text;
    } else {
      throw UsageError("Missing value for '" + option->label() + "'", hintFor(*option));
    }
  }
  return result;
}

// Searches what scan set aside, so it finds a name only if kCommandOptions has no row for it.
// singleDashHelp also accepts help's short label.
bool anySetAside(const Scan& scanned, std::initializer_list<const char*> names, bool singleDashHelp) {
  return std::any_of(scanned.setAside.begin(), scanned.setAside.end(), [&](const Token* token) {
    if (singleDashHelp && token->kind == TokenClass::singleDashOption && token->text == optionRow(Option::help).shortLabel()) {
      return true;
    }
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return isLong(*token, name); });
  });
}

}  // namespace

std::variant<Lexiren, BuiltInOutput> parseCommandLine(const std::vector<std::string>& arguments,
                                                      AccessCode expected, const Environment& environment) {
  // Tested on the raw first argument, since classify would make it an invalid token and a
  // different message would result.
  if (!arguments.empty() && arguments[0] == "---completion") {
    throw UsageError("Internal error. Invalid state while parsing command-line arguments.");
  }
  std::vector<Token> tokens = classifyAll(arguments);
  // The tokens hold copies of the access code; they are wiped on every way out.
  struct WipeTokens {
    // A reference, so the vector itself is wiped. The guard is declared after tokens and therefore
    // destroyed before them, while the strings still exist.
    std::vector<Token>& tokens;
    ~WipeTokens() {
      for (Token& token : tokens) {
        host::wipe(token.text);
        host::wipe(token.name);
        if (token.attached) host::wipe(*token.attached);
      }
    }
  } wipeOnReturn{tokens};
  // From here on no token is invalid, so the later steps handle only the other four classes.
  for (const auto& token : tokens) {
    if (token.kind == TokenClass::invalid) throw UsageError("Invalid option: " + shown(token.text));
  }
  if (auto completion = completionRequest(tokens, environment)) return *completion;

  // Errors thrown by scan come before help: "--help --img" reports the missing value and shows no
  // help screen.
  Scan scanned = scan(tokens);
  const bool wantsHelp = anySetAside(scanned, {optionRow(Option::help).name, "help-hidden"}, true);
  const bool wantsDump = anySetAside(scanned, {"experimental-dump-help"}, false);
  // The same index is used for the scanned values and for kOptions, so the enumerator's number
  // must match the row's position in both tables.
  constexpr auto kCode = static_cast<std::size_t>(Option::code);
  // Help and the dump win over a missing code, and below also over unknown options and stray
  // words. Help is tested before the dump.
  if (!scanned.values[kCode]) {
    if (wantsHelp) return BuiltInOutput{helpScreen(environment.terminalWidth)};
    if (wantsDump) return BuiltInOutput{dumpHelp()};
    if (arguments.empty()) throw EmptyArgumentsError();
    throw UsageError("Missing expected argument '--code <code>'", hintFor(kOptions[kCode]));
  }
  if (wantsHelp) return BuiltInOutput{helpScreen(environment.terminalWidth)};
  if (wantsDump) return BuiltInOutput{dumpHelp()};

  std::vector<std::string> words;
  for (const Token* token : scanned.setAside) {
    // An unknown option is thrown at once while words are only collected, so it is reported even
    // when stray words precede it. The "--" token matches neither test and is dropped.
    if (token->kind == TokenClass::longOption || token->kind == TokenClass::singleDashOption) throw unknownOption(*token);
    if (token->kind == TokenClass::plainWord) words.push_back(token->text);
  }
  if (!words.empty()) throw unexpectedWords(words);

  // Returns a copy. The code is therefore read straight from scanned.values below, which avoids
  // one more temporary holding it.
  auto value = [&](Option option) { return scanned.values[static_cast<std::size_t>(option)]; };
  auto flag = [&](Option option) { return scanned.flags[static_cast<std::size_t>(option)]; };
  Lexiren command{.img = value(Option::img),
                  .output = value(Option::output),
                  .imgDir = value(Option::imgDir),
                  .outputDir = value(Option::outputDir),
                  .merge = flag(Option::merge),
                  .debug = flag(Option::debug),
                  .code = *scanned.values[kCode],
                  .magicString = std::move(expected)};
  // Has to follow the construction of command, which copies the code from here.
  host::wipe(*scanned.values[kCode]);
  return command;
}

}  // namespace lexiren
