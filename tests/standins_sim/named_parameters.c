/* Control requests as a C program sends them: each argument is a variable named after the
 * parameter it is passed as, in the order capi/control_exports.h lists the parameters, so a
 * call that puts a value in another parameter's place reads wrong at a glance. Compiled as C11
 * with warnings as errors here and, by the install test, against nothing but the installed
 * headers. named_parameters_test.cpp reads what each field became on the stand-in devices. */
#include "capi/control_exports.h"
#include "named_parameters.h"

/* A duty cycle with its flags, no two neighbours alike, so a flag taken for its neighbour
   shows. */
int32_t NamedDutyCycleOut(uint32_t deviceHash) {
  const bool EnableFOC = false;
  const bool OverrideBrakeDurNeutral = true;
  const bool LimitForwardMotion = false;
  const bool LimitReverseMotion = true;
  const bool IgnoreHardwareLimits = false;
  const bool IgnoreSoftwareLimits = true;
  const double UpdateFreqHz = 0.0;
  const double Output = 0.25;
  const bool UseTimesync = false;
  return c_kyvo_vireon6_RequestControlDutyCycleOut("", deviceHash, EnableFOC, OverrideBrakeDurNeutral,
                                                   LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                                                   IgnoreSoftwareLimits, UpdateFreqHz, Output, UseTimesync);
}

/* A follower: the leader's device number and the enumeration MotorAlignmentValue by its number
   (Opposed, 1). */
int32_t NamedFollower(uint32_t deviceHash, int32_t leaderNumber) {
  const int32_t LeaderID = leaderNumber;
  const int32_t MotorAlignment = 1; /* Opposed */
  const double UpdateFreqHz = 0.0;
  return c_kyvo_vireon6_RequestControlFollower("", deviceHash, LeaderID, MotorAlignment, UpdateFreqHz);
}

/* An LED animation with a colour, a size, a bounce mode (LarsonBounceValue by its number) and a
   frame rate, in slot 2. */
int32_t NamedLarsonAnimation(uint32_t deviceHash) {
  const int32_t LEDStartIndex = 8;
  const int32_t LEDEndIndex = 40;
  const int32_t Slot = 2;
  const int32_t ColorRed = 255;
  const int32_t ColorGreen = 0;
  const int32_t ColorBlue = 64;
  const double UpdateFreqHz = 0.0;
  const double FrameRate = 25.0;
  const int32_t ColorWhite = 255;
  const int32_t Size = 5;
  const int32_t BounceMode = 1;
  return c_kyvo_vireon6_RequestControlLarsonAnimation("", deviceHash, LEDStartIndex, LEDEndIndex, Slot, ColorRed,
                                                      ColorGreen, ColorBlue, UpdateFreqHz, FrameRate, ColorWhite,
                                                      Size, BounceMode);
}
