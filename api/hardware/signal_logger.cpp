/*
 * Turns typed values into runs of bytes and hands them to the logger's entry points together with
 * a name, units, a kind and a latency. The writers funnel through Log, directly or by way of
 * LogPlain, LogScalar, LogArray and LogStringArray, so the 32-bit size limit and the replacement
 * of null pointers apply to them in one place. AddSchema bypasses Log and repeats both steps
 * itself. The code keeps no state of its own: path, running state and schemas live behind the
 * entry points, whose statuses come back to the caller.
 */
#include "hardware/signal_logger.h"

#include <cstring>
#include <limits>
#include <vector>

#include "hardware/tools_calls.h"
#include "log/yarl_user_types.h"
#include "platform/can/logger_entry_points.h"
#include "platform/can/network_state_manager.h"
#include "platform/report.h"

namespace kyvo::vireon6 {

namespace {

namespace can = vireon::platform::can;
using vireon::StatusCode;
using yarl::UserDataType;
using yarl::UserSchemaType;

// Where an empty run points: the logger is never handed a null pointer.
constexpr uint8_t kNoBytes[1] = {0};

// 4294967295 bytes, held in 64 bits so that sizes are compared before they are narrowed to the
// logger's 32-bit count.
constexpr uint64_t kLongestRun = std::numeric_limits<uint32_t>::max();

// Carries the number over unchanged, so the two enums must give the same schema type the same
// value.
UserSchemaType ToolsSchema(YarlSchemaType type) { return static_cast<UserSchemaType>(static_cast<uint16_t>(type)); }

// One record of `size` bytes. The log counts bytes in 32 bits: a longer run is refused rather
// than recorded cut short.
StatusCode Log(std::string_view name, std::string_view units, std::string_view schema, UserSchemaType schemaType,
               UserDataType kind, const void* data, uint64_t size, double latencySeconds) {
  if (size > kLongestRun) return StatusCode::InvalidParamValue;
  const auto* bytes = data != nullptr ? static_cast<const uint8_t*>(data) : kNoBytes;
  return can::CANComm_LogUserSignal(name, units, schema, schemaType, kind, bytes, static_cast<uint32_t>(size),
                                    latencySeconds);
}

// For kinds that describe their bytes by themselves: the schema name stays empty and the schema
// type is zero.
StatusCode LogPlain(std::string_view name, std::string_view units, UserDataType kind, const void* data,
                    uint64_t size, double latencySeconds) {
  return Log(name, units, {}, UserSchemaType{}, kind, data, size, latencySeconds);
}

template <typename T>
StatusCode LogScalar(std::string_view name, std::string_view units, UserDataType kind, T value,
                     double latencySeconds) {
  // Copies the value's bytes exactly as they lie in memory, in the machine's own byte order: 8
  // bytes for an int64_t or a double, 4 for a float.
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return LogPlain(name, units, kind, bytes, sizeof(T), latencySeconds);
}

template <typename T>
StatusCode LogArray(std::string_view name, std::string_view units, UserDataType kind, std::span<const T> values,
                    double latencySeconds) {
  // Dividing the limit keeps the multiplication below from exceeding it. For doubles the limit is
  // 4294967295 / 8 = 536870911 values, which make 4294967288 bytes; one more value would make
  // 4294967296 and is refused.
  if (values.size() > kLongestRun / sizeof(T)) return StatusCode::InvalidParamValue;
  return LogPlain(name, units, kind, values.data(), uint64_t{values.size()} * sizeof(T), latencySeconds);
}

// Strings or string views: the buffer is sized once to its exact length, then filled.
template <typename S>
StatusCode LogStringArray(std::string_view name, std::span<const S> values, double latencySeconds) {
  // Every string costs a 4-byte length plus its own bytes, so "ab" followed by an empty string
  // makes 4 + 2 + 4 + 0 = 10. Checking inside the loop refuses a list that is too long before any
  // buffer is allocated, and also ensures that each length fits the 32-bit prefix written below.
  uint64_t total = 0;
  for (const S& value : values) {
    total += 4 + uint64_t{value.size()};
    if (total > kLongestRun) return StatusCode::InvalidParamValue;
  }
  std::vector<uint8_t> buffer;
  buffer.reserve(static_cast<size_t>(total));
  for (const S& value : values) {
    const auto length = static_cast<uint32_t>(value.size());
    // The length goes lowest byte first whatever the machine's order: 258 is written as 2, 1, 0,
    // 0.
    for (int shift = 0; shift < 32; shift += 8) buffer.push_back(static_cast<uint8_t>(length >> shift));
    if (length != 0) buffer.insert(buffer.end(), value.begin(), value.end());
  }
  // An empty list still makes a record, of size 0; should the empty buffer give a null pointer,
  // Log replaces it.
  return LogPlain(name, {}, UserDataType::StringArray, buffer.data(), buffer.size(), latencySeconds);
}

}  // namespace

StatusCode SignalLogger::SetPath(const char* path) {
  const StatusCode status = can::CANComm_SetLoggerPath(path);
  // A refused folder the logger has reported already, naming the folder and the system's
  // reason; a generic line after it would only contradict that report.
  if (status == StatusCode::OK || status == StatusCode::DirectoryMissing) return status;
  // Every other failure reports under the same details, so a repeat within the debounce time is
  // printed once.
  const std::string stack = vireon::platform::GetStackTrace(1);
  // Reached only for failures other than DirectoryMissing, so the stack trace is not taken on
  // success or for a refused folder.
  detail::ReportError(1, status, 0, status.GetDescription(), "SignalLogger::SetPath", stack.c_str());
  return status;
}

StatusCode SignalLogger::Start() { return can::CANComm_StartLogger(); }

StatusCode SignalLogger::Stop() { return can::CANComm_StopLogger(); }

StatusCode SignalLogger::EnableAutoLogging(bool enable) {
  return can::NetworkStateManager::GetInstance()._loggerManager.EnableAutoLogging(enable);
}

// Refuses a schema too long for the 32-bit size before narrowing it. An empty schema is passed on
// with size 0 and a valid pointer.
StatusCode SignalLogger::AddSchema(std::string_view name, YarlSchemaType type, std::span<const uint8_t> schema) {
  if (schema.size() > kLongestRun) return StatusCode::InvalidParamValue;
  const uint8_t* bytes = schema.data() != nullptr ? schema.data() : kNoBytes;
  return can::CANComm_AddUserSchema(name, ToolsSchema(type), bytes, static_cast<uint32_t>(schema.size()));
}

// Asks with name and type together, converted the same way as in AddSchema, so a schema is looked
// up under the pair it was added with.
bool SignalLogger::HasSchema(std::string_view name, YarlSchemaType type) {
  return can::CANComm_HasUserSchema(name, ToolsSchema(type));
}

// The one writer that fills the schema name and type. The data must already be encoded to match
// that schema, as the bytes are recorded unchanged.
StatusCode SignalLogger::WriteSchemaValue_Impl(std::string_view name, std::string_view schema, YarlSchemaType type,
                                               std::span<const uint8_t> data, double latencySeconds) {
  return Log(name, {}, schema, ToolsSchema(type), UserDataType::SchemaValue, data.data(), data.size(),
             latencySeconds);
}

StatusCode SignalLogger::WriteRaw_Impl(std::string_view name, std::span<const uint8_t> data, double latencySeconds) {
  return LogPlain(name, {}, UserDataType::Raw, data.data(), data.size(), latencySeconds);
}

StatusCode SignalLogger::WriteBoolean_Impl(std::string_view name, bool value, double latencySeconds) {
  // Written out as exactly 1 or 0, so the record does not depend on how the compiler stores a
  // bool.
  const uint8_t byte = value ? 1 : 0;
  return LogPlain(name, {}, UserDataType::Boolean, &byte, 1, latencySeconds);
}

StatusCode SignalLogger::WriteInteger_Impl(std::string_view name, int64_t value, std::string_view units,
                                           double latencySeconds) {
  return LogScalar(name, units, UserDataType::Integer, value, latencySeconds);
}

StatusCode SignalLogger::WriteFloat_Impl(std::string_view name, float value, std::string_view units,
                                         double latencySeconds) {
  return LogScalar(name, units, UserDataType::Float, value, latencySeconds);
}

StatusCode SignalLogger::WriteDouble_Impl(std::string_view name, double value, std::string_view units,
                                          double latencySeconds) {
  return LogScalar(name, units, UserDataType::Double, value, latencySeconds);
}

// The length comes from the view, so the text needs no terminating zero, and zero bytes inside it
// are recorded too.
StatusCode SignalLogger::WriteString_Impl(std::string_view name, std::string_view value, double latencySeconds) {
  return LogPlain(name, {}, UserDataType::String, value.data(), value.size(), latencySeconds);
}

// One byte per boolean, recorded as given: unlike the single-value writer, this one does not
// convert to 1 or 0.
StatusCode SignalLogger::WriteBooleanArray_Impl(std::string_view name, std::span<const uint8_t> values,
                                                double latencySeconds) {
  return LogArray(name, {}, UserDataType::BooleanArray, values, latencySeconds);
}

StatusCode SignalLogger::WriteIntegerArray_Impl(std::string_view name, std::span<const int64_t> values,
                                                std::string_view units, double latencySeconds) {
  return LogArray(name, units, UserDataType::IntegerArray, values, latencySeconds);
}

StatusCode SignalLogger::WriteFloatArray_Impl(std::string_view name, std::span<const float> values,
                                              std::string_view units, double latencySeconds) {
  return LogArray(name, units, UserDataType::FloatArray, values, latencySeconds);
}

StatusCode SignalLogger::WriteDoubleArray_Impl(std::string_view name, std::span<const double> values,
                                               std::string_view units, double latencySeconds) {
  return LogArray(name, units, UserDataType::DoubleArray, values, latencySeconds);
}

StatusCode SignalLogger::WriteStringArray_Impl(std::string_view name, std::span<const std::string_view> values,
                                               double latencySeconds) {
  return LogStringArray(name, values, latencySeconds);
}

// Gives the same bytes as the overload for views; having both spares a caller with a list of
// strings from building a second list of views.
StatusCode SignalLogger::WriteStringArray_Impl(std::string_view name, std::span<const std::string> values,
                                               double latencySeconds) {
  return LogStringArray(name, values, latencySeconds);
}

}  // namespace kyvo::vireon6
