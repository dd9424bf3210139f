// The motor output stage of the legacy motor controller: the demand, its ramp, the hard,
// soft and remote limits, the current limiter, the phase check, and the bridge with its
// deadband hysteresis and inversion.
#include <algorithm>
#include <cstdlib>

#include "firmware_control.h"
#include "firmware_services.h"
#include "legacy_firmware/firmware_arith.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

// limitFlags bits
constexpr uint16_t kRemoteForwardLevel = 1u << 0;
constexpr uint16_t kRemoteReverseLevel = 1u << 1;
constexpr uint16_t kLimitsOverridden = 1u << 2;
constexpr uint16_t kSoftLimitsOverridden = 1u << 3;
constexpr uint16_t kRequestForward = 1u << 4;
constexpr uint16_t kRequestReverse = 1u << 5;
constexpr uint16_t kForwardDisabled = 1u << 6;
constexpr uint16_t kReverseDisabled = 1u << 7;
constexpr uint16_t kForwardLevel = 1u << 8;
constexpr uint16_t kReverseLevel = 1u << 9;
constexpr uint16_t kForwardRemoteMissing = 1u << 10;
constexpr uint16_t kReverseRemoteMissing = 1u << 11;
constexpr uint16_t kForwardNormallyClosed = 1u << 12;
constexpr uint16_t kReverseNormallyClosed = 1u << 13;

// configFlags bits
constexpr unsigned kForwardSoftEnable = 0;
constexpr unsigned kReverseSoftEnable = 1;
constexpr unsigned kClearAtForward = 2;
constexpr unsigned kClearAtReverse = 3;
constexpr unsigned kInvertOutput = 7;
constexpr unsigned kMissingRemoteOpen = 12;
constexpr unsigned kSoftLimitMidpoint = 16;

// The ages stop counting at 255. Their start value 0xFFFF lies above that and stays put, so a
// remote limit counts as missing until its first report. Without further reports, the 100th
// OutputStep after one makes it missing again.
constexpr uint16_t kRemoteAgeLimit = 255;
constexpr uint16_t kRemoteMissingAge = 99;
constexpr uint16_t kPhaseFaultMs = 250;
constexpr int32_t kPhaseOutput = 256;
constexpr int32_t kPhaseVelocity = 409;
constexpr uint16_t kRampSteps = 10;
constexpr int16_t kFullOutput = 1023;
constexpr int16_t kDefaultEngage = 41;
constexpr int16_t kDefaultHold = 38;
constexpr int32_t kRegulatorLimit = 0x7FFFF801;
constexpr uint32_t kRegulatorP = 8388;
constexpr uint32_t kRegulatorD = 419430;
constexpr int32_t kReleaseStep = 5;

bool Flag(unsigned bit) { return ((ConfigFlags() >> bit) & 1u) != 0; }

// Clears the bits from first to last inclusive. Callers pass ranges, so the fault numbers must
// keep the order forward limit, reverse limit, forward soft limit, reverse soft limit.
void ClearFaultBits(unsigned first, unsigned last) {
  uint16_t& flags = Current().faults.faultFlags;
  for (unsigned n = first; n <= last; ++n) flags = static_cast<uint16_t>(flags & ~(1u << n));
}

void SetLimitFlag(uint16_t mask, bool on) {
  uint16_t& f = Current().output.limitFlags;
  f = static_cast<uint16_t>(on ? f | mask : f & ~mask);
}

// Leaves outputRequest alone: OutputControl takes the direction from it, so a limit stop and its
// fault persist although the demand is now 0. Driving again after the limit has opened needs a new
// SetOutputDemand.
void Neutral() {
  OutputWords& o = Current().output;
  o.outputDemand = 0;
  o.outputValue = 0;
  DriveOutput(0);
}

// The level of one limit input from its source: a remote device's state (sources 1 and 2)
// or the local pin.
void LimitLevel(bool forward, uint8_t source) {
  OutputWords& o = Current().output;
  uint16_t& age = forward ? o.fwdRemoteAge : o.revRemoteAge;
  const uint16_t levelBit = forward ? kForwardLevel : kReverseLevel;
  const uint16_t missingBit = forward ? kForwardRemoteMissing : kReverseRemoteMissing;
  const uint16_t closedBit = forward ? kForwardNormallyClosed : kReverseNormallyClosed;
  if (source == 1 || source == 2) {
    const bool missing = age > kRemoteMissingAge;
    SetLimitFlag(missingBit, missing);
    bool level = (o.limitFlags & (forward ? kRemoteForwardLevel : kRemoteReverseLevel)) != 0;
    if (missing) {
      const bool closed = (o.limitFlags & closedBit) != 0;
      // OutputControl treats a level equal to the normally-closed bit as an active switch. A
      // missing remote therefore reads as active, unless the configuration flag selects the
      // opposite level.
      level = Flag(kMissingRemoteOpen) ? !closed : closed;
    }
    SetLimitFlag(levelBit, level);
  } else {
    // A local source keeps the age at 0, so a later change to a remote source starts with the full
    // waiting time.
    age = 0;
    SetLimitFlag(missingBit, false);
    SetLimitFlag(levelBit, LimitPin(forward) != 0);
  }
}

// Moves the limited output towards 0 by |u| without crossing it, then keeps it within the
// request.
void Reduce(CurrentLimiter& l, int32_t u, int32_t request) {
  const int64_t step = std::llabs(static_cast<int64_t>(u));
  if (l.limitedOutput > 0) {
    l.limitedOutput = static_cast<int32_t>(std::max<int64_t>(l.limitedOutput - step, 0));
  } else if (l.limitedOutput < 0) {
    l.limitedOutput = static_cast<int32_t>(std::min<int64_t>(l.limitedOutput + step, 0));
  }
  if (request == 0) {
    l.limitedOutput = 0;
  } else if ((request > 0) == (l.limitedOutput > 0) && std::abs(l.limitedOutput) > std::abs(request)) {
    l.limitedOutput = request;
  }
}

}  // namespace

void InitOutputRampAndLimiter() {
  SimDeviceState& s = Current();
  OutputWords& o = s.output;
  o.outputDemand = o.outputValue = o.outputRequest = 0;
  o.rampAmount = 0;
  o.supplyCurrentMa = 0;
  o.phaseCounter = 0;
  o.limitFlags = 0;
  o.fwdRemoteAge = o.revRemoteAge = 0xFFFF;
  s.inputPins |= kPinForwardLimit | kPinReverseLimit;
  s.outputStage = OutputStage{};
  CurrentLimiter& l = s.outputStage.limiter;
  l.limiterReleaseStep = kReleaseStep;
  l.regulatorGains.kP = kRegulatorP;
  l.regulatorGains.kD = kRegulatorD;
}

void SetOutputDemand(int16_t value) {
  SimDeviceState& s = Current();
  s.output.outputRequest = s.output.outputDemand = value;
  // With neither ramp nor limiter the demand acts at once, still passing through the limit checks.
  // Otherwise it waits for the next OutputStep, which advances the ramp and counts the
  // over-current time.
  if (s.output.rampAmount == 0 && s.outputStage.limiter.limiterEnable == 0) {
    s.output.outputValue = value;
    OutputControl(false);
  }
}

void SetNeutral(uint8_t flag) {
  Neutral();
  // Flag 1 gives up the request as well. With other values the requested direction still counts in
  // the next OutputControl, and the limit faults stay as they are.
  if (flag == 1) {
    Current().output.outputRequest = 0;
    ClearFaultBits(kFaultForwardLimit, kFaultReverseSoftLimit);
  }
}

void SetOutputMode(bool limitOverride, uint16_t rampAmount, uint8_t neutralSelect, bool softLimitOverride,
                   bool currentLimitEnable) {
  SimDeviceState& s = Current();
  OutputWords& o = s.output;
  s.outputStage.limiter.limiterEnable = currentLimitEnable ? 1 : 0;
  SetLimitFlag(kLimitsOverridden, limitOverride);
  SetLimitFlag(kSoftLimitsOverridden, softLimitOverride);
  // The generator is set up again just on a change, so repeating the same mode leaves a running
  // ramp undisturbed.
  if (rampAmount != o.rampAmount) StepDistributorInit(s.outputStage.rampGenerator, rampAmount, kRampSteps);
  o.rampAmount = rampAmount;
  bool brake = BrakeModeStored();
  if (neutralSelect == 1) brake = false;
  if (neutralSelect == 2) brake = true;
  o.outputFlags = static_cast<uint8_t>(brake ? o.outputFlags | OutputWords::kBrakeMode
                                             : o.outputFlags & ~OutputWords::kBrakeMode);
}

void SetMeasuredCurrent(int32_t milliamps) { Current().output.supplyCurrentMa = milliamps; }

int16_t VoltageToDuty(int32_t x) {
  const int64_t v = Current().timed.busVoltage256;
  if (v == 0) return 0;
  if (x >= v) return kFullOutput;
  if (-static_cast<int64_t>(x) >= v) return -kFullOutput;
  // d is twice the duty, so (d + 1) / 2 rounds to the nearest step, halves away from zero. With x
  // = 1536 and v = 3072, d is 1023 and the duty 512; x = -1536 gives -512.
  const int64_t d = static_cast<int64_t>(x) * 2046 / v;
  if (d > 0) return static_cast<int16_t>((d + 1) / 2);
  if (d < 0) return static_cast<int16_t>(-((1 - d) / 2));
  return 0;
}

void SetRemoteLimit(bool forward, bool level) {
  OutputWords& o = Current().output;
  SetLimitFlag(forward ? kRemoteForwardLevel : kRemoteReverseLevel, level);
  (forward ? o.fwdRemoteAge : o.revRemoteAge) = 0;
}

bool CurrentLimiting() { return Current().outputStage.limiter.limiting != 0; }

void OutputStep() {
  SimDeviceState& s = Current();
  OutputWords& o = s.output;
  if (o.fwdRemoteAge < kRemoteAgeLimit) ++o.fwdRemoteAge;
  if (o.revRemoteAge < kRemoteAgeLimit) ++o.revRemoteAge;
  // The counter rises here and is reset at the end of the step unless output and velocity are both
  // large and opposed. After 250 such steps in a row the next one sets the fault. Once a step
  // resets the counter, the step after it clears the fault.
  if (o.phaseCounter >= kPhaseFaultMs) {
    SetFault(kFaultOutOfPhase);
  } else {
    ++o.phaseCounter;
    ClearFaultBits(kFaultOutOfPhase, kFaultOutOfPhase);
  }
  if (o.rampAmount == 0) {
    o.outputValue = o.outputDemand;
  } else {
    const int32_t step = std::abs(StepDistributorNext(s.outputStage.rampGenerator));
    // From 0 toward 500 with a step of 20 the output becomes 20, and a gap smaller than the step
    // is closed exactly. OutputControl writes its limited result back to outputValue, so the ramp
    // continues from what was really driven.
    const int32_t gap = o.outputDemand - o.outputValue;
    o.outputValue = static_cast<int16_t>(o.outputValue + std::clamp(gap, -step, step));
  }
  OutputControl(true);
  // Runs after OutputControl, so the phase check judges the output left by the limits. A stopped
  // motor output resets the counter.
  const int32_t out = std::abs(o.outputValue) > kPhaseOutput ? o.outputValue : 0;
  const int32_t velocity = FeedbackVelocity(nullptr);
  const int32_t sensed = velocity > kPhaseVelocity ? 1 : (velocity < -kPhaseVelocity ? -1 : 0);
  if (out == 0 || sensed == 0 || (out > 0) == (sensed > 0)) o.phaseCounter = 0;
}

void OutputControl(bool periodic) {
  SimDeviceState& s = Current();
  OutputWords& o = s.output;
  SetLimitFlag(kRequestForward, o.outputRequest > 0);
  SetLimitFlag(kRequestReverse, o.outputRequest < 0);
  int32_t missingFlag = 0;
  int32_t position = FeedbackPosition(&missingFlag);
  const bool sensorMissing = (missingFlag & 1) != 0;

  const uint8_t sources = ParamU8(param_at::kLimitSources);
  const uint8_t kinds = ParamU8(param_at::kLimitKinds);
  // The low nibble belongs to the forward limit and the high nibble to the reverse one: 0x30 reads
  // the forward limit from the local pin and turns the reverse limit off.
  const uint8_t fwdSource = sources & 0x0F, revSource = sources >> 4;
  const uint8_t fwdKind = kinds & 0x0F, revKind = kinds >> 4;
  const bool overridden = (o.limitFlags & kLimitsOverridden) != 0;
  SetLimitFlag(kForwardDisabled, fwdKind == 2 || fwdSource == 3 || overridden);
  SetLimitFlag(kReverseDisabled, revKind == 2 || revSource == 3 || overridden);
  SetLimitFlag(kForwardNormallyClosed, fwdKind == 1);
  SetLimitFlag(kReverseNormallyClosed, revKind == 1);
  LimitLevel(true, fwdSource);
  LimitLevel(false, revSource);
  if ((o.limitFlags & (kForwardRemoteMissing | kReverseRemoteMissing)) != 0) {
    SetFault(kFaultRemoteLimitMissing);
  } else {
    ClearFaultBits(kFaultRemoteLimitMissing, kFaultRemoteLimitMissing);
  }
  // Repeats on each pass while the level is 0, whatever the switch kind and even with the limit
  // disabled. The position read above is not refreshed, so the soft limits of this pass still use
  // the earlier value.
  if ((o.limitFlags & (kForwardLevel | kForwardRemoteMissing)) == 0 && Flag(kClearAtForward)) SetFeedbackPosition(0);
  if ((o.limitFlags & (kReverseLevel | kReverseRemoteMissing)) == 0 && Flag(kClearAtReverse)) SetFeedbackPosition(0);

  const bool requestForward = (o.limitFlags & kRequestForward) != 0;
  const bool requestReverse = (o.limitFlags & kRequestReverse) != 0;
  const auto fwdThreshold = static_cast<int32_t>(ParamU32(param_at::kForwardSoftLimit));
  const auto revThreshold = static_cast<int32_t>(ParamU32(param_at::kReverseSoftLimit));
  const bool softApply =
      (o.limitFlags & kSoftLimitsOverridden) == 0 && (Flag(kForwardSoftEnable) || Flag(kReverseSoftEnable));
  if (softApply && sensorMissing) {
    SetFault(kFaultSoftLimitSensorMissing);
    // Without a sensor a substitute position is used. For thresholds 4000 and -4000 the midpoint 0
    // trips neither. Otherwise it lies one unit beyond the threshold in the requested direction,
    // 4001 for forward, which stops that direction if its soft limit is enabled.
    if (Flag(kSoftLimitMidpoint)) {
      position = static_cast<int32_t>((static_cast<int64_t>(fwdThreshold) + revThreshold) / 2);
    } else if (requestForward) {
      position = legacy::WrapAdd(fwdThreshold, 1);
    } else if (requestReverse) {
      position = legacy::WrapSub(revThreshold, 1);
    }
  } else {
    ClearFaultBits(kFaultSoftLimitSensorMissing, kFaultSoftLimitSensorMissing);
  }

  // An active switch reads its normally-closed bit: 0 for a normally-open one.
  const bool fwdActive = ((o.limitFlags & kForwardLevel) != 0) == ((o.limitFlags & kForwardNormallyClosed) != 0);
  const bool revActive = ((o.limitFlags & kReverseLevel) != 0) == ((o.limitFlags & kReverseNormallyClosed) != 0);
  // A limit stops just its own direction, so the motor can still be driven off the switch. The
  // hard limits are tested before the soft ones, and each stop leaves one of the four limit faults
  // set.
  if (requestForward && (o.limitFlags & kForwardDisabled) == 0 && fwdActive) {
    Neutral();
    SetFault(kFaultForwardLimit);
    ClearFaultBits(kFaultReverseLimit, kFaultReverseSoftLimit);
    return;
  }
  if (requestReverse && (o.limitFlags & kReverseDisabled) == 0 && revActive) {
    Neutral();
    ClearFaultBits(kFaultForwardLimit, kFaultForwardLimit);
    SetFault(kFaultReverseLimit);
    ClearFaultBits(kFaultForwardSoftLimit, kFaultReverseSoftLimit);
    return;
  }
  if (softApply && Flag(kForwardSoftEnable) && requestForward && fwdThreshold <= position) {
    Neutral();
    SetFault(kFaultForwardSoftLimit);
    ClearFaultBits(kFaultForwardLimit, kFaultReverseLimit);
    ClearFaultBits(kFaultReverseSoftLimit, kFaultReverseSoftLimit);
    return;
  }
  if (softApply && Flag(kReverseSoftEnable) && requestReverse && revThreshold >= position) {
    Neutral();
    ClearFaultBits(kFaultForwardLimit, kFaultForwardSoftLimit);
    SetFault(kFaultReverseSoftLimit);
    return;
  }
  o.outputValue = static_cast<int16_t>(CurrentLimit(o.outputValue, o.supplyCurrentMa, periodic));
  o.deadbandSetting = ParamU8(param_at::kDeadband);
  o.outputFlags = static_cast<uint8_t>(Flag(kInvertOutput) ? o.outputFlags | OutputWords::kInvert
                                                           : o.outputFlags & ~OutputWords::kInvert);
  DriveOutput(o.outputValue);
  // Reached only when no limit stopped the output, so all four limit faults are cleared together.
  ClearFaultBits(kFaultForwardLimit, kFaultReverseSoftLimit);
}

int32_t CurrentLimit(int32_t out, int32_t milliamps, bool periodic) {
  CurrentLimiter& l = Current().outputStage.limiter;
  if (l.limiterEnable == 0) return out;
  // A current setting of 0 counts as 1, and the settings become milliamps below. A peak below the
  // continuous current is raised to it: peak 20 and continuous 30 give a threshold of 30000.
  const int32_t peak = std::max<int32_t>(ParamU8(param_at::kPeakCurrent), 1);
  const int32_t cont = std::max<int32_t>(ParamU8(param_at::kContinuousCurrent), 1);
  l.limiterThreshold = std::max(peak, cont) * 1000;
  l.limiterTarget = cont * 1000;
  l.limiterRequest = static_cast<int16_t>(out);
  l.limiterCurrent = milliamps;
  if (milliamps > l.limiterThreshold) {
    // A direct call can raise the count from 0 to 1 but no further, so the duration is measured in
    // periodic steps.
    if (periodic) {
      if (l.limiterOverCount != 0xFFFF) ++l.limiterOverCount;
    } else if (l.limiterOverCount == 0) {
      l.limiterOverCount = 1;
    }
  } else {
    l.limiterOverCount = 0;
  }
  l.regulator.SetTarget(l.limiterTarget);
  l.regulator.Run(l.regulatorGains, milliamps, false, 0, 1, legacy::ClosedLoopContext{});
  const int32_t u = std::clamp(l.regulator.output, -kRegulatorLimit, kRegulatorLimit);
  if (u >= 0) l.regulator.integral = 0;
  if (l.limiting == 1) {
    if (u < 0) {
      Reduce(l, u, out);
    } else {
      // Release moves toward the request by at most 5 per call: from 300 to a steady 800 takes 100
      // calls. Limiting ends when the two meet or have opposite signs; this call still returns the
      // limited value.
      const int32_t gap = out - l.limitedOutput;
      l.limitedOutput += std::clamp(gap, -l.limiterReleaseStep, l.limiterReleaseStep);
      if (l.limitedOutput == out || (out > 0 && l.limitedOutput < 0) || (out < 0 && l.limitedOutput > 0)) {
        l.limiting = 0;
      }
    }
    return l.limitedOutput;
  }
  const uint16_t duration = std::max<uint16_t>(ParamU16(param_at::kPeakCurrentDuration), 1);
  // Until limiting starts, limitedOutput holds the output passed by the previous call, so the
  // first reduction begins from there.
  if (l.limiterOverCount >= duration) {
    if (u < 0) Reduce(l, u, out);
    l.limiting = 1;
    return l.limitedOutput;
  }
  l.limitedOutput = out;
  return out;
}

void DriveOutput(int16_t out) {
  OutputWords& o = Current().output;
  const bool inverted = (o.outputFlags & OutputWords::kInvert) != 0;
  const int16_t v = inverted ? static_cast<int16_t>(-out) : out;
  o.appliedOutput = v;
  const int32_t magnitude = std::abs(static_cast<int32_t>(v));
  uint32_t region = 0;
  // Compares with the threshold left by the previous call, which gives the hysteresis. With
  // setting 0 the output engages at magnitude 41 and then holds down to 38; with setting 25 the
  // two values are 24 and 21.
  if (magnitude >= o.deadbandThreshold) {
    if (magnitude >= o.fullThreshold) {
      region = v > 0 ? 2 : 4;
    } else {
      region = v > 0 ? 1 : 3;
    }
  }
  const int16_t setting = o.deadbandSetting;
  if (region == 0) {
    o.deadbandThreshold = setting == 0 ? kDefaultEngage : static_cast<int16_t>(std::max(setting - 1, 2));
  } else {
    o.deadbandThreshold =
        setting == 0 ? kDefaultHold : static_cast<int16_t>(std::max(std::max(setting - 1, 2) - 3, 1));
  }
  o.fullThreshold = kFullOutput;
  o.driveRegion = region;
  // Swaps forward and reverse regions back, so bridgeState follows the direction before inversion:
  // 500 inverted to -500 falls in region 3 and gives state 1.
  static constexpr uint32_t kSwapped[] = {0, 3, 4, 1, 2};
  o.bridgeState = inverted ? kSwapped[region] : region;
  // Full output gives 2 * 1023 + 3 = 2049. The duty is also set inside the deadband, where v = 20
  // gives 43 while the region is 0.
  o.bridgeDuty = v == 0 ? 0 : static_cast<int16_t>(2 * magnitude + 3);
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
