#include "platform/threading/sharded_rw_lock.h"

#include <chrono>
#include <thread>

namespace kyvo {

namespace {

std::atomic<size_t> g_nextReaderShard{0};

size_t CurrentShard() noexcept {
  // Each thread keeps the shard it was dealt on its first read, in turn: up to kShards
  // threads never share a counter, wherever they run, and a read costs no question to the
  // system about the core. Two threads sharing a shard only share a cache line.
  thread_local const size_t shard =
      g_nextReaderShard.fetch_add(1, std::memory_order_relaxed) % ShardedRwMutex::kShards;
  return shard;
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
    // Sequentially consistent like the flag's store and the reader's count: with an acquire
    // load the language lets this read move ahead of the store, so a reader and the writer
    // could each miss the other (a machine whose sequentially consistent store has no
    // trailing barrier does just that). On the usual cores the load costs the same.
    while (shard.readers.load(std::memory_order_seq_cst) != 0) {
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
