#pragma once
// The request and answer records of a signal read. Both are plain C layouts shared with the
// device interface library and the Java bindings, so field order and sizes are fixed.
//
// C programs read them too: there they are the global `SignalRef` and `SignalValue`, and
// KYVO_SIGNAL_RECORD(name) names either record in the declarations of both languages.
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define KYVO_SIGNAL_RECORD(name) kyvo::vireon6::networking::name

namespace kyvo::vireon6::networking {
#else
#include <stddef.h>
#include <stdint.h>
#define KYVO_SIGNAL_RECORD(name) name
#endif

// One request: which signal of which device.
typedef struct SignalRef {
  uint32_t deviceHash;  // the device (device number, model code, context)
  uint16_t spn;         // signal number asked for
} SignalRef;

// One answer. Callers zero-fill it before a read; the lookup writes `units`.
typedef struct SignalValue {
  double value;                // decoded and clamped; 0 when statusCode is negative
  uint32_t unitsKey;           // signal number actually decoded (a variant member, or the one asked for)
  const char* units;           // constant text of the tools library, never freed
  double hwtimeStampSeconds;   // the frame's hardware receive time
  double swtimeStampSeconds;   // the frame's receive time on the monotonic clock
  double ecutimeStampSeconds;  // the device's own stamp of the frame, or 0
  int32_t statusCode;          // this signal's status
} SignalValue;

#ifdef __cplusplus
#define KYVO_SIGNAL_RECORD_ASSERT(condition, text) static_assert(condition, text)
#else
#define KYVO_SIGNAL_RECORD_ASSERT(condition, text) _Static_assert(condition, text)
#endif
KYVO_SIGNAL_RECORD_ASSERT(sizeof(void*) == 8, "the record layouts assume 64-bit pointers");
KYVO_SIGNAL_RECORD_ASSERT(sizeof(SignalRef) == 8 && offsetof(SignalRef, spn) == 4, "SignalRef layout");
KYVO_SIGNAL_RECORD_ASSERT(sizeof(SignalValue) == 56, "SignalValue size");
KYVO_SIGNAL_RECORD_ASSERT(offsetof(SignalValue, unitsKey) == 8 && offsetof(SignalValue, units) == 16 &&
                              offsetof(SignalValue, hwtimeStampSeconds) == 24 &&
                              offsetof(SignalValue, swtimeStampSeconds) == 32 &&
                              offsetof(SignalValue, ecutimeStampSeconds) == 40 &&
                              offsetof(SignalValue, statusCode) == 48,
                          "SignalValue layout");
#undef KYVO_SIGNAL_RECORD_ASSERT

#ifdef __cplusplus
}  // namespace kyvo::vireon6::networking
#endif
