/*
 * Checks the table that leads from a signal number to the names of its values. The first test lets
 * many threads make the first call together, and the later ones read the table that was built by
 * then. Each listed signal is compared with the lookup of its own enumeration, and a wide sweep
 * shows that no other signal has names. The remaining tests fix what callers get for missing
 * names, which texts and maps are shared, and that lookups leave the heap alone.
 */
#include "kyvo/vireon6/networking/value_name_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kyvo/vireon6/networking/signal_values.h"
#include "support/alloc_counter.h"

namespace signals = kyvo::vireon6::signals;

namespace {

// Runs before any other test of this program touches the table (tests of this file run in
// order, and under ctest every test is a process of its own), so the threads below race
// for the very first build.
TEST(SignalValueNames, FirstCallsFromManyThreadsSeeOneTable) {
  constexpr int kThreads = 16;
  // Serves as a starting gate: each thread adds itself and then spins until all 16 have arrived,
  // so the calls after it start as close together as possible.
  std::atomic<int> ready{0};
  // Each thread writes just the element with its own index, so the two result vectors need no
  // lock.
  std::vector<const signals::ValueNameMap*> seen(kThreads);
  std::vector<std::string_view> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      seen[i] = &signals::GetSignalValueNames(1799);
      names[i] = signals::GetSignalValueName(2117, 1);
    });
  }
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Compares addresses, so a second table built by a losing thread would show even if its
    // contents were equal.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(names[i], "Morvane500_Integrated");
  }
  EXPECT_EQ(seen[0]->size(), 37u);
}

struct SignalRow {
  int32_t signal;
  const char* enumeration;
  // Goes to the enumeration's own lookup, giving an answer that does not pass through the signal
  // table.
  std::string (*nameOf)(int32_t);
};

// The enumerated signals as the device documentation lists them.
std::vector<SignalRow> AllRows() {
  // Each line of the included list becomes one element. The class name is a string literal, so the
  // stored pointer stays valid for the whole run.
  return {
#define KYVO_TEST_SIGNAL_ENUM(signal, cls) \
  {signal, #cls, [](int32_t n) { return std::string(signals::GetValueName(signals::cls{n})); }},
#include "enumerated_signals.inc"
#undef KYVO_TEST_SIGNAL_ENUM
  };
}

TEST(SignalValueNames, EveryRowAgreesWithItsEnumeration) {
  const auto rows = AllRows();
  ASSERT_EQ(rows.size(), 75u);
  // None of these four lies in -1..40, so each number is probed once and the count of named ones
  // can be compared with the map's size.
  std::vector<int32_t> probes = {INT32_MIN, INT32_MAX, 255, 1000};
  for (int32_t n = -1; n <= 40; ++n) probes.push_back(n);
  for (const SignalRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.signal) + " " + row.enumeration);
    EXPECT_TRUE(signals::HasSignalValueNames(row.signal));
    size_t named = 0;
    for (int32_t n : probes) {
      SCOPED_TRACE(n);
      const std::string text = row.nameOf(n);
      const std::string_view got = signals::GetSignalValueName(row.signal, n);
      // The enumeration marks an unnamed number with a text, the signal table with an empty view
      // and no map entry.
      if (text == "Invalid Value") {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(signals::GetSignalValueNames(row.signal).count(n), 0u);
      } else {
        EXPECT_EQ(got, text);
        ++named;
      }
    }
    // The map holds exactly the named numbers (all of which lie in -1..40), and no
    // entry carries the text of an unnamed number.
    const auto& map = signals::GetSignalValueNames(row.signal);
    // An extra entry under a number that was not probed would make the map larger than the count.
    EXPECT_EQ(map.size(), named);
    for (const auto& [number, name] : map) {
      EXPECT_EQ(name, row.nameOf(number));
      EXPECT_NE(name, "Invalid Value");
    }
  }
}

TEST(SignalValueNames, OnlyTheListedSignalsHaveNames) {
  std::set<int32_t> listed;
  for (const SignalRow& row : AllRows()) listed.insert(row.signal);
  int with_names = 0;
  // Runs past 65535 on purpose: a lookup that cut the signal to 16 bits would take 67335 for 1799
  // and report names for an unlisted signal.
  for (int32_t signal = -1; signal <= 70000; ++signal) {
    if (signals::HasSignalValueNames(signal)) {
      ++with_names;
      EXPECT_TRUE(listed.count(signal)) << signal;
    }
  }
  // Each hit was found in the list, and the list has 75 rows, so 75 hits mean that the two sets
  // are the same.
  EXPECT_EQ(with_names, 75);
  EXPECT_FALSE(signals::HasSignalValueNames(INT32_MIN));
  EXPECT_FALSE(signals::HasSignalValueNames(INT32_MAX));
}

TEST(SignalValueNames, KnownNames) {
  struct Case {
    int32_t signal;
    int32_t value;
    const char* want;
  };
  const Case cases[] = {
      {1799, 3, "DutyCycleOut"},
      {1799, 38, ""},  // the enumeration itself says "Invalid Value" here
      {1838, 37, "KinetraExpoTorqueCurrentFOC"},
      {2117, 1, "Morvane500_Integrated"},
      {2366, 1, "Tavik_JST"},
      {1920, 7, ""},  // a number missing inside the list
      {1920, 9, "RemotePindraPWM1"},
      {1807, 0, "Disabled"},
      {2656, 0, "Enabled"},
      {1773, 0, "Closed To Ground"},
      {2675, 9, "TwinkleOff"},
      {2682, 0, "Empty"},
      {2703, 1, "Opposed"},
      {100, 0, ""},
      {100, 1, ""},
      {-1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + "/" + std::to_string(c.value));
    EXPECT_EQ(signals::GetSignalValueName(c.signal, c.value), c.want);
  }
  EXPECT_EQ(signals::GetValueName(signals::ControlModeValue{38}), "Invalid Value");
}

TEST(SignalValueNames, SignalsWithoutNamesShareOneEmptyMap) {
  EXPECT_FALSE(signals::HasSignalValueNames(100));
  const auto& empty = signals::GetSignalValueNames(100);
  EXPECT_TRUE(empty.empty());
  // The addresses are compared, not the contents, because any two empty maps would be equal.
  EXPECT_EQ(&empty, &signals::GetSignalValueNames(28));
  EXPECT_EQ(&empty, &signals::GetSignalValueNames(10001));
  const std::string_view none = signals::GetSignalValueName(100, 0);
  EXPECT_EQ(none.size(), 0u);
  // A default-constructed string_view has a null data pointer. The result for a missing name must
  // not, so that data() can still be passed on as text.
  EXPECT_NE(none.data(), nullptr);
  EXPECT_NE(signals::GetSignalValueName(1799, 38).data(), nullptr);
}

TEST(SignalValueNames, SignalsOfOneEnumerationHoldEqualMaps) {
  const auto& robot = signals::GetSignalValueNames(1807);
  EXPECT_EQ(robot.size(), 2u);
  EXPECT_EQ(robot.at(0), "Disabled");
  EXPECT_EQ(robot.at(1), "Enabled");
  // Compares contents. Signals of one enumeration need equal maps, but nothing here asks for them
  // to be the same object.
  EXPECT_EQ(signals::GetSignalValueNames(831), robot);
  const auto& gravity = signals::GetSignalValueNames(1884);
  EXPECT_EQ(gravity.size(), 2u);
  EXPECT_EQ(gravity.at(0), "Elevator_Static");
  EXPECT_EQ(gravity.at(1), "Arm_Cosine");
  EXPECT_EQ(signals::GetSignalValueNames(1892), gravity);
  EXPECT_EQ(signals::GetSignalValueNames(1900), gravity);
  EXPECT_EQ(signals::GetSignalValueNames(2700), signals::GetSignalValueNames(2702));
  // The names are the enumeration's own static texts, not copies.
  EXPECT_EQ(robot.at(1).data(), signals::GetValueName(signals::RobotEnableValue{1}).data());
}

TEST(SignalValueNames, LookupsAllocateNothing) {
  (void)signals::GetSignalValueNames(0);  // the build itself allocates, once
  // Opened after the call above, so the one-time build is left out of the count.
  kyvo::test::AllocationScope scope;
  size_t total = 0;
  // Includes 100 and 10001, which have no names, so the path for a miss is measured too.
  for (int32_t signal : {100, 615, 1799, 1920, 2703, 10001}) {
    for (int32_t n = -1; n <= 40; ++n) total += signals::GetSignalValueName(signal, n).size();
    total += signals::GetSignalValueNames(signal).size();
    total += signals::HasSignalValueNames(signal) ? 1 : 0;
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(total, 0u);
}

}  // namespace
