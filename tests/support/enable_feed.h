#pragma once
// The robot program's enable in a test of the simulation build: a device drives its output only
// while the program keeps feeding enable, as a robot program's loop does. A test feeds it while
// it waits for what a device reports (WhileEnabled), for a stretch of time (EnabledFor), or from
// a thread of its own for as long as an EnableFeed object lives.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/c_platform_exports.h"
#include "support/wait_until.h"

namespace kyvo::test {

// How long one feed keeps the program enabled. A robot program's loop feeds for 100 ms every
// 20 ms; a loaded machine holds a test's thread back for up to a few hundred milliseconds at
// times, which is not the lapse a test means to see. A test that stops feeding sees its devices
// disabled within a second.
inline constexpr int32_t kEnableFeedMs = 500;

// Enabled for the next kEnableFeedMs.
inline void FeedEnable() { c_kyvo_vireon6_unmanaged_feed_enable(kEnableFeedMs); }

// How often the feeders below feed: many feeds in what one keeps the program enabled, so a loaded
// machine that holds a feeder back for a while does not let the enable lapse.
inline constexpr std::chrono::milliseconds kEnableFeedPeriod{10};

// Feeds enable before each look at `condition`; true once it holds (within WaitUntil's generous
// bound for a loaded machine).
template <typename Condition>
bool WhileEnabled(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit) {
  return WaitUntil(
      [&] {
        FeedEnable();
        return condition();
      },
      limit);
}

// Enable fed from a thread of its own from construction until the object goes (its destructor
// signals the thread to stop and joins it).
class EnableFeed {
 public:
  EnableFeed() {
    FeedEnable();  // enabled from here on, however late the thread first runs
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopped_) {
        FeedEnable();
        stop_.wait_for(lock, kEnableFeedPeriod, [this] { return stopped_; });
      }
    });
  }
  ~EnableFeed() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  EnableFeed(const EnableFeed&) = delete;
  EnableFeed& operator=(const EnableFeed&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::thread thread_;
};

// Feeds enable for `seconds` of wall time: for what must hold over a stretch of time (a limit
// that keeps holding, a profile that runs its course). A loaded machine only lengthens it.
inline void EnabledFor(double seconds) {
  const EnableFeed feed;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace kyvo::test
