#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <streambuf>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "command/code_arguments.h"
#include "command/command.h"
#include "host/host.h"
#include "recognition/image.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

namespace code_arguments = lexiren::code_arguments;

// The access code must come on the command line, where every local user can
// read it (ps, /proc/PID/cmdline). The command's first stage (bin/lexiren)
// blots it out there within a fraction of a millisecond of exec and hands it
// on in the environment; here each handed code takes the place of the
// argument blotted out. Run directly, the program blots the code out itself,
// as early as anything can run here: after the exec and the mapping of the
// libraries, before their constructors. Either way the argument's pointer
// then names a copy on the heap, which main reads and wipes, and the
// argument area the kernel shows holds 'x'.
// Blotting out a word after "--code" that is no code is harmless.
// Until the libraries' constructors have run, only the C library is used.

int countAccessCodes(int argc, char** argv) {
  int codes = 0;
  code_arguments::forEachAccessCode(argc, argv, [&codes](char*&, std::size_t) { ++codes; });
  return codes;
}

int countHandedCodes(char** environment) {
  int codes = 0;
  for (char** entry = environment; *entry; ++entry) codes += code_arguments::isHandedCode(*entry);
  return codes;
}

const char* handedCode(char** environment, int index) {
  for (char** entry = environment; *entry; ++entry) {
    if (code_arguments::isHandedCode(*entry) && index-- == 0) return *entry + code_arguments::kHandedCode.size();
  }
  return "";
}

// A new string of first's first count characters, then second's.
char* joined(const char* first, std::size_t count, const char* second) {
  const std::size_t rest = std::strlen(second);
  char* text = static_cast<char*>(std::malloc(count + rest + 1));
  if (!text) return nullptr;
  std::memcpy(text, first, count);
  std::memcpy(text + count, second, rest + 1);
  return text;
}

void blot(char* text) { std::memset(text, 'x', std::strlen(text)); }

void hideAccessCode(int argc, char** argv, char** environment) {
  // Only a full set of codes is the first stage's; anything else is ignored.
  const int codes = countAccessCodes(argc, argv);
  const bool takeHanded = codes > 0 && countHandedCodes(environment) == codes;
  int next = 0;
  code_arguments::forEachAccessCode(argc, argv, [&](char*& argument, std::size_t start) {
    char* copy = takeHanded ? joined(argument, start, handedCode(environment, next++)) : ::strdup(argument);
    blot(argument + start);
    if (copy) argument = copy;  // else left to main, which blots it out itself
  });
  for (char** entry = environment; *entry; ++entry) {
    if (code_arguments::isHandedCode(*entry)) blot(*entry + code_arguments::kHandedCode.size());
  }
}

// The tool reads only SHELL (for completion scripts). Everything else goes
// before any library initialises itself: an executable's preinit functions
// run before the constructors of the libraries it loads, so that neither
// OpenCV (tracing, codec limits) nor its threading and BLAS libraries take
// settings from the caller's environment.
// The C library takes its environment from this array after the preinit
// functions have run, so the array is edited in place.
//
// OpenMP's threads spin only briefly while they wait, then sleep: libgomp
// reads this once, in its constructor, so it must be set here. Its default
// spin (300,000 turns) burns, on a busy machine, the core a partner needs
// (four runs at once took 235-330 ms an image, against 33 ms sleeping at
// once). Sleeping at once costs a futex wake for every parallel region the
// detector runs: a third of the process's system time, and the woken
// thread starts late. With 1,000 turns, 10 forms took 1.00 s in place of
// 1.43 (2.14 in place of 2.55 with a busy process on every core), and
// less CPU; 10,000 read receipts on a busy machine slower than sleeping.
constexpr char kOpenMpWaiting[] = "GOMP_SPINCOUNT=1000";

// An environment with nothing to drop has no room for the setting; the
// program then starts again with one that has. The codes, which the
// arguments now name on the heap, go on in that environment as the first
// stage hands them, and the new arguments show them blotted out.
void startAgainWithOpenMpWaiting(int argc, char** argv, char* shell) {
  const int codes = countAccessCodes(argc, argv);
  char** environment = static_cast<char**>(std::calloc(static_cast<std::size_t>(codes) + 3, sizeof(char*)));
  char** arguments = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
  if (!environment || !arguments) return;
  std::memcpy(arguments, argv, static_cast<std::size_t>(argc) * sizeof(char*));
  int count = 0;
  environment[count++] = const_cast<char*>(kOpenMpWaiting);
  if (shell) environment[count++] = shell;
  bool complete = true;
  code_arguments::forEachAccessCode(argc, arguments, [&](char*& argument, std::size_t start) {
    char* entry = code_arguments::handedCodeEntry(argument + start);
    char* shown = joined(argument, start, argument + start);
    if (!entry || !shown) {
      complete = false;
      return;
    }
    blot(shown + start);
    environment[count++] = entry;
    argument = shown;
  });
  if (complete) ::execve("/proc/self/exe", arguments, environment);
  // Without /proc, the run goes on with libgomp's default waiting.
}

void setProcessEnvironment(int argc, char** argv, char** environment) {
  char** kept = environment;
  char* shell = nullptr;
  char** end = environment;
  for (; *end; ++end) {
    if (std::strncmp(*end, "SHELL=", 6) == 0) *kept++ = shell = *end;
  }
  if (kept == end) {
    startAgainWithOpenMpWaiting(argc, argv, shell);
  } else {
    *kept++ = const_cast<char*>(kOpenMpWaiting);
  }
  *kept = nullptr;
}

// Once the arguments are copied: the code's copies, or the originals if no
// copy could be made, become 'x'.
void blotOutAccessCode(int argc, char** argv) {
  code_arguments::forEachAccessCode(argc, argv, [](char*& argument, std::size_t start) { blot(argument + start); });
}

void setUpProcess(int argc, char** argv, char** environment) {
  // No core dump of a process that holds the access code.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  hideAccessCode(argc, argv, environment);
  setProcessEnvironment(argc, argv, environment);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kSetUpProcess)(int, char**, char**) = setUpProcess;

// An output stream onto a file descriptor.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  ~DescriptorBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    std::string_view rest = pending_;
    while (!rest.empty() && fd_ >= 0) {
      const ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    pending_.clear();
    return 0;
  }

 private:
  int fd_;
  std::string pending_;
};

// Codec libraries (libpng, OpenCV's decoders) print their own complaints on
// standard error, where lexiren's one report of a failure belongs. So for
// the whole run descriptor 2 points at /dev/null, set once before any thread
// starts, and the report goes to a copy of the original descriptor.
int keepStandardErrorForTheReport() {
  const int report = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);  // -1 when it was closed
  // Descriptor 2 is taken even when it was closed, so that no file lexiren
  // opens later can land there and receive a library's complaints.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0 && null != STDERR_FILENO) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  if (report < 0) return -1;
  // In a sanitizer build, its reports must still be seen.
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report)));
  return report;
}

// SIGTERM, SIGINT and SIGHUP end the process as they always did, but only
// once no file is half written: every thread blocks them (threads started
// later inherit the mask), and one thread waits for them, takes the atomic
// writes' lock whole, which waits for a write under way to be renamed or
// removed, and raises the signal again, unblocked, with its default action.
void endOnSignalsOnlyBetweenWrites() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction inherited {};
    // One ignored when the run started (nohup, a background job) stays so.
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) sigaddset(&ending, signal);
  }
  if (::pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) return;
  std::thread([ending] {
    int signal = 0;
    while (::sigwait(&ending, &signal) != 0) {
    }
    const std::unique_lock noMoreWrites(lexiren::host::atomicWrites());
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
  }).detach();
}

// Every thread that allocates reserves a malloc arena of its own, 64 MiB of
// address space each. Under a limit on address space (ulimit -v) that space,
// not the pixels, decided whether a large image could be read, so there the
// threads share two. Without one they keep their own: the readers waited on
// two shared arenas' locks for 14% of a batch's CPU.
void shareMallocArenasUnderAnAddressSpaceLimit() {
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 2);
}

// The width of the terminal at the descriptor, or 0 when it is none.
int terminalWidth(int descriptor) {
  winsize size{};
  if (descriptor < 0 || !::isatty(descriptor)) return 0;
  if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  blotOutAccessCode(argc, argv);
  shareMallocArenasUnderAnAddressSpaceLimit();
  // A closed pipe or a file size limit is a failed write to report, not a
  // signal that ends the run silently (and leaves a partial temporary).
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  endOnSignalsOnlyBetweenWrites();
  lexiren::setImageCodecSettings();
  // Errors reach the user once, as one report; OpenCV's own log would repeat them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // OpenCV's own worker threads gained nothing on these networks; the
  // recogniser decides itself where more than one thread pays.
  cv::setNumThreads(1);
  std::ios::sync_with_stdio(false);
  const int reportDescriptor = keepStandardErrorForTheReport();
  DescriptorBuffer reportBuffer(reportDescriptor);
  std::ostream report(&reportBuffer);
  // The terminal may be resized while a batch runs: asked again at each redraw.
  return lexiren::runLexiren(std::move(arguments), std::cout, report,
                             [reportDescriptor] { return terminalWidth(reportDescriptor); });
}
