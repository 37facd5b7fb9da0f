// The lexiren command's first stage. The access code comes on the command
// line, where every local user can read it (ps, /proc/PID/cmdline), and the
// program proper loads dozens of libraries before any of its own code runs.
// This stage links nothing but the C library, so it runs within a fraction
// of a millisecond of exec: it blots each code out of its arguments, hands
// the codes on in its environment, which only the same user (or root) may
// read, and replaces itself with the program. The process, its arguments
// and its exit status stay the caller's.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "command/code_arguments.h"

namespace {

namespace code_arguments = lexiren::code_arguments;

void say(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

[[noreturn]] void fail(const char* what, const char* path, int error) {
  say("Error: ");
  say(what);
  if (path) {
    say(" \"");
    say(path);
    say("\"");
  }
  say(": ");
  say(std::strerror(error));
  say("\n");
  std::_Exit(1);
}

// The program beside this stage: PREFIX/libexec/lexiren for PREFIX/bin/lexiren.
void locateProgram(char (&path)[PATH_MAX]) {
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) fail("Cannot locate the lexiren executable", "/proc/self/exe", errno);
  path[length] = '\0';
  for (int level = 0; level < 2; ++level) {
    char* slash = std::strrchr(path, '/');
    if (!slash) fail("Cannot locate the lexiren program beside", path, ENOENT);
    *slash = '\0';
  }
  const std::size_t prefix = std::strlen(path);
  if (prefix + 1 + code_arguments::kProgram.size() + 1 > sizeof path) fail("Cannot start the lexiren program below", path, ENAMETOOLONG);
  path[prefix] = '/';
  std::memcpy(path + prefix + 1, code_arguments::kProgram.data(), code_arguments::kProgram.size());
  path[prefix + 1 + code_arguments::kProgram.size()] = '\0';
}

}  // namespace

int main(int argc, char** argv, char** environment) {
  // No core dump of a process that holds the access code.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Then the codes, as early as anything can run: each is copied into an
  // environment entry and blotted out of the arguments with 'x'.
  int codes = 0;
  code_arguments::forEachAccessCode(argc, argv, [&codes](char*&, std::size_t) { ++codes; });
  char** handed = static_cast<char**>(std::calloc(static_cast<std::size_t>(codes) + 1, sizeof(char*)));
  int next = 0;
  code_arguments::forEachAccessCode(argc, argv, [&](char*& argument, std::size_t start) {
    char* entry = handed ? code_arguments::handedCodeEntry(argument + start) : nullptr;
    if (entry) handed[next++] = entry;
    std::memset(argument + start, 'x', std::strlen(argument + start));
  });
  // Without memory for every code the program gets none, and refuses the
  // blotted-out one as a wrong code.
  if (next != codes) next = 0;

  // The caller's environment (the program keeps only what it reads), less
  // any entry that claims to hand on a code, then the codes.
  std::size_t inherited = 0;
  while (environment[inherited]) ++inherited;
  char** passed = static_cast<char**>(std::calloc(inherited + static_cast<std::size_t>(next) + 1, sizeof(char*)));
  if (!passed) fail("Cannot start the lexiren program", nullptr, ENOMEM);
  std::size_t count = 0;
  for (std::size_t i = 0; i < inherited; ++i) {
    if (!code_arguments::isHandedCode(environment[i])) passed[count++] = environment[i];
  }
  for (int i = 0; i < next; ++i) passed[count++] = handed[i];
  passed[count] = nullptr;

  static char program[PATH_MAX];
  locateProgram(program);
  ::execve(program, argv, passed);
  const int error = errno;
  for (int i = 0; i < next; ++i) std::memset(handed[i], 0, std::strlen(handed[i]));
  fail("Cannot start the lexiren program", program, error);
}
