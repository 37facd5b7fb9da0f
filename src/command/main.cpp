#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <streambuf>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "command/command.h"
#include "host/host.h"
#include "recognition/image.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// The tool reads only SHELL (for completion scripts). Everything else goes
// before any library initialises itself: an executable's preinit functions
// run before the constructors of the libraries it loads, so that neither
// OpenCV (tracing, codec limits) nor its threading and BLAS libraries take
// settings from the caller's environment.
// The C library takes its environment from this array after the preinit
// functions have run, so the array is edited in place.
//
// OpenMP's threads are told to sleep while they wait, in place of spinning:
// libgomp reads this once, in its constructor, so it must be set here. On a
// busy machine a spinning thread burns the core its partner needs (measured:
// four runs at once took 235-330 ms an image, against 33 ms when passive).
// An environment with nothing to drop has no room for the setting; the
// program then starts again with one that has.
constexpr char kPassiveWaiting[] = "OMP_WAIT_POLICY=PASSIVE";

void setProcessEnvironment(int, char** argv, char** environment) {
  char** kept = environment;
  char* shell = nullptr;
  char** end = environment;
  for (; *end; ++end) {
    if (std::strncmp(*end, "SHELL=", 6) == 0) *kept++ = shell = *end;
  }
  if (kept == end) {
    char* fresh[] = {const_cast<char*>(kPassiveWaiting), shell, nullptr};
    ::execve("/proc/self/exe", argv, fresh);
    // Without /proc, the run goes on with libgomp's default waiting.
  } else {
    *kept++ = const_cast<char*>(kPassiveWaiting);
  }
  *kept = nullptr;
}

// The access code must come on the command line, where every local user can
// read it (ps, /proc/PID/cmdline), so it leaves there as early as anything
// can run: the argument area the kernel shows gets 'x' in its place, and the
// argument's pointer names a copy on the heap, which main reads and wipes.
// Before this, only the exec and the mapping of the libraries have run.
// Blotting out a word after "--code" that is no code is harmless.
template <typename Visit>
void forEachAccessCode(int argc, char** argv, Visit visit) {
  constexpr std::string_view kOption = "--code";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return;
    if (argument == kOption && i + 1 < argc) {
      ++i;
      visit(argv[i], 0);
    } else if (argument.substr(0, kOption.size() + 1) == "--code=") {
      visit(argv[i], kOption.size() + 1);
    }
  }
}

void hideAccessCode(int argc, char** argv) {
  forEachAccessCode(argc, argv, [](char*& argument, std::size_t start) {
    char* copy = ::strdup(argument);
    if (!copy) return;  // left to main, which blots it out itself
    std::memset(argument + start, 'x', std::strlen(argument + start));
    argument = copy;
  });
}

// Once the arguments are copied: the code's copies, or the originals if no
// copy could be made, become 'x'.
void blotOutAccessCode(int argc, char** argv) {
  forEachAccessCode(argc, argv, [](char*& argument, std::size_t start) {
    std::memset(argument + start, 'x', std::strlen(argument + start));
  });
}

void setUpProcess(int argc, char** argv, char** environment) {
  // No core dump of a process that holds the access code.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  hideAccessCode(argc, argv);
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
  // Every thread would otherwise reserve a malloc arena of its own (64 MiB
  // of address space each): under a memory limit (ulimit -v) that space,
  // not the pixels, decided whether a large image could be read.
  ::mallopt(M_ARENA_MAX, 2);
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
