/*
 * Hands one piece of work per run to threads that sleep between runs. A run publishes the work and
 * raises the generation under the mutex, takes share 0 itself, then waits until the threads have
 * counted running_ down to zero.
 */
#include "recognition/stages/reader_threads.h"

#include <algorithm>

namespace lexiren::engine {

ReaderThreads::~ReaderThreads() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ReaderThreads::growTo(std::size_t count) {
  while (this->count() < count) {
    const std::size_t k = this->count();
    threads_.emplace_back([this, k] { serve(k); });
  }
}

void ReaderThreads::run(std::size_t count, const std::function<void(std::size_t)>& work) {
  count = std::min(std::max<std::size_t>(count, 1), this->count());
  if (count > 1) {
    {
      const std::lock_guard lock(mutex_);
      work_ = &work;
      used_ = count;
      running_ = count - 1;
      ++generation_;
    }
    started_.notify_all();
  }
  work(0);
  if (count > 1) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
  }
}

void ReaderThreads::serve(std::size_t k) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A thread added later starts with seen at 0, yet an earlier run cannot wake it: used_ was
    // then at most the old count, which is its k.
    started_.wait(lock, [&] { return stopping_ || (generation_ != seen && k < used_); });
    if (stopping_) return;
    seen = generation_;
    const auto* work = work_;
    lock.unlock();
    (*work)(k);
    lock.lock();
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace lexiren::engine
