/*
 * Checks that a map which only grows gives one lasting entry per key, first on one thread and then
 * with several adding and reading at once. Entries are compared by address, since callers may keep
 * a reference while other keys are added.
 */
#include "platform/threading/insert_only_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace insert_only_map_test {

// Hashing a string_view, together with std::equal_to<>, lets lookups use a std::string or a
// string_view alike.
struct NameHash {
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// Four buckets: the keys below share them, so the lists are walked, not just their heads.
using Map = kyvo::InsertOnlyMap<std::string, std::atomic<int>, NameHash, std::equal_to<>, 4>;

TEST(InsertOnlyMap, FindsByAnyComparableKeyAndEntriesKeepTheirAddress) {
  Map map;
  EXPECT_EQ(map.Find(std::string_view("can0")), nullptr);
  std::atomic<int>& a = map.FindOrAdd(std::string_view("can0"), 7);
  for (int i = 0; i < 20; ++i) map.FindOrAdd("bus" + std::to_string(i), i);
  EXPECT_EQ(map.Find(std::string_view("can0")), &a);
  EXPECT_EQ(&map.FindOrAdd(std::string("can0"), 99), &a) << "an existing entry is not made again";
  EXPECT_EQ(a.load(), 7);
  std::set<std::string> seen;
  map.ForEach([&](const std::string& key, std::atomic<int>&) { seen.insert(key); });
  // "can0" and the twenty bus names; the second FindOrAdd of "can0" adds none.
  EXPECT_EQ(seen.size(), 21u);
}

// Threads adding the same keys at once each get the one entry of a key; readers walking
// the lists meanwhile never see a half-made entry.
TEST(InsertOnlyMap, ThreadsAddingTheSameKeysAtOnceShareOneEntryPerKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 64;
  Map map;
  // One more than the adding threads, so the reader starts at the same moment.
  std::barrier start(kThreads + 1);
  std::vector<std::vector<std::atomic<int>*>> got(kThreads, std::vector<std::atomic<int>*>(kKeys));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < kKeys; ++k) {
        // 7 and 64 share no factor, so each thread meets every key exactly once, in an order
        // shifted by t: for t = 1, k = 10 gives 71 % 64 = 7.
        std::atomic<int>& entry = map.FindOrAdd("id" + std::to_string((k * 7 + t) % kKeys), 0);
        entry.fetch_add(1);
        got[t][(k * 7 + t) % kKeys] = &entry;
      }
    });
  }
  std::thread reader([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) map.ForEach([](const std::string& key, std::atomic<int>& v) {
      EXPECT_EQ(key.rfind("id", 0), 0u);
      EXPECT_GE(v.load(), 0);
    });
  });
  for (auto& th : threads) th.join();
  reader.join();
  for (int k = 0; k < kKeys; ++k) {
    SCOPED_TRACE(k);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][k], got[0][k]);
    // One increment per thread makes 4; a second entry for the key would have split the count.
    EXPECT_EQ(got[0][k]->load(), kThreads);
  }
}

}  // namespace insert_only_map_test
