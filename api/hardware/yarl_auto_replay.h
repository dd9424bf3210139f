#pragma once
// Values of the robot program's own that survive into a replay. Each registered value has a
// name, a getter of its live value and a setter for a replayed one. Against the hardware or
// simulation tools library, Update records every value into the signal log; against the
// replay build it reads every value back from the replayed log and hands it to the setter.
// The way is chosen once per value, when it is registered.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/yarl_replay.h"
#include "hardware/yarl_schema_type.h"
#include "platform/status_code.h"

namespace kyvo::vireon6 {

// One replayed value, as a setter receives it (status 0): the replay's read, moved on.
// `name` views the registered name.
template <typename T>
using SignalMeasurement = YarlReplay::UnitlessSignalData<T>;

// Registration and Update belong to one thread (or are kept apart by the caller); the
// registry takes no lock.
class YarlAutoReplay {
 public:
  template <typename T>
  using Getter = std::function<T()>;
  template <typename T>
  using Setter = std::function<void(SignalMeasurement<T>)>;
  using Bytes = std::vector<uint8_t>;

  YarlAutoReplay() = default;
  YarlAutoReplay(const YarlAutoReplay&) = delete;
  YarlAutoReplay& operator=(const YarlAutoReplay&) = delete;
  YarlAutoReplay(YarlAutoReplay&&) noexcept = default;
  YarlAutoReplay& operator=(YarlAutoReplay&&) noexcept = default;

  // The schema is registered with the logger here, once, when the logger lacks it.
  YarlAutoReplay& WithSchemaValue(std::string name, std::string schemaName, YarlSchemaType type,
                                  std::span<const uint8_t> schema, Getter<std::span<const uint8_t>> getter,
                                  Setter<Bytes> setter);
  YarlAutoReplay& WithSchemaValue(std::string name, std::string schemaName, YarlSchemaType type,
                                  std::string_view schema, Getter<std::span<const uint8_t>> getter,
                                  Setter<Bytes> setter);
  YarlAutoReplay& WithRaw(std::string name, Getter<std::span<const uint8_t>> getter, Setter<Bytes> setter);
  YarlAutoReplay& WithBoolean(std::string name, Getter<bool> getter, Setter<bool> setter);
  YarlAutoReplay& WithInteger(std::string name, Getter<int64_t> getter, Setter<int64_t> setter);
  YarlAutoReplay& WithFloat(std::string name, Getter<float> getter, Setter<float> setter);
  YarlAutoReplay& WithDouble(std::string name, Getter<double> getter, Setter<double> setter);
  YarlAutoReplay& WithString(std::string name, Getter<std::string_view> getter, Setter<std::string> setter);
  YarlAutoReplay& WithBooleanArray(std::string name, Getter<std::span<const bool>> getter, Setter<Bytes> setter);
  YarlAutoReplay& WithBooleanArray(std::string name, Getter<std::span<const uint8_t>> getter, Setter<Bytes> setter);
  YarlAutoReplay& WithIntegerArray(std::string name, Getter<std::span<const int64_t>> getter,
                                   Setter<std::vector<int64_t>> setter);
  YarlAutoReplay& WithFloatArray(std::string name, Getter<std::span<const float>> getter,
                                 Setter<std::vector<float>> setter);
  YarlAutoReplay& WithDoubleArray(std::string name, Getter<std::span<const double>> getter,
                                  Setter<std::vector<double>> setter);
  YarlAutoReplay& WithStringArray(std::string name, Getter<std::span<const std::string_view>> getter,
                                  Setter<std::vector<std::string>> setter);
  YarlAutoReplay& WithStringArray(std::string name, Getter<std::span<const std::string>> getter,
                                  Setter<std::vector<std::string>> setter);

  // Runs every registered value once, in the order of registration: records the live value,
  // or hands the replayed one to the setter (nothing happens while no value was replayed).
  void Update();

 private:
  // A deque: registering never moves an action, so the names that measurements view stay put.
  std::deque<std::function<void()>> actions_;
};

}  // namespace kyvo::vireon6
