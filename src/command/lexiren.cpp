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

// In a multi-user installation the program is setgid to a group that alone
// may read the access code, the wrong-code records and the models. Once the
// code is checked and the models are open, that group goes for good, before
// any path from the arguments is touched: files are then read and written as
// the user who ran the tool. Until then nothing but the installation's own
// files is opened: the command line is only parsed. A run that ends before
// (refused, or help) gives the group up as it ends.
class InstallationGroup {
 public:
  InstallationGroup() = default;
  InstallationGroup(const InstallationGroup&) = delete;
  InstallationGroup& operator=(const InstallationGroup&) = delete;
  ~InstallationGroup() {
    try {
      leave();
    } catch (const host::SystemError&) {
      // The run is over; nothing more is opened.
    }
  }
  void leave() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) throw host::SystemError("Cannot read the process's groups");
    if (effective == real && saved == real) return;
    if (::setresgid(real, real, real) != 0) {
      throw host::SystemError(std::string("Cannot give up the installation's group: ") + std::strerror(errno));
    }
  }
};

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
  if (!img && !imgDir) throw UsageError("Either --img or --img-dir must be provided");
  const auto recognizer = makeRecognizer();
  if (img) {
    processSingleImage(*recognizer, out, *img, output);
  } else {
    processBatchImages(*recognizer, out, *imgDir, outputDir, terminal);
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
  InstallationGroup group;
  try {
    AccessCode expected = loadInstalledAccessCode();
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
    // Made (its model files opened) once the code is checked; then the group goes.
    const auto makeRecognizer = [&group] {
      auto recognizer =
          std::make_unique<NetworkRecognizer>(host::executableDirectory().parent_path() / "share/lexiren/models");
      group.leave();
      return recognizer;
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
