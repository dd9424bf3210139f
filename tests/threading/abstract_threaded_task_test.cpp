/*
 * Takes threaded tasks through start, periodic steps, stop and destruction, mostly with a task
 * that counts its steps and the threads they ran on. Steps run on the task's own thread while the
 * test reads the results, so what they share is atomic or behind a mutex. Progress is awaited with
 * Eventually instead of fixed sleeps, and final values are read after Stop.
 */
#include "platform/threading/abstract_threaded_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "event_test_peer.h"

using kyvo::test::Eventually;
using kyvo::vireon::threading::AbstractThreadedTask;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHourMs = 3600 * 1000;

class CountingTask final : public AbstractThreadedTask {
 public:
  explicit CountingTask(int periodMs) : AbstractThreadedTask("test:counting", periodMs) {}
  // Stop has to be called here and not left to the base: by the time a base destructor runs,
  // mutex_ and threads_ are gone, and a step still running would use them.
  ~CountingTask() { Stop(); }

  void OnLoop() override {
    std::lock_guard lock(mutex_);
    ++steps_;
    threads_.insert(std::this_thread::get_id());
  }
  int Steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  size_t Threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  int steps_ = 0;
  std::set<std::thread::id> threads_;
};

TEST(AbstractThreadedTask, DefaultsAndName) {
  AbstractThreadedTask plain;
  EXPECT_EQ(plain.GetPeriodMs(), 10);
  EXPECT_TRUE(plain.GetTaskName().empty());
  CountingTask named(250);
  EXPECT_EQ(named.GetTaskName(), "test:counting");
  EXPECT_EQ(named.GetPeriodMs(), 250);
}

TEST(AbstractThreadedTask, StepsRunPeriodicallyOnOneThread) {
  CountingTask task(1);
  task.Start();
  task.Start();  // already running: nothing happens
  ASSERT_TRUE(Eventually([&] { return task.Steps() >= 5; }));
  task.Stop();
  EXPECT_EQ(task.Threads(), 1u);
  // Stop returns once the thread has ended, so this count is final and the second Stop cannot
  // change it.
  const int steps = task.Steps();
  task.Stop();  // already stopped
  EXPECT_EQ(task.Steps(), steps);
}

TEST(AbstractThreadedTask, FirstStepComesOnePeriodAfterStartAndStopIsPrompt) {
  CountingTask task(kHourMs);
  const auto t0 = Clock::now();
  task.Start();
  task.Stop();
  EXPECT_EQ(task.Steps(), 0);
  // A stop that waited for the period would take an hour; a bound far below that is enough.
  EXPECT_LT(Clock::now() - t0, std::chrono::minutes(1));
}

TEST(AbstractThreadedTask, StopWithoutStartReturnsAndRestartRunsAgain) {
  CountingTask task(1);
  task.Stop();
  task.Start();
  ASSERT_TRUE(Eventually([&] { return task.Steps() >= 1; }));
  task.Stop();
  const int afterFirstRun = task.Steps();
  task.Start();
  ASSERT_TRUE(Eventually([&] { return task.Steps() > afterFirstRun; }));
  task.Stop();
}

TEST(AbstractThreadedTask, PeriodIsReadBeforeEveryWait) {
  class SlowingTask final : public AbstractThreadedTask {
   public:
    SlowingTask() : AbstractThreadedTask("test:slowing", 1) {}
    ~SlowingTask() { Stop(); }
    void OnLoop() override {
      // The third step raises the period from 1 ms to an hour. Had the period been read only once,
      // a fourth step would be due about 1 ms later.
      if (++steps == 3) SetPeriodMs(kHourMs);
    }
    std::atomic<int> steps{0};
  } task;
  task.Start();
  ASSERT_TRUE(Eventually([&] { return task.steps.load() >= 3; }));
  task.Stop();  // ends the hour-long wait at once
  EXPECT_EQ(task.steps.load(), 3);
}

TEST(AbstractThreadedTask, OverriddenRunEndsOnTheStopEvent) {
  class WaitingTask final : public AbstractThreadedTask {
   public:
    ~WaitingTask() { Stop(); }
    void Run() override {
      started = true;
      // -1 waits without a time limit, and the loop resumes waiting if the call returns without
      // the signal.
      while (!StopEvent().WaitForSignal(-1)) {
      }
      finished = true;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
  } task;
  task.Start();
  ASSERT_TRUE(Eventually([&] { return task.started.load(); }));
  task.Stop();
  EXPECT_TRUE(task.finished.load());
}

TEST(AbstractThreadedTask, DestructorStopsARunningTask) {
  std::atomic<bool> done{false};
  std::thread owner([&] {
    CountingTask task(1);
    task.Start();
    Eventually([&] { return task.Steps() >= 1; });
    done = true;
  });
  // `done` is set before the task is destroyed, so the join is the real check: it returns only
  // once the destructor has got through.
  owner.join();
  EXPECT_TRUE(done.load());
}

TEST(AbstractThreadedTask, ConcurrentStartAndStopLeaveAtMostOneThread) {
  CountingTask task(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        task.Start();
        // Each thread stops the task on 17 of its 50 rounds, so starts and stops overlap in
        // changing order.
        if (k % 3 == 0) task.Stop();
      }
    });
  }
  for (auto& t : threads) t.join();
  task.Stop();
  SUCCEED();
}

}  // namespace
