#include "motion_profile.h"

namespace kyvo::simdevices::standins {

ClosedLoop StepProfile(const ClosedLoop& r, const Axis&, const MotorConfig&, ProfileState& state, double) {
  // Held to the final target for now.
  state = ProfileState{};
  return r;
}

}  // namespace kyvo::simdevices::standins
