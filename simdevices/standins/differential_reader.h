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

// The mode DifferentialControlMode reports for a single request of mode `mode`. Its field is
// five bits wide (modes 0 to 31): a mode beyond it (the exponential profiles, 33 to 37, and the
// torque-current profiled velocity, 32) reports the mode of the same loop and output within the
// field (KinetraExpoVoltage as KinetraVoltage), so that the differential output it selects is of
// the request's own kind, never a mode of another loop that happens to be the field's largest.
int32_t DifferentialFieldMode(int32_t mode) noexcept;

}  // namespace kyvo::simdevices::standins
