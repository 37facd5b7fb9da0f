#include "recognition/stages/reader_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace lexiren::engine {
namespace {

// Runs of every size, one after another on the same threads: each k runs
// exactly once a run, on a thread of its own (0 on the caller), and run
// returns only once all have.
TEST(ReaderThreads, EachRunCallsEveryWorkOnceOnItsOwnThreadAndWaitsForAll) {
  ReaderThreads threads;
  threads.growTo(4);
  ASSERT_EQ(threads.count(), 4u);
  for (std::size_t round = 0; round < 200; ++round) {
    const std::size_t count = 1 + round % 5;  // 5 asks for more than there are
    std::vector<std::atomic<int>> calls(4);
    std::vector<std::thread::id> ran(4);
    threads.run(count, [&](std::size_t k) {
      if (k == 1 && round % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ran[k] = std::this_thread::get_id();
      ++calls[k];
    });
    const std::size_t used = std::min<std::size_t>(count, 4);
    for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(calls[k], k < used ? 1 : 0) << "round " << round << ", k " << k;
    EXPECT_EQ(ran[0], std::this_thread::get_id());
    EXPECT_EQ(std::set(ran.begin(), ran.begin() + static_cast<long>(used)).size(), used);
  }
}

TEST(ReaderThreads, GrowsBetweenRunsAndStopsWithWorkDone) {
  std::atomic<int> calls{0};
  {
    ReaderThreads threads;
    threads.run(3, [&](std::size_t) { ++calls; });  // the caller alone, until it grows
    EXPECT_EQ(calls, 1);
    threads.growTo(3);
    threads.run(3, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 4);
  }
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace lexiren::engine
