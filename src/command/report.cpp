/*
 * Turns a caught exception into an error text on the given stream and the exit status to end with:
 * 64 for faulty arguments, 1 for other failures.
 */
#include <ostream>

#include "command/command.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

// A library's message as one line: some end in a line feed or hold several.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Line breaks inside the text become spaces: "a\nb\n" gives "a b".
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int reportFailure(std::exception_ptr failure, std::ostream& err, const Environment& environment) {
  try {
    // Rethrowing lets the handlers pick by type. They are tried from top to bottom, so
    // std::exception must stay below the named types. The pointer must not be null.
    std::rethrow_exception(failure);
  } catch (const EmptyArgumentsError& error) {
    err << "Error: " << error.message() << "\n\n" << helpScreen(environment.terminalWidth) << '\n';
    return 64;
  } catch (const UsageError& error) {
    if (error.hint()) err << "Help:  " << *error.hint() << '\n';
    err << "Error: " << error.message() << '\n'
        << "Usage: " << usageLine() << '\n'
        << "  See 'lexiren --help' for more information.\n";
    return 64;
  } catch (const OCRError& error) {
    err << "Error: " << error.describe() << '\n';
    return 1;
  } catch (const std::exception& error) {
    err << "Error: " << oneLine(error.what()) << '\n';
    return 1;
  } catch (...) {
    err << "Error: unknown failure\n";
    return 1;
  }
}

}  // namespace lexiren
