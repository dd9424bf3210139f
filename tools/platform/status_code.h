#pragma once
#ifdef __cplusplus
#include <iosfwd>
#endif

#include "platform/export.h"

#ifdef __cplusplus
namespace kyvo::vireon {

// Outcome of every operation of both libraries: 0 is OK, negative values are errors,
// positive values are warnings. Names and descriptions come from status_codes_table.def.
class StatusCode {
 public:
  enum Code : int32_t {
#define KYVO_STATUS_CODE(value, name, description) name = value,
#include "platform/status_codes_table.def"
#undef KYVO_STATUS_CODE
  };

  constexpr StatusCode() noexcept = default;
  constexpr StatusCode(int32_t value) noexcept : value_(value) {}  // NOLINT: implicit by design
  constexpr operator int32_t() const noexcept { return value_; }   // NOLINT

  constexpr bool IsOK() const noexcept { return value_ == 0; }
  constexpr bool IsError() const noexcept { return value_ < 0; }
  constexpr bool IsWarning() const noexcept { return value_ > 0; }

  const char* GetName() const noexcept;
  const char* GetDescription() const noexcept;

 private:
  int32_t value_ = OK;
};

KYVO_EXPORT std::ostream& operator<<(std::ostream& os, StatusCode code);

// The answer of a call made of several: its first error, else its first warning, else OK.
class OverallStatus {
 public:
  constexpr void Add(StatusCode s) noexcept {
    if (s.IsError() && !error_.IsError()) error_ = s;
    if (s.IsWarning() && !warning_.IsWarning()) warning_ = s;
  }
  constexpr StatusCode Result() const noexcept { return error_.IsError() ? error_ : warning_; }

 private:
  StatusCode error_ = StatusCode::OK;
  StatusCode warning_ = StatusCode::OK;
};

// Texts given for a value that is not in the list.
inline constexpr const char* kStatusNameNotFound = "Could not find name for StatusCode";
inline constexpr const char* kStatusDescriptionNotFound = "Could not find description for StatusCode";

// Number of rows in the list.
int StatusCodeCount() noexcept;

}  // namespace kyvo::vireon
#endif  // __cplusplus

// Copies the code's name into buf with the bounded copy and returns buf. Exactly len bytes
// are written. A null buffer or zero length writes nothing and returns null.
KYVO_C_EXPORT const char* c_kyvo_vireon_get_status_string(int32_t code, char* buf, uint32_t len);
