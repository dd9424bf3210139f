#pragma once
#include "platform/export.h"

// The rate-limited error log for callers outside the tools library. Records are keyed by
// their origin text and hierarchy; within 3000 ms of the last printed record of a key, a new
// one is dropped. Printed records read "KYV: " and the code's description, then the origin,
// a blank and the location.

// Always returns 0, whether the record was printed, dropped or skipped. Code 0 and code 1010
// are never reported. Null texts count as empty ones.
KYVO_C_EXPORT int32_t c_Logger_Log(int32_t code, const char* origin, const char* location, int32_t hierarchy,
                                   const char* stackText);

// Copies the code's description, cut to length - 1 characters, and one zero byte into the
// buffer; the rest of the buffer is left as it was. A length of 1 or less, or a null buffer,
// touches nothing. Returns the buffer.
KYVO_C_EXPORT char* c_Logger_GetShortDescription(int32_t code, char* buffer, int32_t length);

#ifdef __cplusplus
namespace kyvo::vireon::platform {

// Wall clock of the error log in milliseconds since the Unix epoch. Tests install a scripted
// clock to step the window exactly; nullptr puts the system clock back.
using ErrorLogClock = int64_t (*)();
KYVO_EXPORT void SetErrorLogClock(ErrorLogClock clock) noexcept;

}  // namespace kyvo::vireon::platform
#endif  // __cplusplus
