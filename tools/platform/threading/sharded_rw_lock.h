#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

// A reader-writer lock for data that is read on every hot call from many threads and changed
// rarely. A reader marks itself in one of several counters, picked by the CPU it runs on, each
// on its own cache line, so readers on different cores write no line in common (a single
// reader count would bounce between cores on every call). A writer raises a flag every reader
// checks, waits for all counters to drain and then has the data to itself; readers that meet
// the flag step back and wait for the writer on its mutex.
//
// Readers never wait for each other. Reader sections must be short and must not wait on
// anything: a writer spins (yielding) until they end. Not recursive for writers.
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
  std::mutex writers_;  // one writer at a time; readers that met a writer wait here
};

// A value behind a ShardedRwMutex, with the access forms of DataRwLock.
template <typename T>
class ShardedDataRwLock {
 public:
  class ReadLocked {
   public:
    ReadLocked(const ReadLocked&) = delete;
    ReadLocked& operator=(const ReadLocked&) = delete;
    ~ReadLocked() { mutex_.UnlockShared(shard_); }
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }
    const T& Get() const noexcept { return *value_; }

   private:
    friend class ShardedDataRwLock;
    ReadLocked(ShardedRwMutex& mutex, const T& value) : mutex_(mutex), shard_(mutex.LockShared()), value_(&value) {}
    ShardedRwMutex& mutex_;
    size_t shard_;
    const T* value_;
  };
  class WriteLocked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T& Get() const noexcept { return *value_; }

   private:
    friend class ShardedDataRwLock;
    WriteLocked(ShardedRwMutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<ShardedRwMutex> lock_;
    T* value_;
  };

  template <typename... Args>
    requires std::is_constructible_v<T, Args&&...>
  explicit ShardedDataRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ShardedDataRwLock(const ShardedDataRwLock&) = delete;
  ShardedDataRwLock& operator=(const ShardedDataRwLock&) = delete;

  ReadLocked Read() const { return ReadLocked(mutex_, value_); }
  WriteLocked Write() { return WriteLocked(mutex_, value_); }

 private:
  mutable ShardedRwMutex mutex_;
  T value_;
};

}  // namespace kyvo
