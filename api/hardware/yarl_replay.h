#pragma once
// The robot program's handle on the replay of a recorded ".yarl" log: loading it, playing,
// pausing and stopping, its speed and timing, and the user signals recorded in it, read back
// as typed values. Only the replay build of the tools library replays; the hardware and
// simulation builds answer NotSupported (and a replay that is always playing and finished).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/yarl_schema_type.h"
#include "platform/status_code.h"

namespace kyvo::vireon6 {

class YarlReplay {
 public:
  YarlReplay() = delete;

  // One replayed value of a user signal. `name` views the caller's text.
  template <typename T>
  struct UnitlessSignalData {
    std::string_view name;
    T value{};
    double timestamp = 0.0;  // seconds
    std::string units;
    vireon::StatusCode status = vireon::StatusCode::StatusCodeNotInitialized;
  };

  // Throws std::invalid_argument when the file cannot be read (InvalidFile) or needs another
  // interface version (YarlLogTooOld, YarlLogTooNew); returns every other status.
  static vireon::StatusCode LoadFile(const char* path);
  static void CloseFile();
  static bool IsFileLoaded();
  static vireon::StatusCode Play();
  static vireon::StatusCode Pause();
  static vireon::StatusCode Stop();
  // Waits up to `timeoutSeconds` (whole milliseconds, at most 65.535 s) for the replay to
  // play; whether it plays.
  static bool WaitForPlayingImpl(double timeoutSeconds);
  static bool IsFinished();
  static void SetSpeed(double speed);
  static vireon::StatusCode StepTimingImpl(double stepSeconds);

  // Each getter accepts only the data kind its write records; another kind gives an empty
  // result with InvalidParamValue.
  static UnitlessSignalData<std::vector<uint8_t>> GetSchemaValueImpl(std::string_view name, YarlSchemaType type);
  static UnitlessSignalData<std::vector<uint8_t>> GetRawImpl(std::string_view name);
  static UnitlessSignalData<bool> GetBooleanImpl(std::string_view name);
  static UnitlessSignalData<int64_t> GetIntegerImpl(std::string_view name);
  static UnitlessSignalData<float> GetFloatImpl(std::string_view name);
  static UnitlessSignalData<double> GetDoubleImpl(std::string_view name);
  static UnitlessSignalData<std::string> GetStringImpl(std::string_view name);
  static UnitlessSignalData<std::vector<uint8_t>> GetBooleanArrayImpl(std::string_view name);
  static UnitlessSignalData<std::vector<int64_t>> GetIntegerArrayImpl(std::string_view name);
  static UnitlessSignalData<std::vector<float>> GetFloatArrayImpl(std::string_view name);
  static UnitlessSignalData<std::vector<double>> GetDoubleArrayImpl(std::string_view name);
  static UnitlessSignalData<std::vector<std::string>> GetStringArrayImpl(std::string_view name);
};

}  // namespace kyvo::vireon6
