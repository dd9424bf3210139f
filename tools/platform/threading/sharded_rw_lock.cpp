#include "platform/threading/sharded_rw_lock.h"

#include <sched.h>

#include <chrono>
#include <thread>

namespace kyvo {

namespace {

size_t CurrentShard() noexcept {
  // Only a hint: a thread that moves to another core on the way still releases the shard it
  // took, and two threads sharing a shard only share a cache line.
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<size_t>(cpu) % ShardedRwMutex::kShards;
}

}  // namespace

size_t ShardedRwMutex::LockShared() noexcept {
  const size_t shard = CurrentShard();
  std::atomic<uint32_t>& readers = shards_[shard].readers;
  for (;;) {
    // The count goes up before the flag is looked at and the writer raises the flag before it
    // looks at the counts (both sequentially consistent): one of the two sees the other.
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return shard;
    readers.fetch_sub(1, std::memory_order_release);
    // Waits out the writer. Locking only fails on a broken system; then spin.
    try {
      std::lock_guard wait(writers_);
    } catch (...) {
      std::this_thread::yield();
    }
  }
}

void ShardedRwMutex::lock() {
  writers_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  // Yielding does not let a lower-priority thread run under a real-time policy: after a few
  // rounds the writer sleeps, so a reader preempted on this core can leave its section.
  constexpr int kYields = 64;
  int rounds = 0;
  for (Shard& shard : shards_) {
    while (shard.readers.load(std::memory_order_acquire) != 0) {
      if (++rounds <= kYields) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
}

void ShardedRwMutex::unlock() noexcept {
  writing_.store(false, std::memory_order_release);
  writers_.unlock();
}

}  // namespace kyvo
