// The wrong access codes a user has given in a row, kept across runs where
// the user cannot reset them: one small file per user in the installation's
// var/lib/lexiren/wrong-codes/, a folder that in a multi-user installation
// only the installation's group may enter. Each wrong code makes the next
// attempt wait longer, 1 s after the first and twice as long after each
// further one, up to an hour. An attempt counts as wrong from its start until
// its code proves right, so a run killed before its answer gains nothing;
// attempts at once, from any number of processes, each take a turn of their
// own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace lexiren {

// The clock a record reads and the wait it makes; tests give their own.
struct WrongCodesTime {
  using Clock = std::chrono::system_clock;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep;  // std::this_thread::sleep_for when empty
};

class WrongCodes {
 public:
  using Clock = WrongCodesTime::Clock;
  using Time = WrongCodesTime;
  // A turn up to this far away is waited for; a later one is refused.
  static constexpr std::chrono::seconds kLongestWait{4};
  static constexpr std::chrono::seconds kLongestLockOut{3600};

  // The user's record in the folder, created when missing. Throws a
  // host::SystemError naming the folder and why it cannot serve: missing, a
  // link, writable by others, or owned by anyone but root or `owner`.
  static WrongCodes open(const std::filesystem::path& folder, unsigned user, unsigned owner, Time time = {});
  ~WrongCodes();
  WrongCodes(WrongCodes&& other) noexcept;
  WrongCodes& operator=(WrongCodes&& other) noexcept;

  // Before a code is compared: waits for this attempt's turn, and counts the
  // attempt as wrong. Throws a host::SystemError saying how long to wait when
  // the turn is more than kLongestWait away (and counts nothing).
  void beginAttempt();
  // After the right code: the user starts again with no wrong code.
  void forget();

  // How long after the last of this many wrong codes the next may be tried.
  static Clock::duration lockOutAfter(unsigned wrongCodes);

 private:
  WrongCodes(int fd, std::string shownPath, Time time);
  struct Record {
    unsigned wrongCodes = 0;
    Clock::time_point lastTurn{};
  };
  Record read() const;
  void write(const Record& record) const;
  int fd_ = -1;
  std::string shownPath_;
  Time time_;
};

}  // namespace lexiren
