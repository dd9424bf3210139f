#pragma once
// Reads the differential control frames a motor controller of a differential mechanism gets:
// the differential requests (an average target and a differential position), the compound
// requests (two whole requests in one frame) and the followers of another device's
// differential output. Each is read through the single requests it is made of, so the device
// acts on it as it acts on those.
#include <cstdint>
#include <optional>

#include "control_reader.h"

namespace kyvo::simdevices::standins {

// Empty when the frame is no differential frame (the single-request reader takes it);
// otherwise what reading it gave (false: refused, with `out` untouched).
std::optional<bool> ReadDifferentialFrame(uint32_t controlId, const uint8_t* data, uint32_t length,
                                          uint8_t modelBit, AppliedControl& out) noexcept;

}  // namespace kyvo::simdevices::standins
