/*
 * Routes the kit's logging calls to one signal logger that can be swapped at run time. Each
 * CANComm call looks the logger up afresh through SignalLogger, so an install takes effect from
 * the next call on. Installing only swaps a pointer: it neither stops the old logger nor hands its
 * path or schemas to the new one.
 */
#include "platform/can/logger_entry_points.h"

#include <atomic>

#include "log/yarl_logger.h"
#include "platform/time_source.h"

namespace kyvo::vireon::platform::can {

namespace {
std::atomic<BaseYarlLogger*> g_installed{nullptr};
}  // namespace

BaseYarlLogger& SignalLogger() {
  // Loaded once into a local, because a second load after the null check could see a concurrent
  // uninstall. Acquire pairs with the release store in InstallSignalLogger, so the logger's
  // construction is visible here.
  BaseYarlLogger* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : *YarlLogger::GetInstance();
}

// Does not wait for calls already running on the previous logger, so that one must outlive them.
void InstallSignalLogger(BaseYarlLogger* logger) { g_installed.store(logger, std::memory_order_release); }

StatusCode CANComm_SetLoggerPath(const char* path) { return SignalLogger().SetLoggerPath(path); }

std::string_view CANComm_GetLoggerPath() { return SignalLogger().GetLoggerPath(); }

StatusCode CANComm_StartLogger() { return SignalLogger().Start(); }

StatusCode CANComm_StopLogger() { return SignalLogger().Stop(); }

StatusCode CANComm_LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                                 vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                                 const uint8_t* data, uint32_t size, double timeOffsetSeconds) {
  // Whole microseconds of the time source, as seconds.
  const int64_t nowUs = vireon6::utils::GetTimeNs() / 1000;
  // At 2500000 us an offset of -0.5 gives 2.0 s; an offset of -3 gives -0.5, which becomes 0.
  double timestamp = static_cast<double>(nowUs) / 1000000.0 + timeOffsetSeconds;
  if (timestamp < 0) timestamp = 0;
  return SignalLogger().LogUserSignal(name, units, schemaName, schemaType, dataType, data, size, timestamp);
}

StatusCode CANComm_AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                 const uint8_t* data, uint32_t size) {
  return SignalLogger().AddUserSchema(schemaName, schemaType, data, size);
}

bool CANComm_HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType) {
  return SignalLogger().HasUserSchema(schemaName, schemaType);
}

}  // namespace kyvo::vireon::platform::can
