#pragma once
#include <cstdint>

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

}  // namespace kyvo::vireon::platform
