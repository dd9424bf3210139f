/*
 * Checks that the mutexes exclude other threads, that the recursive one nests for its owner, and
 * that the data wrappers give access to their value only through a guard. Exclusion is shown in
 * two ways: a try_lock from a second thread, and plain counters that four threads raise under the
 * lock, where a lost update would leave the total short.
 */
#include "platform/threading/pi_mutex.h"

#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using kyvo::DataMutex;
using kyvo::DataRwLock;
using kyvo::pi_mutex;
using kyvo::recursive_pi_mutex;
using kyvo::SpinThenLockGuard;

namespace {

bool TryLockElsewhere(auto& m) {
  // The attempt needs a thread of its own, because the owner of a recursive mutex would succeed.
  // That thread also unlocks what it locked, and get() waits for it, so the mutex is left as it
  // was found.
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         })
      .get();
}

TEST(PiMutex, UsesPriorityInheritance) {
  pi_mutex m;
  recursive_pi_mutex r;
  // Linux offers the protocol; the fallback to an ordinary mutex is for systems without it.
  EXPECT_TRUE(m.inherits_priority());
  EXPECT_TRUE(r.inherits_priority());
  pthread_mutexattr_t attr;
  ASSERT_EQ(pthread_mutexattr_init(&attr), 0);
  int protocol = -1;
  ASSERT_EQ(pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT), 0);
  ASSERT_EQ(pthread_mutexattr_getprotocol(&attr, &protocol), 0);
  EXPECT_EQ(protocol, PTHREAD_PRIO_INHERIT);
  pthread_mutexattr_destroy(&attr);
}

TEST(PiMutex, ExcludesOtherThreads) {
  pi_mutex m;
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(TryLockElsewhere(m));
    EXPECT_FALSE(m.try_lock());  // not recursive
  }
  EXPECT_TRUE(TryLockElsewhere(m));
}

TEST(PiMutex, RecursiveVariantNestsForItsOwner) {
  recursive_pi_mutex m;
  m.lock();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
  EXPECT_FALSE(TryLockElsewhere(m));
  m.unlock();
  EXPECT_TRUE(TryLockElsewhere(m));
}

TEST(PiMutex, CountsExactlyUnderContention) {
  pi_mutex m;
  DataMutex<long> guarded(0L);
  long plain = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        {
          std::lock_guard lock(m);
          ++plain;
        }
        // The temporary guard lives to the end of the statement, so the increment itself runs
        // under the lock.
        ++*guarded.Lock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(*guarded.Lock(), 80000);
}

// Taken by a short spin or, when that fails, by the blocking lock: either way one holder at a
// time, and the mutex it leaves is free for the next.
TEST(PiMutex, SpinThenLockExcludesUnderContention) {
  pi_mutex m;
  recursive_pi_mutex r;
  long plain = 0;
  long nested = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        {
          SpinThenLockGuard hold(m);
          ++plain;
        }
        SpinThenLockGuard outer(r);
        SpinThenLockGuard inner(r);  // the owner takes it again at once
        ++nested;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(nested, 80000);
  EXPECT_TRUE(TryLockElsewhere(m));
  EXPECT_TRUE(TryLockElsewhere(r));
}

TEST(DataMutex, GuardsGiveTheValue) {
  DataMutex<std::set<int>> ids;
  ids.Lock()->insert(3);
  {
    auto held = ids.Lock();
    held->insert(4);
    EXPECT_EQ(held->size(), 2u);
  }
  const auto& constIds = ids;
  EXPECT_EQ(constIds.Lock()->count(4), 1u);
  // The arguments go on to the vector's constructor: three elements of value 7.
  DataMutex<std::vector<int>, kyvo::recursive_pi_mutex> sized(3u, 7);
  EXPECT_EQ(sized.Lock().Get(), (std::vector<int>{7, 7, 7}));
}

TEST(DataRwLock, ReadersShareWritersExclude) {
  DataRwLock<std::map<int, int>> map;
  map.Write()->emplace(1, 10);
  // Two readers hold the lock at the same time: each waits at the barrier while holding it.
  std::barrier both(2);
  auto reader = [&] {
    auto held = map.Read();
    // If Read() shut out other readers, the first would wait here with the lock held and the
    // second could never arrive.
    both.arrive_and_wait();
    return held->at(1);
  };
  auto r1 = std::async(std::launch::async, reader);
  auto r2 = std::async(std::launch::async, reader);
  EXPECT_EQ(r1.get(), 10);
  EXPECT_EQ(r2.get(), 10);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // A missing key starts at 0, while key 1 already holds 10 and so ends at 2010. The write
        // guard is gone at the end of the statement, before the same thread asks for the read lock
        // on the next line.
        ++(*map.Write())[t];
        (void)map.Read()->size();
      }
    });
  }
  for (auto& w : writers) w.join();
  auto view = map.Read();
  EXPECT_EQ(view->at(1), 10 + 2000);
  EXPECT_EQ(view->at(0), 2000);
  EXPECT_EQ(view->at(3), 2000);
}

}  // namespace
