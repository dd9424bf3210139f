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

// Enabled for the next 100 ms.
inline void FeedEnable() { c_kyvo_vireon6_unmanaged_feed_enable(100); }

// How often the feeders below feed: ten feeds in what one keeps the program enabled, so a loaded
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
