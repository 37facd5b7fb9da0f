// How long the access code stays readable in /proc/PID/cmdline after exec,
// as an unprivileged local user scanning /proc would see it. Each run starts
// a command with a right code and an image that does not exist (so it ends
// at once, after the check), and reads its command line as fast as it can
// until the code is gone; the time of the last read that still showed it is
// the exposure. Commands take turns, so a busy machine weighs on both alike.
//
//   code_exposure [--runs N] [--load N] CODE COMMAND...
//
// e.g. code_exposure 123456 build/bin/lexiren build/libexec/lexiren
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void pinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Microseconds from exec to the last read that showed the code; -1 when no
// read caught it.
double exposure(const std::string& command, const std::string& code) {
  std::string codeArgument = code;
  std::vector<char*> argv = {const_cast<char*>(command.c_str()), const_cast<char*>("--code"), codeArgument.data(),
                             const_cast<char*>("--img"), const_cast<char*>("/nonexistent/none.png"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The command runs on one processor and the reader on another, as an
  // unrelated process would: a parent reading on the processor its child
  // was made on keeps the child waiting for it.
  pinTo(0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(command.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  pinTo(1);
  const auto start = Clock::now();  // posix_spawn returns once the exec is done
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  double last = -1;
  char buffer[4096];
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) break;
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0) {
      // A process shows no arguments while its exec is under way, and none
      // once it has ended.
      siginfo_t state{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid == pid) break;
      continue;
    }
    const auto now = Clock::now();
    if (std::string_view(buffer, static_cast<std::size_t>(length)).find(code) == std::string_view::npos) break;
    last = std::chrono::duration<double, std::micro>(now - start).count();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return last;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  int load = 0;
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--load") == 0) load = std::atoi(argv[i + 1]);
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: code_exposure [--runs N] [--load N] CODE COMMAND...\n");
    return 64;
  }
  const std::string code = argv[i];
  const std::vector<std::string> commands(argv + i + 1, argv + argc);
  // Busy processes of their own, so that the commands compete for the cores.
  std::vector<pid_t> busy;
  for (int b = 0; b < load; ++b) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) {
        asm volatile("" ::: "memory");
      }
    }
    busy.push_back(child);
  }
  std::vector<std::vector<double>> seen(commands.size());
  std::vector<int> caught(commands.size());
  for (int run = 0; run < runs; ++run) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const double micros = exposure(commands[c], code);
      seen[c].push_back(std::max(micros, 0.0));
      caught[c] += micros >= 0;
    }
  }
  for (pid_t child : busy) ::kill(child, SIGKILL);
  for (pid_t child : busy) ::waitpid(child, nullptr, 0);
  std::printf("%-40s %8s %10s %10s %10s\n", "command", "caught", "median ms", "p90 ms", "max ms");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::printf("%-40s %4d/%-3d %10.3f %10.3f %10.3f\n", commands[c].c_str(), caught[c], runs,
                percentile(seen[c], 0.5) / 1000, percentile(seen[c], 0.9) / 1000, percentile(seen[c], 1.0) / 1000);
  }
  std::printf("cores %u, load %d busy processes, %d runs each\n", std::thread::hardware_concurrency(), load, runs);
}
