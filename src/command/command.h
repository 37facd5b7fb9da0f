// The command front end: the lexiren command record, its access code, the
// command line, the built-in outputs and the one place failures are reported.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "command/wrong_codes.h"
#include "jobs/jobs.h"

namespace lexiren {

// A problem with the arguments or the two refusals of run: exit status 64.
class UsageError : public std::exception {
 public:
  explicit UsageError(std::string message, std::optional<std::string> hint = std::nullopt)
      : message_(std::move(message)), hint_(std::move(hint)) {}
  const std::string& message() const { return message_; }
  const std::optional<std::string>& hint() const { return hint_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::optional<std::string> hint_;
};

// No arguments at all: reported with the whole help screen.
class EmptyArgumentsError : public UsageError {
 public:
  EmptyArgumentsError() : UsageError("Missing expected argument '--code <code>'") {}
};

// The installation's expected access code, read from its settings file,
// and the user's record of wrong codes (wrong_codes.h). A file that is
// missing or malformed, or a record that cannot be kept, leaves the code
// unusable, which refuses every run but leaves help and the other built-in
// outputs working.
class AccessCode {
 public:
  static AccessCode load(const std::filesystem::path& settingsFile, const std::filesystem::path& wrongCodesFolder);
  static AccessCode unusable(std::string reason);
  // Throws the settings problem or the user's lock-out (exit status 1), or
  // "Invalid security code". A wrong code is answered as soon as a right
  // one: what slows guessing is the record, which counts the attempt before
  // the comparison. The comparison takes the same time wherever the texts
  // differ; afterwards both codes are wiped from memory.
  void verify(std::string& typed);

 private:
  AccessCode() = default;
  std::string code_;
  std::string problem_;
  std::optional<WrongCodes> wrongCodes_;
};

using RecognizerFactory = std::function<std::unique_ptr<TextRecognizer>()>;

// Standard error, when it is a terminal, and its width now.
struct Terminal {
  std::ostream* err = nullptr;
  std::function<int()> width;
};

// The command record: the options in declaration order, then the expected code.
struct Lexiren {
  std::optional<std::string> img;
  std::optional<std::string> output;
  std::optional<std::string> imgDir;
  std::optional<std::string> outputDir;
  bool merge = false;
  bool debug = false;
  std::string code;
  AccessCode magicString;

  // Checks the access code (wiping it), then makes the recogniser and runs
  // exactly one job: a refused run loads no model. A batch shows its
  // progress on the terminal, when standard error is one.
  void run(const RecognizerFactory& makeRecognizer, std::ostream& out, Terminal terminal = {});
  void processSingleImage(TextRecognizer& recognizer, std::ostream& out, const std::string& image,
                          const std::optional<std::string>& outputDir) const;
  void processBatchImages(TextRecognizer& recognizer, std::ostream& out, const std::string& imageDir,
                          const std::optional<std::string>& outputDir, Terminal terminal = {}) const;
};

// What the outside world tells the command line: where the help screen wraps
// and which shell completion is for.
struct Environment {
  int terminalWidth = 80;
  int errorTerminalWidth = 0;  // standard error's, when it is a terminal; else 0
  std::optional<std::string> shell;  // the SHELL variable
};

// Text to print on standard output (followed by one line feed), exit 0.
struct BuiltInOutput {
  std::string text;
};

// Reads the arguments (without the program name) into a command value, or
// into a built-in output; throws UsageError.
std::variant<Lexiren, BuiltInOutput> parseCommandLine(const std::vector<std::string>& arguments,
                                                      AccessCode expected, const Environment& environment);

// The help screen laid out for a terminal width, ending in a line feed.
std::string helpScreen(int width);
std::string usageLine();
std::string dumpHelp();
// The manual page lexiren(1), in roff, from the same option table as the help.
std::string manPage(const std::string& version, const std::string& date);
// A completion script for zsh, bash or fish; none for other names.
std::optional<std::string> completionScript(const std::string& shell);

// Writes the report of the current exception to err and returns the exit status.
int reportFailure(std::exception_ptr failure, std::ostream& err, const Environment& environment);

// The whole program: arguments to exit status. The arguments are wiped once
// read, since one of them is the access code.
// errTerminalWidth: err's width now when it is a terminal, else 0.
int runLexiren(std::vector<std::string> arguments, std::ostream& out, std::ostream& err,
               const std::function<int()>& errTerminalWidth = {});

}  // namespace lexiren
