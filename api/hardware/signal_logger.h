#pragma once
// The robot program's handle on the signal log: the directory of the ".yarl" files, starting
// and stopping the logger, user-signal schemas and user signals of every kind. Every call
// forwards to the tools library's logger; only SetPath reports its own failure.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hardware/yarl_schema_type.h"
#include "platform/status_code.h"

namespace kyvo::vireon6 {

class SignalLogger {
 public:
  SignalLogger() = delete;

  // The directory of the log files; "" selects "./logs". A failure is reported and returned.
  static vireon::StatusCode SetPath(const char* path);
  // AppIsTerminating after the library's exit step: nothing would stop the logger or close its file.
  static vireon::StatusCode Start();
  static vireon::StatusCode Stop();
  // Automatic logging from the enable state; not available (FeatureNotSupported).
  static vireon::StatusCode EnableAutoLogging(bool enable);

  // A schema of a name and kind added again answers OK and keeps its first bytes: the new bytes
  // are dropped, and every file holds the first definition.
  static vireon::StatusCode AddSchema(std::string_view name, YarlSchemaType type, std::span<const uint8_t> schema);
  // True once the logger accepted the schema of that name and kind: it is kept until the
  // process ends and written into every file the logger opens, on every bus.
  static bool HasSchema(std::string_view name, YarlSchemaType type);

  // Each write records one value of `name`, stamped with the present time plus
  // `latencySeconds`. Multi-byte numbers are recorded in the machine's byte order. A value whose
  // name, units and data take more than 16 MiB (16,777,216 bytes) together is refused with
  // InvalidParamValue (-1002) and not queued: a double array of 2,097,152 elements always is,
  // one of 2,097,151 only when its name and units take more than 8 bytes. A schema whose name
  // and data take more than 16 MiB is refused the same way. (Before the logger has found a bus,
  // every value is answered OK and counted as dropped.)
  static vireon::StatusCode WriteSchemaValue_Impl(std::string_view name, std::string_view schema,
                                                  YarlSchemaType type, std::span<const uint8_t> data,
                                                  double latencySeconds);
  static vireon::StatusCode WriteRaw_Impl(std::string_view name, std::span<const uint8_t> data,
                                          double latencySeconds);
  static vireon::StatusCode WriteBoolean_Impl(std::string_view name, bool value, double latencySeconds);
  static vireon::StatusCode WriteInteger_Impl(std::string_view name, int64_t value, std::string_view units,
                                              double latencySeconds);
  static vireon::StatusCode WriteFloat_Impl(std::string_view name, float value, std::string_view units,
                                            double latencySeconds);
  static vireon::StatusCode WriteDouble_Impl(std::string_view name, double value, std::string_view units,
                                             double latencySeconds);
  static vireon::StatusCode WriteString_Impl(std::string_view name, std::string_view value, double latencySeconds);
  // One byte per element, as given.
  static vireon::StatusCode WriteBooleanArray_Impl(std::string_view name, std::span<const uint8_t> values,
                                                   double latencySeconds);
  static vireon::StatusCode WriteIntegerArray_Impl(std::string_view name, std::span<const int64_t> values,
                                                   std::string_view units, double latencySeconds);
  static vireon::StatusCode WriteFloatArray_Impl(std::string_view name, std::span<const float> values,
                                                 std::string_view units, double latencySeconds);
  static vireon::StatusCode WriteDoubleArray_Impl(std::string_view name, std::span<const double> values,
                                                  std::string_view units, double latencySeconds);
  // Per element its length as a 32-bit little-endian number, then its characters.
  static vireon::StatusCode WriteStringArray_Impl(std::string_view name, std::span<const std::string_view> values,
                                                  double latencySeconds);
  static vireon::StatusCode WriteStringArray_Impl(std::string_view name, std::span<const std::string> values,
                                                  double latencySeconds);
};

}  // namespace kyvo::vireon6
