// The record of wrong access codes, on a clock of the test's own: each wrong
// code's lock-out, the turns of attempts at once, and what survives a run.
#include "command/wrong_codes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support.h"

namespace lexiren {
namespace {

namespace fs = std::filesystem;
using Clock = WrongCodes::Clock;
using std::chrono::seconds;

class WrongCodesTest : public ::testing::Test {
 protected:
  WrongCodesTest() {
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
  }
  // A record on the shared fake clock; its waits move the clock on, as for
  // runs one after another, unless the runs are at once.
  WrongCodes open() {
    WrongCodesTime time{[this] { return now_; }, [this](Clock::duration wait) {
                          waits_.push_back(std::chrono::duration_cast<seconds>(wait));
                          if (!atOnce_) now_ += wait;
                        }};
    return WrongCodes::open(folder_, 1000, ::getuid(), time);
  }
  // Begins an attempt; the lock-out message when it is refused, else "".
  std::string attempt(WrongCodes& record) {
    try {
      record.beginAttempt();
      return "";
    } catch (const host::SystemError& error) {
      return error.what();
    }
  }

  testing::TempDir root_;
  fs::path folder_ = root_ / "wrong-codes";
  Clock::time_point now_ = Clock::time_point(seconds(1'800'000'000));
  std::vector<seconds> waits_;
  bool atOnce_ = false;
};

TEST_F(WrongCodesTest, EachWrongCodeDoublesTheWaitAndARightOneClearsIt) {
  WrongCodes record = open();
  // Four attempts in a row, each at once after the last: the waits double
  // until the next would be longer than a run waits, which is refused.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(record), "") << i;
  EXPECT_EQ(waits_, (std::vector<seconds>{seconds(1), seconds(2), seconds(4)}));
  EXPECT_EQ(attempt(record), "Too many wrong access codes: wait 8 seconds before the next attempt");
  now_ += seconds(3);
  EXPECT_EQ(attempt(record), "Too many wrong access codes: wait 5 seconds before the next attempt");
  now_ += seconds(1);
  EXPECT_EQ(attempt(record), "");  // a turn 4 s away is waited for
  EXPECT_EQ(waits_.back(), seconds(4));
  // A right code: the next attempt is at once, and the one after waits 1 s.
  record.forget();
  EXPECT_EQ(attempt(record), "");
  EXPECT_EQ(attempt(record), "");
  EXPECT_EQ(waits_.back(), seconds(1));
  EXPECT_EQ(WrongCodes::lockOutAfter(40), seconds(3600));
}

TEST_F(WrongCodesTest, AttemptsFromOtherRunsTakeTurnsAndARunEndedEarlyStillCounts) {
  // Three runs at once, each with its own record of the same user: each
  // takes the turn after the one before, as if they came one by one.
  atOnce_ = true;
  {
    WrongCodes first = open(), second = open(), third = open();
    EXPECT_EQ(attempt(first), "");
    EXPECT_EQ(attempt(second), "");
    EXPECT_EQ(attempt(third), "");
  }
  EXPECT_EQ(waits_, (std::vector<seconds>{seconds(1), seconds(3)}));  // turns at 0, 1 and 3 s
  // None of them forgot: a run that ended before its answer still counts.
  now_ += seconds(3);
  WrongCodes later = open();
  EXPECT_EQ(attempt(later), "");
  EXPECT_EQ(waits_.back(), seconds(4));
  // Another user's record is a file of its own.
  WrongCodesTime clock{[this] { return now_; }, [](Clock::duration) { FAIL() << "no wait for another user"; }};
  WrongCodes other = WrongCodes::open(folder_, 1001, ::getuid(), clock);
  EXPECT_EQ(attempt(other), "");
}

TEST_F(WrongCodesTest, AFolderOthersCouldEmptyIsRefused) {
  const std::string shown = "The wrong access code record '" + folder_.string() + "' is unusable: ";
  const struct {
    fs::perms mode;
    unsigned owner;
    std::string reason;
  } cases[] = {
      {fs::perms::all, ::getuid(), "every user may write it (chmod o-w)"},
      {fs::perms::owner_all, ::getuid() + 1,
       "user " + std::to_string(::getuid()) + " owns it, neither root nor the owner of lexiren itself"},
  };
  for (const auto& [mode, owner, reason] : cases) {
    fs::permissions(folder_, mode);
    try {
      WrongCodes::open(folder_, 1000, owner);
      if (::getuid() != 0 || mode == fs::perms::all) ADD_FAILURE() << reason;
    } catch (const host::SystemError& error) {
      EXPECT_EQ(error.what(), shown + reason);
    }
  }
  fs::permissions(folder_, fs::perms::owner_all);
  fs::create_directory_symlink(folder_, root_ / "link");
  EXPECT_THROW(WrongCodes::open(root_ / "link", 1000, ::getuid()), host::SystemError);
  EXPECT_THROW(WrongCodes::open(root_ / "missing", 1000, ::getuid()), host::SystemError);
}

}  // namespace
}  // namespace lexiren
