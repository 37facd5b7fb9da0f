/*
 * Slows down repeated wrong access codes with a small per-user file that outlives the process.
 * open() checks the folder and opens the user's file; beginAttempt() then books a turn in it under
 * an exclusive lock and sleeps until that turn. The caller compares the code only after that, and
 * calls forget() when it was right. Without that call the attempt stays counted.
 */
#include "command/wrong_codes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "host/host.h"

namespace lexiren {

namespace {

using std::chrono::milliseconds;

[[noreturn]] void unusable(const std::string& folder, const std::string& reason) {
  throw host::SystemError("The wrong access code record " + host::quotedForReport(folder) + " is unusable: " + reason);
}

// Held for a read and write of the record, so that processes at once each
// see the turn the one before took.
class RecordLock {
 public:
  // The lock belongs to the open file, so processes that each opened the record themselves shut
  // one another out. A signal during the wait is no failure and the call is repeated. The
  // descriptor must stay open for as long as this object lives.
  RecordLock(int fd, const std::string& shownPath) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        throw host::SystemError("Cannot lock the wrong access code record " + host::quotedForReport(shownPath) + ": " +
                                std::strerror(errno));
      }
    }
  }
  ~RecordLock() { ::flock(fd_, LOCK_UN); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_;
};

}  // namespace

WrongCodes WrongCodes::open(const std::filesystem::path& folder, unsigned user, unsigned owner, Time time) {
  const std::string shown = folder.lexically_normal().string();
  const int folderFd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) unusable(shown, "it is a link or a file, not a folder");
    unusable(shown, std::string(std::strerror(errno)) +
                        "; create it (mode 0700, or 2770 root:GROUP in a multi-user installation)");
  }
  struct stat status {};
  if (::fstat(folderFd, &status) != 0) {
    // Saved first, because close() may change errno.
    const int error = errno;
    ::close(folderFd);
    unusable(shown, std::strerror(error));
  }
  // Whoever may empty the folder may forget every wrong code in it.
  std::string unsafe;
  // The folder itself may be writable by its group, as mode 2770 makes it; a folder above it may
  // not, unless it is sticky.
  if (status.st_mode & S_IWOTH) {
    unsafe = "every user may write it (chmod o-w)";
  } else if (status.st_uid != 0 && status.st_uid != owner) {
    unsafe = "user " + std::to_string(status.st_uid) + " owns it, neither root nor the owner of lexiren itself";
  } else if (auto above = host::folderOthersMayWriteAbove(folder.lexically_normal())) {
    unsafe = "the folder above it, " + host::quotedForReport(above->string()) +
             ", is writable by its group or others (chmod go-w)";
  }
  if (!unsafe.empty()) {
    ::close(folderFd);
    unusable(shown, unsafe);
  }
  const std::string name = std::to_string(user);
  // Opened relative to the descriptor just checked, so the file lies in that very folder even if
  // the path has since come to mean another. O_NOFOLLOW refuses a link under the user's number.
  const int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int error = errno;
  ::close(folderFd);
  const std::string shownPath = host::appendingPathComponent(shown, name);
  if (fd < 0) unusable(shownPath, std::strerror(error));
  // From here the object owns the descriptor, so the throw below closes it through the destructor.
  WrongCodes record(fd, shownPath, std::move(time));
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) unusable(shownPath, "it is not a regular file");
  return record;
}

WrongCodes::WrongCodes(int fd, std::string shownPath, Time time)
    : fd_(fd), shownPath_(std::move(shownPath)), time_(std::move(time)) {
  if (!time_.sleep) time_.sleep = [](Clock::duration wait) { std::this_thread::sleep_for(wait); };
}

WrongCodes::~WrongCodes() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
WrongCodes::WrongCodes(WrongCodes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shownPath_(std::move(other.shownPath_)), time_(std::move(other.time_)) {}

WrongCodes& WrongCodes::operator=(WrongCodes&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    shownPath_ = std::move(other.shownPath_);
    time_ = std::move(other.time_);
  }
  return *this;
}

// Doubles from one second: 1 wrong code gives 1 s, 2 give 2 s, 12 give 2048 s, and 13 would give
// 4096 s but are held to 3600 s. Zero returns early because 0 - 1 would wrap round, and the limit
// of 20 keeps the shift in range for large counts.
WrongCodes::Clock::duration WrongCodes::lockOutAfter(unsigned wrongCodes) {
  if (wrongCodes == 0) return Clock::duration::zero();
  const auto doubled = std::chrono::seconds(std::int64_t{1} << std::min(wrongCodes - 1, 20u));
  return std::min<Clock::duration>(doubled, kLongestLockOut);
}

// With 2 wrong codes and a last turn at 10 s, an attempt at 11 s gets the turn at 12 s, stores 3
// and 12 s, and sleeps 1 s. Another at 11 s then gets 12 + 4 = 16 s, which is 5 s away, so it is
// refused and the record stays as it was.
void WrongCodes::beginAttempt() {
  Clock::duration wait{};
  {
    const RecordLock lock(fd_, shownPath_);
    Record record = read();
    const auto now = time_.now();
    auto turn = std::max(now, record.lastTurn + lockOutAfter(record.wrongCodes));
    // A clock set back must not lock anyone out for longer than the longest.
    turn = std::min<Clock::time_point>(turn, now + kLongestLockOut + kLongestWait);
    wait = turn - now;
    if (wait > kLongestWait) {
      // Rounded up, so that a wait of 4.2 s is reported as 5 seconds and not as too short a time.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
      throw host::SystemError("Too many wrong access codes: wait " + std::to_string(seconds) +
                              (seconds == 1 ? " second" : " seconds") + " before the next attempt");
    }
    record.wrongCodes = record.wrongCodes < 1000000 ? record.wrongCodes + 1 : record.wrongCodes;
    // The turn is stored, not the present time, so that attempts made together queue one behind
    // another.
    record.lastTurn = turn;
    write(record);
  }
  // Slept after the lock is released, so that other processes can book or be refused meanwhile.
  if (wait > Clock::duration::zero()) time_.sleep(wait);
}

void WrongCodes::forget() {
  const RecordLock lock(fd_, shownPath_);
  // A count of zero has no lock-out, so the next attempt runs at once.
  write(Record{});
}

// The record is one line of fixed width, "WRONG_CODES LAST_TURN_MS\n", so
// that each write replaces all of it in place; an empty or unreadable one
// is a user with no wrong code.
WrongCodes::Record WrongCodes::read() const {
  // Zero-filled and read one byte short, so that sscanf finds a terminated string.
  char text[64] = {};
  const ssize_t length = ::pread(fd_, text, sizeof text - 1, 0);
  if (length < 0) {
    throw host::SystemError("Cannot read the wrong access code record " + host::quotedForReport(shownPath_) + ": " +
                            std::strerror(errno));
  }
  unsigned wrongCodes = 0;
  long long lastTurn = 0;
  if (std::sscanf(text, "%u %lld", &wrongCodes, &lastTurn) != 2) return {};
  return {wrongCodes, Clock::time_point(std::chrono::duration_cast<Clock::duration>(milliseconds(lastTurn)))};
}

void WrongCodes::write(const Record& record) const {
  char text[64];
  const long long lastTurn = std::chrono::duration_cast<milliseconds>(record.lastTurn.time_since_epoch()).count();
  // Ten digits, a space, twenty characters and a line feed make 32 bytes, well within the buffer.
  const int length = std::snprintf(text, sizeof text, "%010u %020lld\n", record.wrongCodes, lastTurn);
  // The truncation drops whatever a longer earlier content left behind the line.
  if (::pwrite(fd_, text, static_cast<std::size_t>(length), 0) != length || ::ftruncate(fd_, length) != 0) {
    throw host::SystemError("Cannot write the wrong access code record " + host::quotedForReport(shownPath_) + ": " +
                            std::strerror(errno));
  }
}

}  // namespace lexiren
