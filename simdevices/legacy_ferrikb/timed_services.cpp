// The millisecond service: supply-current and bus-voltage measurements, the fault record,
// the frame ages, the status-frame schedule, the indicator patterns and the step
// distributor of the output ramp and the profile generator.
#include <algorithm>

#include "firmware_services.h"
#include "legacy_firmware/firmware_arith.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint16_t kCounterSaturated = 0xFFFF;
constexpr uint8_t kAgeLimit = 255;
constexpr uint8_t kFreshFrameAge = 99;
// The window counter is compared before it grows, so it runs from 0 to 200 and a cycle takes 201
// calls, whatever passMs is.
constexpr uint16_t kWindowMsLimit = 199;
constexpr uint16_t kFaultClearStartMs = 2999;
// Readings of 129 and less count as low: a busVoltage256 of 1663 gives 129, while 1664, exactly
// 6.5 V, gives 130.
constexpr uint32_t kUndervoltageLimit = 129;  // (busVoltage256 x 5) >> 6, about 6.5 V
// Caps the input of the supplyCurrent8 scaling: 1,000,000 mA becomes 7996, which fits int16.
constexpr int64_t kMaxMilliamps = 1000000;
constexpr uint8_t kFaultUnusedTen = 10;
constexpr uint8_t kFaultUnusedOne = 1;

// Library-wide: set while the limit-fault pattern runs, so its counters are set once.
uint32_t g_ledAlternation = 0;

// A millisecond counter or a frame's age after the current pass, saturating.
uint16_t Grow(uint16_t v) {
  return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{v} + Current().timed.passMs, kCounterSaturated));
}
uint8_t GrowAge(uint8_t v) {
  return static_cast<uint8_t>(std::min<uint32_t>(uint32_t{v} + Current().timed.passMs, kAgeLimit));
}

// Clears only the live flag; the fault's bit in stickyFaults stays set.
void ClearFault(uint8_t n) {
  uint16_t& flags = Current().faults.faultFlags;
  flags = static_cast<uint16_t>(flags & ~(1u << n));
}

// Keeps a running sum, so a new sample costs one subtraction and one addition instead of a walk
// over the ring. The oldest entry has to leave the sum before it is overwritten.
// MeasureBusAndCurrent divides the sum by shifting six bits, which gives an average only for a
// ring of 64 entries.
void AverageSupplyCurrent() {
  TimedMeasurements& t = Current().timed;
  const uint16_t sample = AdcSample(1);
  uint16_t& oldest = t.supplyCurrentRing[t.supplyCurrentRingIndex];
  t.supplyCurrentSum = static_cast<uint16_t>(t.supplyCurrentSum - oldest + sample);
  oldest = sample;
  t.supplyCurrentRingIndex = static_cast<uint8_t>((t.supplyCurrentRingIndex + 1) % TimedMeasurements::kSupplyCurrentSamples);
}

void LimitFaultPattern(uint8_t phasedLed) {
  for (uint8_t led = 0; led < 2; ++led) SetLedPattern(led, 1, 0, 75, 450);
  SetLedPhase(phasedLed, 75);
  // Only the first call after another pattern sets the counters; setting them on each call would
  // put them back to 375 every time. Reverse and forward faults share the flag, so a change
  // between them does not set the counters again.
  if (g_ledAlternation == 0) {
    SetLedCounter(0, 375);
    SetLedCounter(1, 375);
  }
  g_ledAlternation = 1;
}

}  // namespace

void SetFault(uint8_t fault) {
  FaultRecord& f = Current().faults;
  if (fault > 15) return;
  // These faults are dropped until CountBootTicks has counted kRemoteFaultGuardPasses passes.
  if (fault >= kFaultRemoteLimitMissing && fault <= kFaultSoftLimitSensorMissing &&
      f.bootTicks < kRemoteFaultGuardPasses) {
    return;
  }
  f.faultFlags = static_cast<uint16_t>(f.faultFlags | (1u << fault));
  // Fault 0 raises only its live flag; it is not added to the sticky record.
  if (fault != 0) f.stickyFaults = static_cast<uint16_t>(f.stickyFaults | (1u << fault));
  SetFaultRecordPending(f.stickyFaults);
}

void ClearStickyFaults() {
  Current().faults.stickyFaults = 0;
  SetFaultRecordPending(0);
}

void ResetFaultRecord() {
  FaultRecord& f = Current().faults;
  // This wipes the whole record, so the saved sticky faults can only be put back afterwards.
  f = FaultRecord{};
  f.stickyFaults = SavedFaultRecord();
}

// Stops at 0xFFFF, since a wrap to 0 would make SetFault drop the guarded faults again.
void CountBootTicks() {
  FaultRecord& f = Current().faults;
  // Passes, not milliseconds.
  if (f.bootTicks != kCounterSaturated) ++f.bootTicks;
}

void MillisecondService(uint16_t dtMs) {
  SimDeviceState& s = Current();
  TimedMeasurements& t = s.timed;
  AverageSupplyCurrent();
  t.setupMs = Grow(t.setupMs);
  // The window counter's companion word is cleared here too; nothing else writes it.
  t.windowMs = t.windowMs > kWindowMsLimit ? 0 : static_cast<uint16_t>(t.windowMs + 1);
  // Decided anew on each call: the token drops to 0 as soon as either age reaches 100.
  t.enableToken = s.ages.controlAge <= kFreshFrameAge && s.ages.enableAge <= kFreshFrameAge
                      ? TimedMeasurements::kEnabledMarker
                      : 0;
  CountStatusPeriods(dtMs);
  AnnounceProfilePoint();
  s.ages.followerAge = GrowAge(s.ages.followerAge);
  s.ages.newControlAge = GrowAge(s.ages.newControlAge);
  // Once the counter has reached 3000 it no longer grows here, and fault 1 is cleared on each
  // call.
  if (t.faultClearMs > kFaultClearStartMs) {
    ClearFault(kFaultUnusedOne);
  } else {
    t.faultClearMs = Grow(t.faultClearMs);
  }
  ApplyServicePeriods();
  if (ControlMode() != 7) RestartProfile();
  EnableStep(dtMs);
  // The flag is set only when the queue had room, so a full queue puts the startup frame off to
  // the next call.
  if ((s.status.statusFlagsB & StatusFrames::kStartupSent) == 0 && !TxFull()) {
    SendStartupFrame();
    s.status.statusFlagsB |= StatusFrames::kStartupSent;
  }
  if ((s.paramStore.paramStoreFlags & ParamStore::kLoopResetRequest) != 0) {
    s.paramStore.paramStoreFlags &= static_cast<uint8_t>(~ParamStore::kLoopResetRequest);
    ClearLoopRunning();
  }
  SelectIndicators();
  MeasureBusAndCurrent();
  t.feedbackSelectCopy = s.sensorSelect.selection & 0x0Fu;
  SelectFeedback(t.feedbackSelectCopy);
  UpdateRemoteLimitIds();
}

void MeasureBusAndCurrent() {
  // A variant's own measurement replaces everything below, including the undervoltage counter and
  // SetMeasuredCurrent.
  if (Variant().measureBus != nullptr) {
    Variant().measureBus();
    return;
  }
  SimDeviceState& s = Current();
  TimedMeasurements& t = s.timed;
  const int16_t average = FilterBusVoltage(AdcSample(6));
  // Multiplies by about 7.474 in 16.16 fixed point, rounded, to get 1/256 V. An average of 411
  // becomes 3072 (12 V), then 240 steps of 0.05 V, and 160 in busVoltageByte, which counts from 4
  // V and is 0 below that.
  t.busVoltage256 = static_cast<uint16_t>((static_cast<int64_t>(average) * 0x7796F + 0x8000) >> 16);
  const uint32_t decivolts = (static_cast<uint32_t>(t.busVoltage256) * 5) >> 6;  // 0.05 V steps
  t.busVoltageByte = static_cast<uint16_t>(decivolts > 80 ? decivolts - 80 : 0);
  // The undervoltage time grows only after the settling time, and a single reading of 6.5 V or
  // more sets it back to 0.
  if (t.setupMs > kVoltageSettlePasses) {
    t.undervoltageMs = decivolts > kUndervoltageLimit ? 0 : Grow(t.undervoltageMs);
  } else {
    ClearFault(kFaultUnusedTen);
  }
  const int32_t milliamps = CurrentFromSample(static_cast<uint16_t>(t.supplyCurrentSum >> 6));
  // About mA / 125, rounded half up.
  const int64_t scaled = std::min<int64_t>(milliamps, kMaxMilliamps) * 131;
  // For 1000 mA, 131000 + 8192 = 139192, and the shift leaves 8.
  t.supplyCurrent8 = static_cast<int16_t>((scaled + 8192) >> 14);
  SetMeasuredCurrent(milliamps);
}

int16_t FilterBusVoltage(uint16_t sample) {
  TimedMeasurements& t = Current().timed;
  const uint16_t window = BusVoltageWindowParam();
  t.busVoltageFilter.SetLength(window == 0 ? TimedMeasurements::kBusVoltageWindow : window);
  t.busVoltageFilter.Push(static_cast<int16_t>(sample));
  const int16_t average = t.busVoltageFilter.Average();
  t.busVoltageRaw = static_cast<uint16_t>(average);
  return average;
}

// The first matching case wins: a pending number change, fault 0, the reverse limits, the forward
// limits, then the normal pattern. Both phases are zeroed first so that none is left over from a
// limit pattern. Live flags decide, not sticky ones, so a pattern ends with its fault.
void SelectIndicators() {
  const FaultRecord& f = Current().faults;
  SetLedPhase(0, 0);
  SetLedPhase(1, 0);
  const auto fault = [&f](unsigned n) { return ((f.faultFlags >> n) & 1u) != 0; };
  if (NumberChangePending()) {
    SetLedPattern(0, 3, 0, 25, 100);
    SetLedPattern(1, 0, 3, 100, 25);
    g_ledAlternation = 0;
  } else if (fault(0)) {
    SetLedPattern(0, 1, 3, 300, 300);
    SetLedPattern(1, 3, 1, 300, 300);
    g_ledAlternation = 0;
  } else if (fault(kFaultReverseLimit) || fault(kFaultReverseSoftLimit)) {
    LimitFaultPattern(0);
  } else if (fault(kFaultForwardLimit) || fault(kFaultForwardSoftLimit)) {
    LimitFaultPattern(1);
  } else {
    SetLedPattern(0, 1, 0, 300, 300);
    SetLedPattern(1, 0, 1, 300, 300);
    g_ledAlternation = 0;
  }
}

// Splits a total into whole-number parts for StepDistributorNext, with the sign kept apart. For 10
// over 4 steps the quotient is 2, the remainder 2 and the interval 2, so the parts are 2, 3, 2, 3.
// With zero steps the quotient stays 0.
void StepDistributorInit(StepDistributor& record, int32_t total, uint16_t steps) {
  record = StepDistributor{};
  record.steps = steps;
  record.negative = total < 0 ? 1 : 0;
  record.magnitude = legacy::Magnitude(total);
  if (steps == 0) return;
  record.quotient = static_cast<uint16_t>(record.magnitude / steps);
  record.remainder = static_cast<uint16_t>(record.magnitude - static_cast<uint32_t>(record.quotient) * steps);
  if (record.remainder != 0) {
    record.interval = static_cast<uint16_t>((steps + record.remainder / 2u) / record.remainder);
  }
}

int32_t StepDistributorNext(StepDistributor& record) {
  uint32_t q = record.quotient;
  // An interval of 0 means the division was exact, or there were no steps, so the quotient is
  // returned without any counting.
  if (record.interval != 0 && record.steps != 0) {
    if (++record.phase == record.interval) {
      ++q;
      record.phase = 0;
    }
    ++record.stepIndex;
    if (record.stepIndex < record.steps) {
      record.given += q;
    } else {
      // The last step hands out whatever is left, which keeps each round's sum exact although the
      // interval is rounded: 12 over 7 steps has interval 1 and gives six 2s, then 0. A new round
      // starts after it.
      q = record.magnitude - record.given;
      record.stepIndex = 0;
      record.given = 0;
    }
  }
  const auto result = static_cast<int32_t>(q);
  return record.negative != 0 ? legacy::WrapNeg(result) : result;
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
