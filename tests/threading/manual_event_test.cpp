/*
 * Checks single, any-of-list and all-of-list waits on ManualEvent, and the counted signals of
 * RcManualEvent. Where a test needs a sleeping waiter, it starts the wait on another thread, polls
 * through Peer until that thread is counted as waiting, and only then signals, clears or resets.
 * The future then carries the result: true for a signal, false for a reset or a time-out. Elapsed
 * times are checked against a lower bound only, so waking late is no failure.
 */
#include "platform/threading/manual_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "event_test_peer.h"

using kyvo::test::Eventually;
using kyvo::vireon::threading::ManualEvent;
using kyvo::vireon::threading::ManualEventTestPeer;
using kyvo::vireon::threading::RcManualEvent;
using Peer = ManualEventTestPeer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLong = 20000;  // ms; long enough never to run out in a passing test

// Runs the operations named by the letters: S Signal, C Clear, R Reset.
template <typename Event>
void Apply(Event& e, const std::string& ops) {
  for (char op : ops) {
    if (op == 'S') e.Signal();
    if (op == 'C') e.Clear();
    if (op == 'R') e.Reset();
  }
}

// The cast drops the fraction, so 29.9 ms gives 29 and a check for at least 30 passes only once 30
// full milliseconds have gone by.
long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Starts WaitForSignal(timeout) on another thread and returns once it sleeps in the wait.
template <typename Event>
std::future<bool> SleepingWaiter(const Event& e, int timeoutMs) {
  // The thread holds a reference to e, so the event must outlive the returned future. Callers
  // declare the event first: the future is then destroyed first, and its destructor waits for the
  // thread that std::async started.
  auto f = std::async(std::launch::async, [&e, timeoutMs] { return e.WaitForSignal(timeoutMs); });
  // Exactly one waiter is expected, so the event must have no other wait in progress.
  EXPECT_TRUE(Eventually([&] { return Peer::Waiters(e) == 1; }));
  return f;
}

TEST(ManualEvent, ZeroTimeoutTestsTheState) {
  struct Case {
    bool initiallySet;
    const char* ops;
    bool expected;
  };
  // SSC ends cleared because signals are not counted here: one Clear undoes both. SRS ends set
  // because a reset does not block later signals.
  const Case cases[] = {
      {false, "", false}, {true, "", true},   {false, "S", true},   {false, "SC", false},
      {false, "SS", true}, {true, "C", false}, {true, "R", false},   {false, "SRS", true},
      {false, "SSC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("set=") + (c.initiallySet ? "1" : "0") + " ops=" + c.ops);
    ManualEvent e(c.initiallySet);
    Apply(e, c.ops);
    EXPECT_EQ(e.WaitForSignal(0), c.expected);
  }
}

// A waiter that looked only at the state after waking could find the event cleared and miss the
// signal. The wait has to notice that a signal came since it began, while the last check shows
// that a new wait finds the event cleared.
TEST(ManualEvent, WaiterSeesSignalFollowedAtOnceByClear) {
  for (int timeout : {-1, kLong}) {
    SCOPED_TRACE(timeout);
    ManualEvent e;
    auto waiter = SleepingWaiter(e, timeout);
    e.Signal();
    e.Clear();
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(e.WaitForSignal(0));
  }
}

TEST(ManualEvent, ResetEndsPendingWaitsWithFalse) {
  for (int timeout : {-1, kLong}) {
    SCOPED_TRACE(timeout);
    ManualEvent e;
    auto first = std::async(std::launch::async, [&] { return e.WaitForSignal(timeout); });
    auto second = std::async(std::launch::async, [&] { return e.WaitForSignal(timeout); });
    // Both threads must be asleep before the reset; one that began its unlimited wait afterwards
    // would have no reset to end it.
    ASSERT_TRUE(Eventually([&] { return Peer::Waiters(e) == 2; }));
    e.Reset();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
  }
}

// The result is true in either interleaving: if the waiter runs between the two calls it sees the
// signal, and if it runs after both, the reset must not hide the signal that came first.
TEST(ManualEvent, SignalBeforeResetStillCounts) {
  ManualEvent e;
  auto waiter = SleepingWaiter(e, -1);
  // Both happen before the waiter can run again: the set is what it sees.
  {
    e.Signal();
    e.Reset();
  }
  EXPECT_TRUE(waiter.get());
}

// A wake-up of the condition variable that brings no change must not end the wait: an
// unlimited wait would otherwise report a time-out, and a timed one would end early.
TEST(ManualEvent, SpuriousWakeupsDoNotEndTheWait) {
  for (int timeout : {-1, kLong}) {
    SCOPED_TRACE(timeout);
    ManualEvent e;
    auto waiter = SleepingWaiter(e, timeout);
    for (int i = 0; i < 20; ++i) {
      Peer::SpuriousWake(e);
      std::this_thread::yield();
    }
    // A zero wait_for only polls: a timeout status means the future has no result yet, so the wait
    // is still going on.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    e.Signal();
    EXPECT_TRUE(waiter.get());
  }
}

TEST(ManualEvent, TimedWaitRunsToItsDeadlineDespiteSpuriousWakeups) {
  ManualEvent e;
  const auto t0 = Clock::now();
  auto waiter = SleepingWaiter(e, 60);
  // The waiter is woken without cause about every millisecond. Were the 60 ms counted afresh after
  // each wake-up, this loop would not end; were a wake-up taken for a time-out, the elapsed time
  // would fall short of 60.
  while (waiter.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
    Peer::SpuriousWake(e);
  }
  EXPECT_FALSE(waiter.get());
  EXPECT_GE(MsSince(t0), 60);
}

TEST(ManualEvent, TimeoutOnAClearedEventGivesFalseAfterTheTimeout) {
  ManualEvent e;
  const auto t0 = Clock::now();
  EXPECT_FALSE(e.WaitForSignal(30));
  EXPECT_GE(MsSince(t0), 30);
}

TEST(ManualEvent, SignalWakesEveryWaiter) {
  ManualEvent e;
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return e.WaitForSignal(kLong); }));
  }
  ASSERT_TRUE(Eventually([&] { return Peer::Waiters(e) == 4; }));
  e.Signal();
  for (auto& w : waiters) EXPECT_TRUE(w.get());
}

// ---- WaitForAnySignal ----

void ExpectNoWatchers(const std::vector<ManualEvent*>& events) {
  // Call it once the wait has returned, since a wait in progress is still counted. A wait has to
  // take itself off each event in its list, also those that had no part in the result.
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Peer::Dependents(*events[i]), 0u);
  }
}

TEST(ManualEventWaitForAny, AlreadySetEventGivesTrueAndLeavesNoWatcher) {
  ManualEvent a, b(true), c;
  const ManualEvent* list[] = {&a, &b, &c};
  EXPECT_TRUE(ManualEvent::WaitForAnySignal(kLong, list));
  ExpectNoWatchers({&a, &b, &c});
}

TEST(ManualEventWaitForAny, TimesOutOnClearedEventsAndLeavesNoWatcher) {
  ManualEvent a, b, c;
  const ManualEvent* list[] = {&a, &b, &c};
  EXPECT_FALSE(ManualEvent::WaitForAnySignal(0, list));
  const auto t0 = Clock::now();
  EXPECT_FALSE(ManualEvent::WaitForAnySignal(40, list));
  EXPECT_GE(MsSince(t0), 40);
  ExpectNoWatchers({&a, &b, &c});
  // With no event that could be set the result is false, whereas WaitForAllSignals gives true for
  // the same empty list.
  EXPECT_FALSE(ManualEvent::WaitForAnySignal(0, std::span<const ManualEvent* const>{}));
}

// Starts WaitForAnySignal on another thread and returns once it sleeps, watching all events.
std::future<bool> SleepingAnyWaiter(const std::vector<const ManualEvent*>& list, int timeoutMs) {
  // The list is copied into the thread because callers pass a braced temporary that is gone soon
  // after this function returns. The events it points to are not copied and must outlive the wait.
  auto f = std::async(std::launch::async, [list, timeoutMs] { return ManualEvent::WaitForAnySignal(timeoutMs, list); });
  EXPECT_TRUE(Eventually([&] {
    for (const ManualEvent* e : list) {
      if (e != nullptr && Peer::Dependents(*e) == 0) return false;
    }
    // Being registered on each event is not yet being asleep, hence this second test. It looks
    // through the last entry, which must therefore not be null.
    return Peer::WatcherWaiters(*list.back()) >= 1;
  }));
  return f;
}

TEST(ManualEventWaitForAny, WakesOnAnySignalOrSignalThenClear) {
  struct Case {
    size_t which;
    bool clearAgain;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "event " << c.which << " clear " << c.clearAgain);
    ManualEvent a, b, c3;
    std::vector<ManualEvent*> events{&a, &b, &c3};
    auto waiter = SleepingAnyWaiter({&a, &b, &c3}, -1);
    events[c.which]->Signal();
    if (c.clearAgain) events[c.which]->Clear();
    EXPECT_TRUE(waiter.get());
    ExpectNoWatchers(events);
  }
}

TEST(ManualEventWaitForAny, ResetOfAWatchedEventEndsTheWaitWithFalse) {
  ManualEvent a, b;
  auto waiter = SleepingAnyWaiter({&a, &b}, -1);
  b.Reset();
  EXPECT_FALSE(waiter.get());
  ExpectNoWatchers({&a, &b});
}

TEST(ManualEventWaitForAny, SpuriousWakeupsDoNotEndTheWait) {
  ManualEvent a, b;
  auto waiter = SleepingAnyWaiter({&a, &b}, kLong);
  for (int i = 0; i < 20; ++i) Peer::SpuriousWakeWatchers(a);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  a.Signal();
  EXPECT_TRUE(waiter.get());
}

TEST(ManualEventWaitForAny, RepeatedAndNullEntriesAreHandled) {
  ManualEvent a;
  auto waiter = SleepingAnyWaiter({&a, nullptr, &a}, kLong);
  // The repeated event is registered once per entry, giving 2, and the null entry adds nothing.
  // Both registrations must be gone after the wait.
  EXPECT_EQ(Peer::Dependents(a), 2u);
  a.Signal();
  EXPECT_TRUE(waiter.get());
  ExpectNoWatchers({&a});
}

TEST(ManualEventWaitForAny, ConcurrentWatchersEachSeeTheSignal) {
  ManualEvent a, b;
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      const ManualEvent* list[] = {&a, &b};
      return ManualEvent::WaitForAnySignal(kLong, list);
    }));
  }
  ASSERT_TRUE(Eventually([&] { return Peer::WatcherWaiters(b) == 3; }));
  b.Signal();
  for (auto& w : waiters) EXPECT_TRUE(w.get());
  ExpectNoWatchers({&a, &b});
}

// ---- WaitForAllSignals ----

TEST(ManualEventWaitForAll, ZeroTimeoutAndEmptyList) {
  ManualEvent set1(true), set2(true), cleared;
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(0, 0, std::span<const ManualEvent* const>{}));
  const ManualEvent* allSet[] = {&set1, &set2};
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(0, 0, allSet));
  const ManualEvent* oneCleared[] = {&set1, &cleared, &set2};
  EXPECT_FALSE(ManualEvent::WaitForAllSignals(0, 0, oneCleared));
  const auto t0 = Clock::now();
  EXPECT_FALSE(ManualEvent::WaitForAllSignals(30, 1, oneCleared));
  EXPECT_GE(MsSince(t0), 30);
}

TEST(ManualEventWaitForAll, CountsEventsSetAfterTheSnapshotEvenIfClearedAgain) {
  ManualEvent a, b, c(true);
  auto waiter = std::async(std::launch::async, [&] {
    const ManualEvent* list[] = {&a, &b, &c};
    return ManualEvent::WaitForAllSignals(kLong, 1, list);
  });
  // A waiter asleep on a has already taken its snapshot, so the changes below all come after it.
  ASSERT_TRUE(Eventually([&] { return Peer::Waiters(a) == 1; }));
  // b changes while the waiter still sleeps on a; it is set and cleared before its turn.
  b.Signal();
  b.Clear();
  c.Clear();  // was set at the snapshot: still counts
  a.Signal();
  a.Clear();
  EXPECT_TRUE(waiter.get());
}

TEST(ManualEventWaitForAll, ResetEndsTheWaitWithFalse) {
  ManualEvent a, b;
  auto waiter = std::async(std::launch::async, [&] {
    const ManualEvent* list[] = {&a, &b};
    return ManualEvent::WaitForAllSignals(-1, 0, list);
  });
  ASSERT_TRUE(Eventually([&] { return Peer::Waiters(a) == 1; }));
  a.Reset();
  EXPECT_FALSE(waiter.get());
}

// Once the time-out is spent, every event still to wait for gets the minimum wait of its
// own: here 100 ms in all, but b still gets a minute after a came quickly.
TEST(ManualEventWaitForAll, LaterEventsGetAtLeastTheMinimumWait) {
  ManualEvent a, b;
  auto waiter = std::async(std::launch::async, [&] {
    const ManualEvent* list[] = {&a, &b};
    return ManualEvent::WaitForAllSignals(100, 60000, list);
  });
  ASSERT_TRUE(Eventually([&] { return Peer::Waiters(a) == 1; }));
  a.Signal();
  ASSERT_TRUE(Eventually([&] { return Peer::Waiters(b) == 1; }));
  // 150 ms is longer than the whole 100 ms time-out, so a wait still pending here is running on
  // the minimum wait given to b.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  b.Signal();
  EXPECT_TRUE(waiter.get());
}

// ---- RcManualEvent ----

TEST(RcManualEvent, CountedSignalsAndClears) {
  struct Case {
    const char* ops;
    bool expected;
  };
  // The count does not fall below zero: CS gives true, so the first Clear left 0 and not -1. SSC
  // leaves 2 - 1 = 1, still set. In SSRSC the reset drops the count to 0, so the later signal and
  // clear end at 0 again.
  const Case cases[] = {
      {"", false},     {"S", true},     {"SC", false},   {"SSC", true},  {"SSCC", false},
      {"C", false},    {"CS", true},    {"SCCS", true},  {"SSR", false}, {"SSRS", true},
      {"SSRSC", false}, {"SSSCC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    RcManualEvent e;
    Apply(e, c.ops);
    EXPECT_EQ(e.WaitForSignal(0), c.expected);
  }
}

TEST(RcManualEvent, WaitsBehaveAsThoseOfManualEvent) {
  {
    RcManualEvent e;
    auto waiter = SleepingWaiter(e, kLong);
    e.Signal();
    e.Clear();
    EXPECT_TRUE(waiter.get());
  }
  {
    RcManualEvent e;
    auto waiter = SleepingWaiter(e, -1);
    e.Reset();
    EXPECT_FALSE(waiter.get());
  }
  {
    RcManualEvent e;
    auto waiter = SleepingWaiter(e, -1);
    for (int i = 0; i < 20; ++i) Peer::SpuriousWake(e);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    e.Signal();
    EXPECT_TRUE(waiter.get());
  }
  {
    RcManualEvent e;
    const auto t0 = Clock::now();
    EXPECT_FALSE(e.WaitForSignal(20));
    EXPECT_GE(MsSince(t0), 20);
  }
}

}  // namespace
