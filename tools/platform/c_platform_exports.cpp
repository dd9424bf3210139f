/*
 * Turns plain C calls into calls on the C++ bus, simulation, replay and signal-logging code, and
 * keeps no state of its own between calls. Exports that return a status make those calls inside
 * GuardedExport, directly or through a helper; exports that return bool or nothing catch
 * exceptions themselves and fall back to a fixed answer. Replay getters fetch into a local
 * Replayed, check it, and only then copy the value into C-allocator memory or the caller's
 * variable. Writers hand their value as raw bytes to Log, which passes them to the logger. String
 * arrays travel as one packed byte block, so PackStringArray and UnpackStringArray must change
 * together.
 */
#include "platform/c_platform_exports.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/c_export_guard.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/logger_entry_points.h"
#include "platform/can/network_state_manager.h"
#include "platform/sim_platform.h"

using kyvo::vireon::StatusCode;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
namespace can = kyvo::vireon::platform::can;
namespace platform = kyvo::vireon::platform;
using kyvo::vireon::platform::GuardedExport;

namespace kyvo::vireon::platform {

// Appends the records to one growing buffer. For {"ab", null} on a little-endian host the result
// is 02 00 00 00 'a' 'b' 00 00 00 00, ten bytes: a null entry is packed as an empty text, so the
// number of texts is kept.
std::vector<uint8_t> PackStringArray(const char* const* texts, uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    const char* t = texts[i] != nullptr ? texts[i] : "";
    const uint32_t n = static_cast<uint32_t>(std::strlen(t));
    // An offset rather than a pointer, because the resize may move the buffer.
    const size_t at = out.size();
    out.resize(at + sizeof n + n);
    // memcpy because a record can start at any offset, so the length is not necessarily aligned
    // for a uint32_t.
    std::memcpy(out.data() + at, &n, sizeof n);
    std::memcpy(out.data() + at + sizeof n, t, n);
  }
  return out;
}

// Reads records until fewer than four bytes are left; one to three stray bytes at the end are
// dropped. Null data gives an empty list.
std::vector<std::string> UnpackStringArray(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  // at never passes size, because each step takes at most what remains, so the unsigned
  // subtraction cannot wrap.
  while (data != nullptr && size - at >= sizeof(uint32_t)) {
    uint32_t n = 0;
    std::memcpy(&n, data + at, sizeof n);
    at += sizeof n;
    // With seven bytes holding the length 5 and then "abc", take is min(5, 3) = 3: the text
    // becomes "abc", at reaches 7 and the loop ends.
    const size_t take = std::min<size_t>(n, size - at);
    out.emplace_back(reinterpret_cast<const char*>(data + at), take);
    at += take;
  }
  return out;
}

}  // namespace kyvo::vireon::platform

namespace {

// A zero-filled C-allocator copy of the bytes, with one more zero byte behind them.
char* NewText(std::string_view s) {
  // The extra byte ends the text for C callers, as a string_view need not be terminated. It also
  // means that an empty text still gets memory of its own, so null comes back only when the
  // allocation fails.
  char* p = static_cast<char*>(std::calloc(s.size() + 1, 1));
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (p != nullptr && !s.empty()) std::memcpy(p, s.data(), s.size());
  return p;
}

// Copies count elements out of a byte buffer, which must hold at least count * sizeof(T) bytes;
// GetArray ensures this by rounding its count down. T must be a type that can be copied byte by
// byte.
template <typename T>
T* NewCopy(const uint8_t* bytes, size_t count) {
  // At least one element is requested, since calloc may return null for zero elements. An empty
  // array thus still gives the caller a non-null pointer to free.
  T* p = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
  if (p != nullptr && count > 0) std::memcpy(p, bytes, count * sizeof(T));
  return p;
}

// One fetched signal in memory that C++ frees by itself. Because the checks run on this copy, a
// getter that fails them has allocated nothing the caller would need to free.
struct Replayed {
  std::string units;
  UserDataType type{};
  std::vector<uint8_t> data;
  double timestamp = 0;
};

// Fetches a replayed user signal and checks its kind (and, when given, its schema type).
int32_t Fetch(const char* name, UserDataType expected, const UserSchemaType* expectedSchema, Replayed& r) {
  // The replay getters leave the null check of the name to this line.
  if (name == nullptr) return StatusCode::InvalidParamValue;
  UserSchemaType schema{};
  // The schema type is asked for only when the caller wants it compared; otherwise a null pointer
  // is passed in its place.
  const StatusCode s = platform::ReplayGetUserSignal(name, &r.units, r.type,
                                                     expectedSchema != nullptr ? &schema : nullptr, r.data,
                                                     r.timestamp);
  // The replay's own status goes first, so InvalidParamValue for a wrong kind or schema is given
  // only for a signal that was found.
  if (s != StatusCode::OK) return s;
  if (r.type != expected) return StatusCode::InvalidParamValue;
  if (expectedSchema != nullptr && schema != *expectedSchema) return StatusCode::InvalidParamValue;
  return StatusCode::OK;
}

// Hands out the units and the timestamp. The getters call it last, once nothing more can be
// refused, so a failing call never allocates a units text. The timestamp must not be null, which
// the callers check beforehand; null units only mean that the text is not wanted.
void Finish(const Replayed& r, char** units, double* timestamp) {
  if (units != nullptr) *units = NewText(r.units);
  *timestamp = r.timestamp;
}


// Getters with a data pointer and a size or count: on failure the pointer is null and the
// size 0.
template <typename T>
int32_t GetArray(const char* name, UserDataType expected, char** units, T** data, uint32_t* count,
                 double* timestamp, const UserSchemaType* schema = nullptr) {
  return GuardedExport([&]() -> int32_t {
    // The required outputs are tested before any of them is written, so a call lacking one leaves
    // the others as they were.
    if (data == nullptr || count == nullptr || timestamp == nullptr) return StatusCode::InvalidParamValue;
    *data = nullptr;
    *count = 0;
    Replayed r;
    const int32_t s = Fetch(name, expected, schema, r);
    if (s != StatusCode::OK) return s;
    // Only whole elements count: 20 bytes of int64_t data give 2 elements, and the last 4 bytes
    // are dropped.
    const size_t n = r.data.size() / sizeof(T);
    *data = NewCopy<T>(r.data.data(), n);
    *count = static_cast<uint32_t>(n);
    Finish(r, units, timestamp);
    return StatusCode::OK;
  });
}

// Scalar getters copy at most the value's size; their outputs stay untouched on failure.
template <typename T>
int32_t GetScalar(const char* name, UserDataType expected, char** units, T* value, double* timestamp) {
  // The null check, the fetch and the copy into a local all come before the first write to an
  // output, which is what keeps the outputs untouched on failure.
  return GuardedExport([&]() -> int32_t {
    if (value == nullptr || timestamp == nullptr) return StatusCode::InvalidParamValue;
    Replayed r;
    const int32_t s = Fetch(name, expected, nullptr, r);
    if (s != StatusCode::OK) return s;
    // Starts at zero so that a value shorter than T has its missing bytes zeroed: the two bytes 05
    // 00 read as int64_t give 5 on a little-endian host. Bytes beyond sizeof(T) are ignored.
    T v{};
    std::memcpy(&v, r.data.data(), std::min(r.data.size(), sizeof(T)));
    *value = v;
    Finish(r, units, timestamp);
    return StatusCode::OK;
  });
}

// The common end of all signal writers. It takes the value as raw memory, so numbers are logged in
// host byte order, the form in which the replay getters copy them back. Only schema values pass a
// schema name and type; the others use the empty defaults.
int32_t Log(const char* name, std::string_view units, UserDataType type, const void* data, size_t size,
            double offset, std::string_view schemaName = {}, UserSchemaType schemaType = UserSchemaType{}) {
  return GuardedExport([&]() -> int32_t {
    // Null data is accepted for an empty value. The limit on size keeps the cast to uint32_t below
    // from cutting a larger size down to a wrong one.
    if (name == nullptr || (data == nullptr && size > 0) || size > UINT32_MAX) return StatusCode::InvalidParamValue;
    return can::CANComm_LogUserSignal(name, units, schemaName, schemaType, type, static_cast<const uint8_t*>(data),
                                      static_cast<uint32_t>(size), offset);
  });
}

// Lets writers take null units as empty ones; building a string_view from a null char pointer is
// undefined.
std::string_view View(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

}  // namespace

// Only network type 2 counts as FD. An exception also answers false, so false does not prove that
// the bus was queried.
bool c_kyvo_vireon6_platform_canbus_is_network_fd(const char* network) {
  try {
    return network != nullptr && can::CANbus_GetNetworkType(network) == 2;
  } catch (...) {
    return false;
  }
}

int32_t c_kyvo_vireon6_platform_canbus_get_status(float* utilization, uint32_t* busOffCount, uint32_t* txFullCount,
                                                  uint32_t* rxErrorCount, uint32_t* txErrorCount,
                                                  const char* network, bool announce) {
  // The five outputs are passed on as references below, so each pointer must be known to be
  // non-null before it is dereferenced.
  return GuardedExport([&]() -> int32_t {
    if (utilization == nullptr || busOffCount == nullptr || txFullCount == nullptr || rxErrorCount == nullptr ||
        txErrorCount == nullptr || network == nullptr) {
      return StatusCode::InvalidParamValue;
    }
    // A driver that measures nothing (the simulated bus) writes nothing: the caller still gets
    // zeros rather than whatever its variables held.
    *utilization = 0.0f;
    *busOffCount = *txFullCount = *rxErrorCount = *txErrorCount = 0;
    // Starts at 0, so a driver that leaves the status alone reports success along with the zeros.
    int status = 0;
    can::CANbus_GetStatus(*utilization, *busOffCount, *txFullCount, *rxErrorCount, *txErrorCount, status, network,
                          announce);
    return status;
  });
}

int32_t c_kyvo_vireon6_platform_canbus_sendmessage(uint32_t arbId, const uint8_t* data, uint8_t length,
                                                   const char* network, bool announce) {
  return GuardedExport([&]() -> int32_t {
    // Null data is fine for a frame without data bytes.
    if (network == nullptr || !can::IsValidArbId(arbId) || (data == nullptr && length > 0)) {
      return StatusCode::InvalidParamValue;
    }
    return can::CANbus_SendFrame(arbId, data, length, network, announce);
  });
}

int32_t c_kyvo_vireon6_platform_canbus_receivemessage(uint32_t arbId, uint8_t* data, uint8_t* length,
                                                      const char* network, bool announce) {
  return GuardedExport([&]() -> int32_t {
    // *length is read here as the capacity and overwritten below, so the caller must set it again
    // before every call. After a failed receive it is 0, and passing it back unchanged would be
    // refused here.
    if (data == nullptr || length == nullptr || *length == 0 || network == nullptr) {
      return StatusCode::InvalidParamValue;
    }
    can::canframe_t frame{};  // stays zeroed when nothing was received
    int status = 0;
    can::CANComm_ReceiveMessage(arbId, frame, &status, network, announce);
    // On failure only the length is changed; the caller's data buffer keeps its contents.
    if (status != StatusCode::OK) {
      *length = 0;
      return status;
    }
    // The smallest of the received length, the caller's capacity and the frame's maximum. A frame
    // of 8 bytes read into a buffer of 4 gives 4 bytes and *length 4; the rest is dropped and the
    // status is still OK.
    const uint8_t n = std::min<uint8_t>({frame.len, *length, can::kMaxFdPayload});
    std::memcpy(data, frame.data, n);
    *length = n;
    return status;
  });
}

int32_t c_kyvo_vireon6_platform_sim_create(int32_t type, int32_t id) {
  // The braces turn the status into a plain int32_t, which fixes the lambda's return type; without
  // them it would be whatever type the platform call returns. The other one-line exports do the
  // same.
  return GuardedExport([&] { return int32_t{platform::SimCreate(static_cast<platform::DeviceType>(type), id)}; });
}
int32_t c_kyvo_vireon6_platform_sim_destroy(int32_t type, int32_t id) {
  return GuardedExport([&] { return int32_t{platform::SimDestroy(static_cast<platform::DeviceType>(type), id)}; });
}
int32_t c_kyvo_vireon6_platform_sim_destroy_all() {
  return GuardedExport([&] { return int32_t{platform::SimDestroyAll()}; });
}
int32_t c_kyvo_vireon6_platform_sim_set_physics_input(int32_t type, int32_t id, const char* name, double value) {
  return GuardedExport([&]() -> int32_t {
    if (name == nullptr) return StatusCode::InvalidParamValue;
    return platform::SimSetPhysicsInput(static_cast<platform::DeviceType>(type), id, name, value);
  });
}
int32_t c_kyvo_vireon6_platform_sim_get_physics_value(int32_t type, int32_t id, const char* name, double* value) {
  return GuardedExport([&]() -> int32_t {
    // value is checked here because the call below takes it by reference.
    if (name == nullptr || value == nullptr) return StatusCode::InvalidParamValue;
    return platform::SimGetPhysicsValue(static_cast<platform::DeviceType>(type), id, name, *value);
  });
}
int32_t c_kyvo_vireon6_platform_sim_get_last_error(int32_t type, int32_t id) {
  return GuardedExport([&] { return int32_t{platform::SimGetLastError(static_cast<platform::DeviceType>(type), id)}; });
}
int32_t c_kyvo_vireon6_platform_replay_load_file(const char* path) {
  return GuardedExport([&]() -> int32_t {
    if (path == nullptr) return StatusCode::InvalidParamValue;
    return platform::ReplayLoadFile(path);
  });
}
// With no return value there is nothing to report a failure with, so an exception ends here
// instead of reaching the C caller.
void c_kyvo_vireon6_platform_replay_close_file() {
  try {
    platform::ReplayCloseFile();
  } catch (...) {
  }
}
bool c_kyvo_vireon6_platform_replay_is_file_loaded() {
  try {
    return platform::ReplayIsFileLoaded();
  } catch (...) {
    return false;
  }
}
int32_t c_kyvo_vireon6_platform_replay_play() { return GuardedExport([] { return int32_t{platform::ReplayPlay()}; }); }
int32_t c_kyvo_vireon6_platform_replay_pause() {
  return GuardedExport([] { return int32_t{platform::ReplayPause()}; });
}
int32_t c_kyvo_vireon6_platform_replay_stop() { return GuardedExport([] { return int32_t{platform::ReplayStop()}; }); }
bool c_kyvo_vireon6_platform_replay_is_running(uint16_t timeMs) {
  try {
    return platform::ReplayIsRunning(timeMs);
  } catch (...) {
    return false;
  }
}
// Unlike the other bool exports this one answers true on an exception, so a caller that loops
// until the replay is finished does not loop forever.
bool c_kyvo_vireon6_platform_replay_is_finished() {
  try {
    return platform::ReplayIsFinished();
  } catch (...) {
    return true;
  }
}
void c_kyvo_vireon6_platform_replay_set_speed(double speed) {
  try {
    platform::ReplaySetSpeed(speed);
  } catch (...) {
  }
}
int32_t c_kyvo_vireon6_platform_replay_step_timing(double seconds) {
  return GuardedExport([&] { return int32_t{platform::ReplayStepTiming(seconds)}; });
}

int32_t c_kyvo_vireon6_platform_replay_get_schema_value(const char* name, uint16_t schemaType, char** units,
                                                       uint8_t** data, uint32_t* size, double* timestamp) {
  // A local, because GetArray takes the expected schema by pointer; the pointer is used only
  // during the call. A signal with another schema type is refused even if it is a schema value.
  const UserSchemaType schema{schemaType};
  return GetArray<uint8_t>(name, UserDataType::SchemaValue, units, data, size, timestamp, &schema);
}
int32_t c_kyvo_vireon6_platform_replay_get_raw(const char* name, char** units, uint8_t** data, uint32_t* size,
                                              double* timestamp) {
  return GetArray<uint8_t>(name, UserDataType::Raw, units, data, size, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_boolean(const char* name, char** units, bool* value, double* timestamp) {
  return GuardedExport([&]() -> int32_t {
    // Read as a byte and then compared with zero, so a stored 2 becomes true; copying such a byte
    // straight into a bool would not give a valid bool.
    uint8_t byte = 0;
    const int32_t s = GetScalar<uint8_t>(name, UserDataType::Boolean, units, &byte, timestamp);
    if (s == StatusCode::OK && value != nullptr) *value = byte != 0;
    return value == nullptr ? int32_t{StatusCode::InvalidParamValue} : s;
  });
}
int32_t c_kyvo_vireon6_platform_replay_get_integer(const char* name, char** units, int64_t* value,
                                                  double* timestamp) {
  return GetScalar(name, UserDataType::Integer, units, value, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_float(const char* name, char** units, float* value, double* timestamp) {
  return GetScalar(name, UserDataType::Float, units, value, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_double(const char* name, char** units, double* value, double* timestamp) {
  return GetScalar(name, UserDataType::Double, units, value, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_string(const char* name, char** units, char** text, uint32_t* length,
                                                 double* timestamp) {
  return GuardedExport([&]() -> int32_t {
    if (text == nullptr || length == nullptr || timestamp == nullptr) return StatusCode::InvalidParamValue;
    *text = nullptr;
    *length = 0;
    Replayed r;
    const int32_t s = Fetch(name, UserDataType::String, nullptr, r);
    if (s != StatusCode::OK) return s;
    // Only a view into r.data, so r has to stay alive until NewText has copied it.
    const std::string_view all(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    // Cuts at the first zero byte, so that *length agrees with strlen of the text: "ab", a zero
    // and "cd" give "ab" and 2. Without a zero byte find returns npos and substr keeps everything.
    const std::string_view t = all.substr(0, all.find('\0'));
    *text = NewText(t);
    *length = static_cast<uint32_t>(t.size());
    Finish(r, units, timestamp);
    return StatusCode::OK;
  });
}
int32_t c_kyvo_vireon6_platform_replay_get_boolean_array(const char* name, char** units, bool** data,
                                                        uint32_t* count, double* timestamp) {
  // GetArray divides the byte count by sizeof(bool), so one stored byte must be one element.
  static_assert(sizeof(bool) == 1);
  return GetArray<bool>(name, UserDataType::BooleanArray, units, data, count, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_integer_array(const char* name, char** units, int64_t** data,
                                                        uint32_t* count, double* timestamp) {
  return GetArray<int64_t>(name, UserDataType::IntegerArray, units, data, count, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_float_array(const char* name, char** units, float** data, uint32_t* count,
                                                      double* timestamp) {
  return GetArray<float>(name, UserDataType::FloatArray, units, data, count, timestamp);
}
int32_t c_kyvo_vireon6_platform_replay_get_double_array(const char* name, char** units, double** data,
                                                       uint32_t* count, double* timestamp) {
  return GetArray<double>(name, UserDataType::DoubleArray, units, data, count, timestamp);
}
// Hands out one allocation for the pointer array and one more per text, besides the units. The
// caller frees each text before the array that holds the pointers.
int32_t c_kyvo_vireon6_platform_replay_get_string_array(const char* name, char** units, char*** texts,
                                                       uint32_t* count, double* timestamp) {
  return GuardedExport([&]() -> int32_t {
    if (texts == nullptr || count == nullptr || timestamp == nullptr) return StatusCode::InvalidParamValue;
    *texts = nullptr;
    *count = 0;
    Replayed r;
    const int32_t s = Fetch(name, UserDataType::StringArray, nullptr, r);
    if (s != StatusCode::OK) return s;
    const std::vector<std::string> items = platform::UnpackStringArray(r.data.data(), r.data.size());
    // One slot is requested even for no texts, so that an empty array is not mistaken for a failed
    // allocation.
    char** array = static_cast<char**>(std::calloc(items.empty() ? 1 : items.size(), sizeof(char*)));
    // *texts and *count still hold the null and 0 set above, and no text has been allocated yet.
    if (array == nullptr) return StatusCode::BufferFailure;
    for (size_t i = 0; i < items.size(); ++i) array[i] = NewText(items[i]);
    *texts = array;
    *count = static_cast<uint32_t>(items.size());
    Finish(r, units, timestamp);
    return StatusCode::OK;
  });
}

int32_t c_kyvo_vireon6_platform_set_logger_path(const char* directory) {
  return GuardedExport([&]() -> int32_t {
    // Only null is refused here; an empty directory is passed on, as it has a meaning of its own.
    if (directory == nullptr) return StatusCode::InvalidParamValue;
    return can::CANComm_SetLoggerPath(directory);
  });
}
int32_t c_kyvo_vireon6_platform_start_logger() {
  return GuardedExport([] { return int32_t{can::CANComm_StartLogger()}; });
}
int32_t c_kyvo_vireon6_platform_stop_logger() {
  return GuardedExport([] { return int32_t{can::CANComm_StopLogger()}; });
}
int32_t c_kyvo_vireon6_platform_enable_auto_logging(bool enable) {
  return GuardedExport([&] {
    // Asks the logger manager of the shared NetworkStateManager directly, where the neighbouring
    // exports go through CANComm_ functions.
    return int32_t{can::NetworkStateManager::GetInstance()._loggerManager.EnableAutoLogging(enable)};
  });
}
int32_t c_kyvo_vireon6_platform_add_schema(const char* name, uint16_t type, const uint8_t* data, uint32_t size) {
  return GuardedExport([&]() -> int32_t {
    // A schema without bytes may come with null data.
    if (name == nullptr || (data == nullptr && size > 0)) return StatusCode::InvalidParamValue;
    return can::CANComm_AddUserSchema(name, UserSchemaType{type}, data, size);
  });
}
// Same path as add_schema: the size alone sets the length, and no terminating zero is looked for.
int32_t c_kyvo_vireon6_platform_add_schema_string(const char* name, uint16_t type, const uint8_t* data,
                                                 uint32_t size) {
  return c_kyvo_vireon6_platform_add_schema(name, type, data, size);
}
bool c_kyvo_vireon6_platform_has_schema(const char* name, uint16_t type) {
  try {
    // A null name answers false without asking the logger.
    return name != nullptr && can::CANComm_HasUserSchema(name, UserSchemaType{type});
  } catch (...) {
    return false;
  }
}

int32_t c_kyvo_vireon6_platform_write_schema_value(const char* name, const char* schemaName, uint16_t schemaType,
                                                  const uint8_t* data, uint32_t size, double timeOffset) {
  // Must be tested before Log is called, because the argument is converted to a string_view at the
  // call, and that is undefined for null.
  if (schemaName == nullptr) return StatusCode::InvalidParamValue;
  return Log(name, {}, UserDataType::SchemaValue, data, size, timeOffset, schemaName, UserSchemaType{schemaType});
}
int32_t c_kyvo_vireon6_platform_write_raw(const char* name, const uint8_t* data, uint32_t size, double timeOffset) {
  return Log(name, {}, UserDataType::Raw, data, size, timeOffset);
}
// The byte is logged as given, not reduced to 0 or 1; the boolean replay getter takes any non-zero
// byte as true.
int32_t c_kyvo_vireon6_platform_write_boolean(const char* name, uint8_t value, double timeOffset) {
  return Log(name, {}, UserDataType::Boolean, &value, 1, timeOffset);
}
// The units follow the value here but come before it in the float and double writers.
int32_t c_kyvo_vireon6_platform_write_integer(const char* name, int64_t value, const char* units, double timeOffset) {
  return Log(name, View(units), UserDataType::Integer, &value, sizeof value, timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_float(const char* name, const char* units, float value, double timeOffset) {
  return Log(name, View(units), UserDataType::Float, &value, sizeof value, timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_double(const char* name, const char* units, double value, double timeOffset) {
  return Log(name, View(units), UserDataType::Double, &value, sizeof value, timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_string(const char* name, const char* text, uint32_t maxLength,
                                            double timeOffset) {
  if (text == nullptr) return StatusCode::InvalidParamValue;
  // strnlen looks at no more than maxLength bytes, so a text that fills its buffer needs no
  // terminator. "hello" with maxLength 3 logs "hel", with 10 all 5 bytes; the terminator is not
  // logged.
  return Log(name, {}, UserDataType::String, text, ::strnlen(text, maxLength), timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_boolean_array(const char* name, const uint8_t* data, uint32_t count,
                                                   double timeOffset) {
  // One byte per boolean, so the count is also the size in bytes.
  return Log(name, {}, UserDataType::BooleanArray, data, count, timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_integer_array(const char* name, const int64_t* data, uint32_t count,
                                                   const char* units, double timeOffset) {
  // The product is formed as size_t so that, where that is 64 bits wide, a huge count meets the
  // limit in Log instead of wrapping: 536,870,912 elements of 8 bytes are 4,294,967,296 bytes, one
  // more than UINT32_MAX, and are refused.
  return Log(name, View(units), UserDataType::IntegerArray, data, size_t{count} * sizeof(int64_t), timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_float_array(const char* name, const float* data, uint32_t count,
                                                 const char* units, double timeOffset) {
  return Log(name, View(units), UserDataType::FloatArray, data, size_t{count} * sizeof(float), timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_double_array(const char* name, const double* data, uint32_t count,
                                                  const char* units, double timeOffset) {
  return Log(name, View(units), UserDataType::DoubleArray, data, size_t{count} * sizeof(double), timeOffset);
}
int32_t c_kyvo_vireon6_platform_write_string_array(const char* name, const char* const* texts, uint32_t count,
                                                  double timeOffset) {
  // Packing allocates and can throw, so it runs inside the guard too, although Log has its own.
  return GuardedExport([&]() -> int32_t {
    if (texts == nullptr && count > 0) return StatusCode::InvalidParamValue;
    // Must outlive the Log call, which gets a pointer into it. A count of 0 packs to an empty
    // vector, and Log accepts its data pointer even if it is null, because the size is 0.
    const std::vector<uint8_t> packed = platform::PackStringArray(texts, count);
    return Log(name, {}, UserDataType::StringArray, packed.data(), packed.size(), timeOffset);
  });
}
