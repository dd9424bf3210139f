#pragma once
// The request and answer records of a signal read. Both are plain C layouts shared with the
// device interface library and the Java bindings, so field order and sizes are fixed.
#include <cstddef>
#include <cstdint>

namespace kyvo::vireon6::networking {

// One request: which signal of which device.
struct SignalRef {
  uint32_t deviceHash;  // the device (device number, model code, context)
  uint16_t spn;         // signal number asked for
};

// One answer. Callers zero-fill it before a read; the lookup writes `units`.
struct SignalValue {
  double value;                // decoded and clamped; written only when statusCode is not negative
  uint32_t unitsKey;           // signal number actually decoded (a variant member, or the one asked for)
  const char* units;           // constant text of the tools library, never freed
  double hwtimeStampSeconds;   // the frame's hardware receive time
  double swtimeStampSeconds;   // the frame's receive time on the monotonic clock
  double ecutimeStampSeconds;  // the device's own stamp of the frame, or 0
  int32_t statusCode;          // this signal's status
};

static_assert(sizeof(void*) == 8, "the record layouts assume 64-bit pointers");
static_assert(sizeof(SignalRef) == 8 && offsetof(SignalRef, spn) == 4);
static_assert(sizeof(SignalValue) == 56);
static_assert(offsetof(SignalValue, unitsKey) == 8 && offsetof(SignalValue, units) == 16 &&
              offsetof(SignalValue, hwtimeStampSeconds) == 24 &&
              offsetof(SignalValue, swtimeStampSeconds) == 32 &&
              offsetof(SignalValue, ecutimeStampSeconds) == 40 && offsetof(SignalValue, statusCode) == 48);

}  // namespace kyvo::vireon6::networking
