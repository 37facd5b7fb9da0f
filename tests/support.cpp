/*
 * Runs programs as child processes for tests, collects their output and exit status, and builds
 * the images, files and throwaway installations they work on. Running through a pipe and running
 * through a pseudo-terminal both end in spawnAndCollect, which differs for the two only in the
 * descriptors it is handed. InstalledTest keeps one Shared object per suite, created before the
 * first test and deleted after the last, and its accessors are valid only between those two calls.
 * Its runs pass through Installation::run to runProgram, which renderText also uses to call
 * ImageMagick.
 */
#include "support.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lexiren::testing {

const std::vector<std::string> kPageLines = {"今天天气很好我们去公园", "繁體中文測試資料", "Hello World 2026"};

TempDir::TempDir() {
  std::random_device entropy;
  // create_directory returns false when the name is already taken, so the loop draws another one;
  // other failures throw.
  for (;;) {
    std::ostringstream name;
    name << "lexiren-test-" << std::hex << entropy() << entropy();
    path_ = fs::temp_directory_path() / name.str();
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing. Owner rights come back first
  // because a test may have made the directory read-only, which would stop its entries from being
  // removed.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

namespace {

// Runs the program with standard output on outWrite (read back from
// outRead) and standard error on a pipe.
RunResult spawnAndCollect(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::map<std::string, std::string>& environment, int outRead, int outWrite) {
  int errPipe[2];
  if (::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  int outPipe[2] = {outRead, outWrite};
  // Sanitizer settings pass through so that the test build's binary behaves.
  std::map<std::string, std::string> env = environment;
  // An entry given by the caller wins over the inherited one. Other variables of the test process
  // do not reach the child.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "HOME"}) {
    if (const char* value = std::getenv(name); value && !env.count(name)) env[name] = value;
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // These arrays point into the strings of envStrings and argCopy, so they are filled only once
  // those vectors are complete: a later push_back could move the strings. Both arrays must end in
  // a null pointer.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  // The child performs these actions in the order they are added. The write ends must be
  // duplicated onto 1 and 2 before the originals are closed, and the directory changes last.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, outPipe[1]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);

  RunResult result;
  // Read both pipes together so that neither fills up and blocks the child.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // A stream ends only when no process holds its write end any more, which is why the parent
  // closed its own copies before reading. A grandchild that keeps the output open prolongs this
  // loop.
  while (open > 0) {
    ::poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // A finished stream may report POLLHUP without POLLIN, and reading it then yields the end.
      // Slots set to -1 are ignored by poll.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      // Zero means the end of a pipe. A pseudo-terminal's master reports a closed slave as a read
      // error on Linux, so a negative count also ends the stream.
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do: signal 11 gives 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                     const std::map<std::string, std::string>& environment) {
  int outPipe[2];
  if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  return spawnAndCollect(argv, cwd, environment, outPipe[0], outPipe[1]);
}

// Only standard output is the terminal; standard error stays a pipe and input is /dev/null. The
// size is set before the child starts, so its first query already sees the width.
RunResult runInTerminal(const std::vector<std::string>& argv, const fs::path& cwd, int columns) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 50;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);  // no "\n" to "\r\n" translation
  ::tcsetattr(slave, TCSANOW, &raw);
  return spawnAndCollect(argv, cwd, {}, master, slave);
}

std::string encodedImage(const std::string& extension, const cv::Mat& image, const std::vector<int>& parameters) {
  std::vector<uchar> bytes;
  // A failed encoding marks the test as failed but does not stop it.
  EXPECT_TRUE(cv::imencode(extension, image, bytes, parameters)) << extension;
  return {bytes.begin(), bytes.end()};
}

// Walks the header segments from offset 2, behind the start marker, to the first baseline or
// progressive frame header. Height comes before width there, each as two bytes with the high one
// first.
std::string jpegDeclaring(std::string jpeg, unsigned width, unsigned height, std::size_t keep) {
  auto put16 = [&jpeg](std::size_t at, unsigned value) {
    jpeg[at] = static_cast<char>(value >> 8);
    jpeg[at + 1] = static_cast<char>(value);
  };
  for (std::size_t at = 2; at + 4 < jpeg.size();) {
    const int marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) {
      put16(at + 5, height);
      put16(at + 7, width);
      break;
    }
    // The stored length counts its own two bytes but not the marker's. A segment of length 16 at
    // offset 2 therefore leads to 2 + 2 + 16 = 20.
    at += 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]));
  }
  return jpeg.substr(0, keep);
}

std::string golden(const std::string& name) { return readBytes(fs::path(LEXIREN_TEST_SOURCE_DIR) / "golden" / name); }

void renderText(const fs::path& target, const Rendering& r) {
  // The extra half line leaves room below the last baseline: three lines of 70 need 210 + 35 = 245
  // pixels.
  const int height = r.height > 0 ? r.height : r.lineHeight * static_cast<int>(r.lines.size()) + r.lineHeight / 2;
  std::vector<std::string> argv = {"/usr/bin/convert", "-size", std::to_string(r.width) + "x" + std::to_string(height),
                                   "xc:white", "-font", r.font, "-pointsize", std::to_string(r.pointSize),
                                   "-fill", "black"};
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const int baseline = r.lineHeight * static_cast<int>(i + 1);
    argv.insert(argv.end(), {"-annotate", "+30+" + std::to_string(baseline), r.lines[i]});
  }
  for (const auto& word : r.placed) {
    argv.insert(argv.end(), {"-annotate", "+" + std::to_string(word.x) + "+" + std::to_string(word.baseline), word.text});
  }
  // ImageMagick applies its arguments in order, so rotation and noise come after the text they are
  // to affect. Rotating enlarges the canvas, and the corners are filled with white.
  if (r.rotation != 0) argv.insert(argv.end(), {"-background", "white", "-rotate", std::to_string(r.rotation)});
  if (r.noise) argv.insert(argv.end(), {"-attenuate", "0.3", "+noise", "Gaussian", "-quality", "70"});
  argv.push_back(target.string());
  RunResult result = runProgram(argv, fs::current_path());
  if (result.status != 0) throw std::runtime_error("convert failed: " + result.err);
}

Installation::Installation(const fs::path& root, std::optional<std::string> code) : root_(root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "libexec");
  fs::create_directories(wrongCodesFolder());
  fs::permissions(wrongCodesFolder(), fs::perms::owner_all);
  fs::create_directories(root / "etc/lexiren");
  fs::create_directories(root / "share/lexiren");
  binary_ = root / "bin/lexiren";
  // A copy, not a link: the binary finds its installation through its own path.
  fs::copy_file(LEXIREN_BINARY, binary_, fs::copy_options::overwrite_existing);
  fs::copy_file(LEXIREN_PROGRAM, program(), fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(LEXIREN_BINARY).parent_path() / "lexiren-shard", root / "bin/lexiren-shard",
                fs::copy_options::overwrite_existing);
  // The models are linked, not copied, so a test that writes below this folder changes the ones
  // all installations share.
  fs::create_directory_symlink(LEXIREN_MODELS_DIR, root / "share/lexiren/models");
  // Without a code no file is written, which gives tests an installation that has none.
  if (code) {
    writeBytes(accessCodeFile(), *code);
    fs::permissions(accessCodeFile(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

RunResult Installation::runInTerminal(const std::vector<std::string>& arguments, const fs::path& cwd,
                                      int columns) const {
  std::vector<std::string> argv = {binary_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::runInTerminal(argv, cwd, columns);
}

RunResult Installation::run(const std::vector<std::string>& arguments, const fs::path& cwd,
                            const std::map<std::string, std::string>& environment) const {
  std::vector<std::string> argv = {binary_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, cwd, environment);
}

// Members are built in this order, and the other two need root. Here fixtures is just a path;
// SetUpTestSuite creates the folder.
struct InstalledTest::Shared {
  TempDir root;
  fs::path fixtures = root / "fixtures";
  Installation installation{root / "prefix"};
};
InstalledTest::Shared* InstalledTest::shared_ = nullptr;

void InstalledTest::SetUpTestSuite() {
  shared_ = new Shared;
  fs::create_directory(shared_->fixtures);
}

void InstalledTest::TearDownTestSuite() {
  delete shared_;
  shared_ = nullptr;
}

const fs::path& InstalledTest::fixtures() { return shared_->fixtures; }
const Installation& InstalledTest::installation() { return shared_->installation; }

RunResult InstalledTest::run(std::vector<std::string> arguments) const {
  // Matches the default code of Installation, with which Shared is built.
  arguments.insert(arguments.begin(), {"--code", "123456"});
  return runPlain(arguments);
}

RunResult InstalledTest::runPlain(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment) const {
  return shared_->installation.run(arguments, work_.path(), environment);
}

// The layout is eight bytes of signature, the program's length in eight bytes with the lowest
// first, the program, zeros up to a multiple of 64, then the weights in the machine's own float
// format. A program of 100 bytes ends at 116, so the weights start at 128; one of 48 ends at 64
// and gets no padding.
std::string lexnetFile(const std::string& program, const std::vector<float>& weights) {
  std::string file = "LEXNET1\n";
  for (int i = 0; i < 8; ++i) file += static_cast<char>((std::uint64_t{program.size()} >> (8 * i)) & 0xff);
  file += program;
  file.resize((file.size() + 63) / 64 * 64, '\0');
  file.append(reinterpret_cast<const char*>(weights.data()), weights.size() * sizeof(float));
  return file;
}

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> listFiles(const fs::path& root) {
  std::vector<std::string> files;
  // The iterator does not descend into linked directories, so an installation's models are not
  // listed. Its order is unspecified, hence the sort.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace lexiren::testing
