#include "log/logger_manager.h"

#include <array>

#include "platform/can/logger_entry_points.h"

namespace kyvo::vireon::platform::can {

LoggerManager::LoggerManager() = default;

LoggerManager::~LoggerManager() {
  try {
    Dispose();
  } catch (...) {
  }
}

void LoggerManager::Dispose() {
  stopEvent.Signal();
  if (thread.joinable()) thread.join();
}

StatusCode LoggerManager::EnableAutoLogging(bool) { return StatusCode::FeatureNotSupported; }

StatusCode LoggerManager::MaybeStartLogger(bool start) {
  if (!autoLoggingEnabled.load(std::memory_order_acquire)) return StatusCode::OK;
  return start ? CANComm_StartLogger() : CANComm_StopLogger();
}

bool LoggerManager::ShouldStart(bool) { return false; }

void LoggerManager::ProcessAutoLogging(bool) {}

void LoggerManager::Background() {
  const std::array<const threading::ManualEvent*, 2> wake{&startRequestEvent, &stopEvent};
  for (;;) {
    if (stopEvent.WaitForSignal(kRetryWaitMs)) return;
    if (!threading::ManualEvent::WaitForAnySignal(-1, wake)) continue;
    if (stopEvent.WaitForSignal(0)) return;
    const int32_t s = MaybeStartLogger(true);
    // A status already waiting stays: only an empty slot takes the new one.
    int32_t empty = 0;
    startStatus.compare_exchange_strong(empty, s);
    // Served; a failed start stays requested and is tried again on the next pass.
    if (s == 0) startRequestEvent.Clear();
  }
}

}  // namespace kyvo::vireon::platform::can
