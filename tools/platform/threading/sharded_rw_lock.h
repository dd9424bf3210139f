#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/threading/pi_mutex.h"

// A reader-writer lock for data that is read on every hot call from many threads and changed
// rarely. A reader marks itself in one of several counters, each on its own cache line and
// dealt to the reading threads in turn, so readers on different cores write no line in common
// (a single reader count would bounce between cores on every call). A writer raises a flag every reader
// checks, waits for all counters to drain and then has the data to itself; readers that meet
// the flag step back and wait for the writer on its mutex.
//
// Readers never wait for each other. Reader sections must be short and must not wait on
// anything: a writer waits for them by yielding, then by short sleeps (so a real-time writer
// lets a preempted normal-priority reader on its core finish). Not recursive for writers.
namespace kyvo {

class ShardedRwMutex {
 public:
  static constexpr size_t kShards = 16;

  ShardedRwMutex() = default;
  ShardedRwMutex(const ShardedRwMutex&) = delete;
  ShardedRwMutex& operator=(const ShardedRwMutex&) = delete;

  // Returns the shard to hand back to UnlockShared.
  size_t LockShared() noexcept;
  void UnlockShared(size_t shard) noexcept { shards_[shard].readers.fetch_sub(1, std::memory_order_release); }

  void lock();
  void unlock() noexcept;

 private:
  struct alignas(64) Shard {
    std::atomic<uint32_t> readers{0};
  };
  std::array<Shard, kShards> shards_{};
  alignas(64) std::atomic<bool> writing_{false};
  // One writer at a time; readers that met a writer wait here, lending it their priority.
  pi_mutex writers_;
};

// What a reader of a DataRwLock over a ShardedRwMutex holds: the shard it marked.
class ShardedSharedLock {
 public:
  explicit ShardedSharedLock(ShardedRwMutex& mutex) noexcept : mutex_(mutex), shard_(mutex.LockShared()) {}
  ~ShardedSharedLock() { mutex_.UnlockShared(shard_); }
  ShardedSharedLock(const ShardedSharedLock&) = delete;
  ShardedSharedLock& operator=(const ShardedSharedLock&) = delete;

 private:
  ShardedRwMutex& mutex_;
  size_t shard_;
};

template <>
struct SharedGuardOf<ShardedRwMutex> {
  using type = ShardedSharedLock;
};

// A value behind a ShardedRwMutex, with the access forms of DataRwLock.
template <typename T>
using ShardedDataRwLock = DataRwLock<T, ShardedRwMutex>;

}  // namespace kyvo
