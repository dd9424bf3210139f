// The fields of a control request's payload, for a payload layout's Fill.
#pragma once

#include <cstdint>

namespace kyvo::simdevices::standins::stepped {

// Every field a closed-loop, profiled or follower request's payload can take, named as the
// requests name them. Field-oriented control is off: the modes a test compares are the plain
// ones.
struct RequestFields {
  double Position = 0.0;
  double Velocity = 0.0;
  double Acceleration = 0.0;
  double Jerk = 0.0;
  double kV = 0.0;
  double kA = 0.0;
  double FeedForward = 0.0;
  int32_t Slot = 0;
  bool EnableFOC = false;
  bool OverrideBrakeDurNeutral = false;
  bool OverrideCoastDurNeutral = false;
  bool LimitForwardMotion = false;
  bool LimitReverseMotion = false;
  bool IgnoreHardwareLimits = false;
  bool IgnoreSoftwareLimits = false;
  bool UseTimesync = false;
  int32_t LeaderID = 0;
  int32_t MotorAlignment = 0;  // 0 Aligned, 1 Opposed
};

}  // namespace kyvo::simdevices::standins::stepped
