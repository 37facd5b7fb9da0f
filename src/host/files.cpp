/*
 * File access for the rest of the program, with failures thrown as SystemError naming the path.
 * Writes go to a temporary file in the target's folder that is flushed and then renamed over the
 * name, so a reader sees the old content or the new. Folder holds a directory open and InputFile a
 * regular file, so later work refers to the object that was opened and not to whatever its path
 * has come to mean. Atomic writes share one process-wide mutex, which lets them run together but
 * lets an exclusive holder keep them out.
 */
#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string.h>
#include <random>
#include <system_error>

namespace lexiren::host {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw SystemError(what + " " + quotedForReport(path) + ": " + std::strerror(error));
}

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  throw SystemError(what + " " + quotedForReport(path) + ": " + reason);
}

// Owns a file descriptor; closing twice is harmless.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  // Hands back the result of the real close, since some write errors show up only there; a later
  // call returns 0.
  int close() {
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Owns an open directory stream.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream_(stream) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (stream_) ::closedir(stream_);
  }
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

// write() may take only part of the bytes, so the view is moved on by what was taken: if 4 of 10
// go out, the next call offers the other 6. A signal before anything was written leads to another
// try.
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

// "out/photo.jpg" gives "out", "/photo.jpg" gives "/", and a bare "photo.jpg" gives ".", so the
// result can be opened as a folder in each case.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string randomLetters(std::mt19937_64& random, int count) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The distribution includes both ends. The array has 62 characters and a terminating zero, so
  // its size is 63 and the last index to pick is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string letters;
  for (int i = 0; i < count; ++i) letters += kAlphabet[pick(random)];
  return letters;
}

// A temporary file in the target's folder, created exclusively so that
// nothing else is overwritten; the mode follows the umask like any new file.
std::pair<std::string, int> createTemporaryIn(int folder, const std::string& shownPath) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTemporaryPrefix);
    name.append(randomLetters(random, 6)).append(kTemporarySuffix);
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return {name, fd};
    // Only a name already taken is worth another try; any other error would come back with the
    // next name too. The returned descriptor is the caller's to close.
    if (errno != EEXIST) fail("Cannot write", shownPath, errno);
  }
  fail("Cannot write", shownPath, EEXIST);
}

// The temporary's permissions, before it replaces the name: those of the
// regular file it replaces, else those it was made with; within `most`.
void givePermissions(int folder, const std::string& name, int temporary, unsigned most, const std::string& shownPath) {
  // info ends up describing the regular file being replaced, or the temporary when there is none
  // or the name is a link or folder. The result is then cut down by `most`: replacing a 0644 file
  // with a limit of 0600 gives 0600.
  struct stat info {};
  const bool replacesFile = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
  if (!replacesFile && ::fstat(temporary, &info) != 0) fail("Cannot write", shownPath, errno);
  if (::fchmod(temporary, static_cast<mode_t>(info.st_mode & 0777 & most)) != 0) fail("Cannot write", shownPath, errno);
}

// The bytes into a temporary in the folder, flushed, then renamed over the name.
void writeAtomicallyIn(int folder, const std::string& name, std::string_view bytes, const std::string& shownPath,
                       unsigned most) {
  // Shared, so writes do not hold each other up; whoever takes atomicWrites() exclusively waits
  // for the running ones and holds back new ones.
  const std::shared_lock writing(atomicWrites());
  auto [temporary, raw] = createTemporaryIn(folder, shownPath);
  FileDescriptor fd(raw);
  try {
    // Set while the file is still empty, so that the content is never there under wider
    // permissions than the final ones.
    givePermissions(folder, name, fd.get(), most, shownPath);
    writeAll(fd.get(), bytes, shownPath);
    // Flushed before the rename, or a crash could leave the name pointing at a file whose bytes
    // never reached the disk.
    if (::fsync(fd.get()) != 0) fail("Cannot write", shownPath, errno);
    // Closed by hand because the destructor would drop the error. A failure up to and including
    // the rename leaves the old file as it was, and the handler below removes the temporary.
    if (fd.close() != 0) fail("Cannot write", shownPath, errno);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) fail("Cannot write", shownPath, errno);
  } catch (...) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
}

// Some file systems do not report a type, and only then is lstat needed. A link to a directory
// counts as no directory either way, which keeps a walk from following links out of the tree or
// round in circles.
bool isDirectoryEntry(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in one directory and whether each is a directory, read to the
// end and closed before the caller descends, so that only one directory is
// ever open. None when the directory is closed to this user and may be skipped.
std::optional<std::vector<std::pair<std::string, bool>>> readDirectory(const std::string& path, bool mayBeSkipped) {
  DirectoryStream stream(::opendir(path.c_str()));
  if (!stream.get()) {
    // Only a refusal of access may be skipped; other errors still throw, even for a subdirectory.
    if (mayBeSkipped && errno == EACCES) return std::nullopt;
    fail("Cannot read the directory", path, errno);
  }
  std::vector<std::pair<std::string, bool>> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (!entry) {
      if (errno != 0) fail("Cannot read the directory", path, errno);
      return names;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name, isDirectoryEntry(path + "/" + name, entry->d_type));
  }
}

}  // namespace

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A link gives false, even when it leads to a regular file.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void createDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) fail("Cannot create the directory", path, error.message());
}

// Walks the tree with a stack of directories still to read instead of recursion. A folder "a"
// holding "b.png" gives "a" and then "a/b.png": paths are relative to the start, and directories
// are listed too. Names come in the order the system returns them, so a caller that needs a fixed
// order must sort. The start may itself be a link to a directory, and unlike those below it, it
// must be readable.
std::vector<std::string> enumerateDirectory(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) fail("Cannot read the directory", directory, errno);
  if (!S_ISDIR(info.st_mode)) fail("Cannot read the directory", directory, ENOTDIR);
  std::vector<std::string> entries;
  std::vector<std::string> pending = {""};  // relative paths of directories still to read
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string path = relative.empty() ? directory : directory + "/" + relative;
    // A subdirectory closed to this user is skipped, as a listing would.
    auto names = readDirectory(path, /*mayBeSkipped=*/!relative.empty());
    if (!names) continue;
    for (auto& [name, isDirectory] : *names) {
      std::string entry = relative.empty() ? name : relative + "/" + name;
      // Copied here before the next line moves the string away.
      if (isDirectory) pending.push_back(entry);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned most) {
  const std::string folder = directoryOf(path);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot write", path, errno);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  writeAtomicallyIn(fd.get(), path.substr(path.rfind('/') + 1), bytes, path, most);
}

std::shared_mutex& atomicWrites() {
  // Built on first use, which the language guarantees happens once even when several threads
  // arrive together.
  static std::shared_mutex writes;
  return writes;
}

unsigned permissionsOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("Cannot read", path, errno);
  return info.st_mode & 0777;
}

// Links in `base` are followed as usual; only the components of `relative` are held to being real
// folders.
Folder::Folder(const std::string& base, const std::string& relative)
    : fd_(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) fail("Cannot open the folder", base, errno);
  descend(base, relative);
}

// Opening "." gives this object a descriptor of its own, so it may outlive `base`, and descend()
// can close it without touching the other.
Folder::Folder(const Folder& base, const std::string& shownBase, const std::string& relative)
    : fd_(::openat(base.fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) fail("Cannot open the folder", shownBase, errno);
  descend(shownBase, relative);
}

// Device and inode together identify a folder, so this is true only while the path still leads to
// the one held open. If either cannot be examined the answer is false.
bool Folder::isAt(const std::string& path) const {
  struct stat there {}, held {};
  return ::stat(path.c_str(), &there) == 0 && ::fstat(fd_, &held) == 0 && there.st_dev == held.st_dev &&
         there.st_ino == held.st_ino;
}

// Opens each component of `relative` in turn, never following a link.
void Folder::descend(std::string shown, const std::string& relative) {
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string component = relative.substr(start, end - start);
    start = end + 1;
    // Skips the empty pieces that doubled or leading slashes make: "a//b" opens "a" and then "b".
    if (component.empty()) continue;
    shown = appendingPathComponent(shown, component);
    const int next = ::openat(fd_, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept before close() can change it.
    const int error = errno;
    ::close(fd_);
    // The parent is closed by now, and a failed open stores -1. A throw below therefore leaks
    // nothing, although the destructor does not run for a constructor that throws.
    fd_ = next;
    if (fd_ >= 0) continue;
    if (error == ELOOP || error == ENOTDIR)
      fail("Cannot open the folder", shown, "it is no longer a folder but a link or a file");
    fail("Cannot open the folder", shown, error);
  }
}

Folder::~Folder() { ::close(fd_); }

// Starts at the parent, not at the path itself, and climbs to the root, returning the nearest
// match: "/var/lib/x" checks "/var/lib", "/var" and "/". A sticky folder passes, since there users
// cannot remove or rename what others own. A relative path ends the climb at its first component,
// so pass an absolute one to have the whole chain looked at.
std::optional<std::filesystem::path> folderOthersMayWriteAbove(const std::filesystem::path& path) {
  for (auto folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX)) {
      return folder;
    }
    if (folder == folder.root_path() || folder.empty()) return std::nullopt;
  }
}

// For calls that take only a path: Linux resolves this through the open descriptor, so it still
// reaches the held folder after a rename. It works while this object lives, and in another process
// it would mean that process's own descriptor.
std::string Folder::pathOf(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

void writeFileAtomically(const Folder& folder, const std::string& name, std::string_view bytes,
                         const std::string& shownPath, unsigned most) {
  writeAtomicallyIn(folder.descriptor(), name, bytes, shownPath, most);
}

// O_NONBLOCK keeps the open from hanging on a pipe with no writer, so that the type check below
// gets its turn to refuse it. The failure paths close the descriptor by hand because the
// destructor does not run when a constructor throws.
InputFile::InputFile(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
  if (fd_ < 0) fail("Cannot read", path, errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    fail("Cannot read", path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd_);
    fail("Cannot read", path, S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file");
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
  mode_ = info.st_mode;
  owner_ = info.st_uid;
}

InputFile::~InputFile() { ::close(fd_); }

std::string InputFile::read(std::uint64_t maxBytes) const {
  auto tooLarge = [&] { fail("Cannot read", path_, "larger than " + std::to_string(maxBytes) + " bytes"); };
  // Refuses by the size seen at opening before reserving memory for it. A file of exactly maxBytes
  // is accepted.
  if (size_ > maxBytes) tooLarge();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  char buffer[1 << 16];
  for (;;) {
    // At its own offset, so that threads may read one file at once.
    ssize_t count = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", path_, errno);
    }
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > maxBytes) tooLarge();  // the file grew while being read
  }
}

// Gives fewer bytes than asked when the file is shorter: asking 16 of a 10-byte file returns 10,
// with the zero filling cut off again.
std::string InputFile::readStart(std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // At its own offset: a later read() still gets the whole file.
    const ssize_t got = ::pread(fd_, bytes.data() + filled, count - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("Cannot read", path_, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Usable only while this object keeps the descriptor open.
std::string InputFile::descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

// Covers the whole capacity and not just the size, since a string that was shortened may still
// hold old characters behind its end. explicit_bzero is used because a plain memset may be
// optimised away. Copies made earlier are not reached.
void wipe(std::string& secret) {
  ::explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

std::string readFile(const std::string& path, std::uint64_t maxBytes) { return InputFile(path).read(maxBytes); }

}  // namespace lexiren::host
