#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <iostream>

#include <sys/ioctl.h>

#include "command/command.h"
#include "host/host.h"

namespace lexiren {

namespace {

Environment readEnvironment() {
  Environment environment;
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) {
    environment.terminalWidth = size.ws_col;
  }
  if (const char* shell = std::getenv("SHELL")) environment.shell = shell;
  return environment;
}

// Callers read the results from standard output; losing them is a failure.
void flushResults(std::ostream& out) {
  out.flush();
  if (!out) throw host::SystemError("Cannot write to standard output");
}

// In a multi-user installation the binary is setgid to a group that alone
// may read the access code. Once the code is read, that group goes for good,
// before any path from the arguments is touched: files are then read and
// written as the user who ran the tool.
void dropInstallationGroup() {
  gid_t real = 0, effective = 0, saved = 0;
  if (::getresgid(&real, &effective, &saved) != 0) throw host::SystemError("Cannot read the process's groups");
  if (effective == real && saved == real) return;
  if (::setresgid(real, real, real) != 0) {
    throw host::SystemError(std::string("Cannot give up the installation's group: ") + std::strerror(errno));
  }
}

AccessCode loadInstalledAccessCode() {
  try {
    const auto installation = host::executableDirectory().parent_path();
    return AccessCode::load(installation / "etc/lexiren/access-code", installation / "var/lib/lexiren/wrong-codes");
  } catch (const host::SystemError& error) {
    return AccessCode::unusable(error.what());
  }
}

}  // namespace

void Lexiren::run(const RecognizerFactory& makeRecognizer, std::ostream& out, Terminal terminal) {
  magicString.verify(code);
  if (img) {
    processSingleImage(*makeRecognizer(), out, *img, output);
  } else if (imgDir) {
    processBatchImages(*makeRecognizer(), out, *imgDir, outputDir, terminal);
  } else {
    throw UsageError("Either --img or --img-dir must be provided");
  }
}

void Lexiren::processSingleImage(TextRecognizer& recognizer, std::ostream& out, const std::string& image,
                                 const std::optional<std::string>& outputDirectory) const {
  JobContext context{recognizer, out, merge, debug};
  lexiren::processSingleImage(context, image, outputDirectory);
}

void Lexiren::processBatchImages(TextRecognizer& recognizer, std::ostream& out, const std::string& imageDir,
                                 const std::optional<std::string>& outputDirectory, Terminal terminal) const {
  JobContext context{recognizer, out, merge, debug, terminal.err, terminal.width};
  lexiren::processBatchImages(context, imageDir, outputDirectory);
}

int runLexiren(std::vector<std::string> arguments, std::ostream& out, std::ostream& err,
               const std::function<int()>& errTerminalWidth) {
  Environment environment = readEnvironment();
  environment.errorTerminalWidth = errTerminalWidth ? errTerminalWidth() : 0;
  try {
    AccessCode expected = loadInstalledAccessCode();
    dropInstallationGroup();
    auto parsed = [&] {
      struct WipeArguments {
        std::vector<std::string>& arguments;
        ~WipeArguments() {
          for (auto& argument : arguments) host::wipe(argument);
        }
      } wipeWhenParsed{arguments};
      return parseCommandLine(arguments, std::move(expected), environment);
    }();
    if (auto* builtIn = std::get_if<BuiltInOutput>(&parsed)) {
      out << builtIn->text << '\n';
      flushResults(out);
      return 0;
    }
    const auto makeRecognizer = [] {
      return std::make_unique<NetworkRecognizer>(host::executableDirectory().parent_path() / "share/lexiren/models");
    };
    const Terminal terminal{environment.errorTerminalWidth > 0 ? &err : nullptr, errTerminalWidth};
    std::get<Lexiren>(parsed).run(makeRecognizer, out, terminal);
    flushResults(out);
    return 0;
  } catch (...) {
    out.flush();
    return reportFailure(std::current_exception(), err, environment);
  }
}

}  // namespace lexiren
