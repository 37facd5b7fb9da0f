#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace lexiren::host {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw SystemError(what + " '" + path + "': " + std::strerror(error));
}

// Owns a file descriptor; closing twice is harmless.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file beside the target, created exclusively so that nothing
// else is overwritten; the mode follows the umask like any new file.
std::pair<std::string, int> createTemporaryBeside(const std::string& path) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  std::string stem = directoryOf(path) + "/." + lastPathComponent(path) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << stem << std::hex << random();
    int fd = ::open(name.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {name.str(), fd};
    if (errno != EEXIST) fail("Cannot write", path, errno);
  }
  fail("Cannot write", path, EEXIST);
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void createDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw SystemError("Cannot create the directory '" + path + "': " + error.message());
}

std::optional<std::vector<std::string>> enumerateDirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  std::vector<std::string> entries;
  const fs::path base(directory);
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(it->path().lexically_relative(base).string());
  }
  return entries;
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
  auto [temporary, raw] = createTemporaryBeside(path);
  FileDescriptor fd(raw);
  try {
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) fail("Cannot write", path, errno);
    if (fd.close() != 0) fail("Cannot write", path, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Cannot write", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void writeFile(const std::string& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("Cannot write", path, errno);
  writeAll(fd.get(), bytes, path);
  if (fd.close() != 0) fail("Cannot write", path, errno);
}

std::string readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot read", path, errno);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", path, errno);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace lexiren::host
