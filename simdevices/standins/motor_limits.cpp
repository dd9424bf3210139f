#include "motor_limits.h"

namespace kyvo::simdevices::standins {

LimitState StepLimits(const MotorConfig&, const RequestFlags&, const Axis&, LimitsState&) { return {}; }

}  // namespace kyvo::simdevices::standins
