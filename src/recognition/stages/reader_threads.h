// Threads that live as long as the readers, one per reader but the first,
// which runs on the caller: a page's reads start no thread of their own
// (a batch of 10 forms started 199 threads, each with its stack, its
// allocator arena and its OpenMP state made anew).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lexiren::engine {

class ReaderThreads {
 public:
  ReaderThreads() = default;
  // Stops and joins every thread (between runs: only the owner runs them).
  ~ReaderThreads();
  ReaderThreads(const ReaderThreads&) = delete;
  ReaderThreads& operator=(const ReaderThreads&) = delete;

  // Threads, so that `run` can use this many in all, the caller included.
  void growTo(std::size_t count);
  std::size_t count() const { return threads_.size() + 1; }

  // Calls work(k) once for each k below `count` (at most count()): work(0)
  // on the calling thread, each other on thread k, and returns once all
  // have returned. `work` must not throw.
  void run(std::size_t count, const std::function<void(std::size_t)>& work);

 private:
  void serve(std::size_t k);

  std::mutex mutex_;
  std::condition_variable started_, finished_;
  std::uint64_t generation_ = 0;  // one per run
  std::size_t used_ = 0;          // the threads this run uses, the caller included
  std::size_t running_ = 0;       // the threads of this run still working
  const std::function<void(std::size_t)>* work_ = nullptr;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // thread k is threads_[k - 1]
};

}  // namespace lexiren::engine
