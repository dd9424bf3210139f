#pragma once
#include <cstdint>
#include <utility>

#include "platform/status_code.h"

namespace kyvo::vireon::platform {

// Runs the body of a C export: no exception may cross the C boundary, so one that escapes
// the body becomes the status the export gives for a failure of that kind.
template <typename Body>
int32_t GuardedExport(int32_t onException, Body&& body) noexcept {
  try {
    return static_cast<int32_t>(body());
  } catch (...) {
    return onException;
  }
}

// The usual case: a failure that escapes the body reports as GeneralError.
template <typename Body>
int32_t GuardedExport(Body&& body) noexcept {
  return GuardedExport(StatusCode::GeneralError, std::forward<Body>(body));
}

}  // namespace kyvo::vireon::platform
