#include "platform/threading/sharded_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct ShardedPair {
  // Written as two steps by the writer; a reader that sees them differ overlapped a write.
  std::atomic<int> first{0};
  std::atomic<int> second{0};
};

// Readers on more threads than shards would need, against a writer that changes the pair in
// two steps with a yield between them: no reader ever sees half a change, every reader gets
// through while the writer keeps coming back, and the writer's last change is what a later
// reader sees.
TEST(ShardedRwLockTest, ReadersNeverSeeHalfAWriteAndWritersGetThrough) {
  kyvo::ShardedDataRwLock<ShardedPair> pair;
  constexpr int kWrites = 300;
  std::atomic<bool> writerDone{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      long mine = 0;
      // At least a few reads each, then as many as the writer leaves time for.
      while (!writerDone || mine < 50) {
        const auto locked = pair.Read();
        const int a = locked->first.load(std::memory_order_relaxed);
        std::this_thread::yield();
        if (a != locked->second.load(std::memory_order_relaxed)) ++torn;
        ++mine;
      }
      reads += mine;
    });
  }
  std::thread writer([&] {
    for (int i = 1; i <= kWrites; ++i) {
      const auto locked = pair.Write();
      locked->first.store(i, std::memory_order_relaxed);
      std::this_thread::yield();
      locked->second.store(i, std::memory_order_relaxed);
    }
    writerDone = true;
  });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GE(reads, 300);
  const auto locked = pair.Read();
  EXPECT_EQ(locked->first.load(), kWrites);
  EXPECT_EQ(locked->second.load(), kWrites);
}

}  // namespace
