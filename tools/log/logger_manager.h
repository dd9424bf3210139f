#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::platform::can {

// Starts and stops the signal logger from the robot's enable state. Automatic logging is
// not available in this system: the switch refuses and the worker never runs, so the
// logger is started and stopped only by explicit calls.
class LoggerManager {
 public:
  LoggerManager();
  ~LoggerManager();
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // Stops the worker when one runs; in this system none is ever started.
  void Dispose();
  // Refuses with FeatureNotSupported and changes nothing.
  StatusCode EnableAutoLogging(bool enable);
  // Starts (or stops) the signal logger when automatic logging is on; 0 and nothing done
  // while it is off.
  StatusCode MaybeStartLogger(bool start);
  // Whether the enable state asks for a start; never, in this system.
  bool ShouldStart(bool enabled);
  // Called on every heartbeat tick with the debounced enable state.
  void ProcessAutoLogging(bool enabled);
  // The worker: starts the logger on each start request until one start succeeds, keeping
  // the first failure in startStatus. Returns when the stop event is signalled.
  void Background();

  static constexpr int kRetryWaitMs = 50;

  // The first failed automatic start, 0 when there is none. The network state manager
  // takes it every tick by exchanging it with 0.
  std::atomic<int32_t> startStatus{0};

 private:
  // Never set in this system.
  std::atomic<bool> autoLoggingEnabled{false};
  threading::ManualEvent startRequestEvent{false};
  threading::ManualEvent stopEvent{false};
  std::thread thread;
};

}  // namespace kyvo::vireon::platform::can
