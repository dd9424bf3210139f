/*
 * Forwards the replay controls to the platform layer and reads recorded user signals back as typed
 * values. Each getter pairs a C++ type with a data kind and goes through Read, which fetches the
 * bytes, units and timestamp, checks the recorded kind (and the schema, for schema values), and
 * only then has Decode form the value. Nothing is kept here between calls. Getters report failure
 * in the result's status, while LoadFile turns three statuses into exceptions.
 */
#include "hardware/yarl_replay.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "log/yarl_user_types.h"
#include "platform/sim_platform.h"

namespace kyvo::vireon6 {

namespace {

namespace replay_platform = vireon::platform;
using vireon::StatusCode;
using yarl::UserDataType;
using yarl::UserSchemaType;

template <typename T>
using Data = YarlReplay::UnitlessSignalData<T>;

// Lets the last branch of Decode reject an unsupported T at compile time.
template <typename>
inline constexpr bool kIsVector = false;
template <typename E>
inline constexpr bool kIsVector<std::vector<E>> = true;

// The value of `bytes` as the getter of T forms it.
template <typename T>
void Decode(std::vector<uint8_t>& bytes, T& value) {
  // Tested before the arithmetic branch, which bool would also match: copying a byte such as 2
  // into a bool is undefined, whereas here it reads as true.
  if constexpr (std::is_same_v<T, bool>) {
    value = !bytes.empty() && bytes[0] != 0;
  } else if constexpr (std::is_arithmetic_v<T>) {
    // A shorter record fills the low bytes; the rest stays 0.
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Without a zero byte, the whole record becomes the text.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    value.assign(bytes.begin(), end);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    // Leaves `bytes` moved from, so the caller must not read it after Decode.
    value = std::move(bytes);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Length-prefixed elements; a length beyond the bytes left takes what is left, and fewer
    // than four bytes left for a length end the list.
    size_t at = 0;
    // `at` never passes bytes.size(), because `length` is capped below, so this unsigned
    // subtraction cannot wrap.
    while (bytes.size() - at >= 4) {
      const uint32_t declared = uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
                                uint32_t{bytes[at + 3]} << 24;
      at += 4;
      // With 10 bytes and a first length of 9, 6 bytes are left: the element takes those 6, `at`
      // becomes 10 and the loop ends.
      const size_t length = std::min<size_t>(declared, bytes.size() - at);
      value.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
      at += length;
    }
  } else {
    static_assert(kIsVector<T>);
    using E = typename T::value_type;
    // A trailing partial element is dropped: 20 bytes of int64_t give 2 elements and the last 4
    // bytes are ignored.
    value.resize(bytes.size() / sizeof(E));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!value.empty()) std::memcpy(value.data(), bytes.data(), value.size() * sizeof(E));
  }
}

// The replay's wait: whole milliseconds, 0 for a negative or NaN time-out, and 65535 for
// anything longer (saturated: a wait of 65.536 s must not wrap to no wait at all).
uint16_t WaitMilliseconds(double timeoutSeconds) noexcept {
  const double ms = timeoutSeconds * 1000.0;
  // Written as a negation because every comparison with NaN is false.
  if (!(ms > 0.0)) return 0;
  if (ms >= 65535.0) return 65535;
  // In range by now, so the cast is defined; it truncates, so 0.0005 s becomes 0 ms.
  return static_cast<uint16_t>(ms);
}

// One typed read: the replay's answer, then the kind check, then the value.
template <typename T>
Data<T> Read(std::string_view name, UserDataType kind, const YarlSchemaType* schema = nullptr) {
  Data<T> result;
  // Only a view is stored, so the caller's text must outlive the result.
  result.name = name;
  UserDataType recordedKind{};
  UserSchemaType recordedSchema{};
  std::vector<uint8_t> bytes;
  result.status = replay_platform::ReplayGetUserSignal(name, &result.units, recordedKind,
                                                schema != nullptr ? &recordedSchema : nullptr, bytes,
                                                result.timestamp);
  if (result.status != StatusCode::OK) return result;
  // The two schema enums are distinct types, so they are compared by their 16-bit values.
  const bool sameSchema =
      schema == nullptr || static_cast<uint16_t>(recordedSchema) == static_cast<uint16_t>(*schema);
  if (recordedKind != kind || !sameSchema) {
    // Drops the units and timestamp already filled in, so a mismatch carries nothing from the
    // recorded signal.
    result = Data<T>{};
    result.name = name;
    result.status = StatusCode::InvalidParamValue;
    return result;
  }
  // Relies on `value` still being value-initialized: Decode leaves a number at 0 when the record
  // is empty.
  Decode(bytes, result.value);
  return result;
}

}  // namespace

StatusCode YarlReplay::LoadFile(const char* path) {
  const StatusCode status = replay_platform::ReplayLoadFile(path);
  switch (status) {
    case StatusCode::InvalidFile:
      throw std::invalid_argument("Could not open or read the given file.");
    case StatusCode::YarlLogTooOld:
      throw std::invalid_argument("The given yarl log requires an older version of Vireon API.");
    case StatusCode::YarlLogTooNew:
      throw std::invalid_argument("The given yarl log requires a newer version of Vireon API.");
    // Other failures are returned, not thrown, so callers still have to check the status.
    default:
      return status;
  }
}

void YarlReplay::CloseFile() { replay_platform::ReplayCloseFile(); }
bool YarlReplay::IsFileLoaded() { return replay_platform::ReplayIsFileLoaded(); }
StatusCode YarlReplay::Play() { return replay_platform::ReplayPlay(); }
StatusCode YarlReplay::Pause() { return replay_platform::ReplayPause(); }
StatusCode YarlReplay::Stop() { return replay_platform::ReplayStop(); }
bool YarlReplay::WaitForPlayingImpl(double timeoutSeconds) {
  return replay_platform::ReplayIsRunning(WaitMilliseconds(timeoutSeconds));
}
bool YarlReplay::IsFinished() { return replay_platform::ReplayIsFinished(); }
void YarlReplay::SetSpeed(double speed) { replay_platform::ReplaySetSpeed(speed); }
StatusCode YarlReplay::StepTimingImpl(double stepSeconds) { return replay_platform::ReplayStepTiming(stepSeconds); }

Data<std::vector<uint8_t>> YarlReplay::GetSchemaValueImpl(std::string_view name, YarlSchemaType type) {
  return Read<std::vector<uint8_t>>(name, UserDataType::SchemaValue, &type);
}
Data<std::vector<uint8_t>> YarlReplay::GetRawImpl(std::string_view name) {
  return Read<std::vector<uint8_t>>(name, UserDataType::Raw);
}
Data<bool> YarlReplay::GetBooleanImpl(std::string_view name) { return Read<bool>(name, UserDataType::Boolean); }
// A short record is zero-extended, not sign-extended: four FF bytes read as 4294967295 on a
// little-endian machine, not -1.
Data<int64_t> YarlReplay::GetIntegerImpl(std::string_view name) { return Read<int64_t>(name, UserDataType::Integer); }
Data<float> YarlReplay::GetFloatImpl(std::string_view name) { return Read<float>(name, UserDataType::Float); }
// Kinds are not converted: a signal recorded as Float is refused here with InvalidParamValue.
Data<double> YarlReplay::GetDoubleImpl(std::string_view name) { return Read<double>(name, UserDataType::Double); }
Data<std::string> YarlReplay::GetStringImpl(std::string_view name) {
  return Read<std::string>(name, UserDataType::String);
}
Data<std::vector<uint8_t>> YarlReplay::GetBooleanArrayImpl(std::string_view name) {
  // Elements are the recorded bytes unchanged, not normalized to 0 or 1.
  return Read<std::vector<uint8_t>>(name, UserDataType::BooleanArray);
}
Data<std::vector<int64_t>> YarlReplay::GetIntegerArrayImpl(std::string_view name) {
  return Read<std::vector<int64_t>>(name, UserDataType::IntegerArray);
}
Data<std::vector<float>> YarlReplay::GetFloatArrayImpl(std::string_view name) {
  return Read<std::vector<float>>(name, UserDataType::FloatArray);
}
Data<std::vector<double>> YarlReplay::GetDoubleArrayImpl(std::string_view name) {
  return Read<std::vector<double>>(name, UserDataType::DoubleArray);
}
Data<std::vector<std::string>> YarlReplay::GetStringArrayImpl(std::string_view name) {
  return Read<std::vector<std::string>>(name, UserDataType::StringArray);
}

}  // namespace kyvo::vireon6
