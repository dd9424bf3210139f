#include "motor_limits.h"

#include "model_traits.h"

namespace kyvo::simdevices::standins {

namespace {

// Where a limit switch is read (ForwardLimitSourceValue, ReverseLimitSourceValue).
enum LimitSource : int32_t {
  kSwitchPin = 0,
  kSwitchRemoteFerrikQ = 1,
  kSwitchRemoteTorvix = 2,
  kSwitchDisabled = 3,
  kSwitchRemoteRotalis = 4,
  kSwitchRemoteFarsel = 6,
  kSwitchRemotePindraS1 = 7,
  kSwitchRemotePindraS2 = 8,
};
constexpr int32_t kNormallyClosed = 1;

// Simulation device kinds of the remote devices, and the signals a remote switch is read from.
constexpr int32_t kRemoteFerrikQKind = 4;
constexpr int32_t kRemoteFerrikQEKind = 7;
constexpr int32_t kRemoteRotalisKind = 5;
constexpr int32_t kRemoteFarselKind = 8;
constexpr int32_t kRemotePindraKind = 9;
constexpr int32_t kNoStandin = -1;
constexpr uint16_t kMagnetHealth = 1959;  // 0 Magnet_Invalid: no magnet seen
constexpr uint16_t kIsDetected = 2144;
constexpr uint16_t kS1Closed = 2619;
constexpr uint16_t kS2Closed = 2620;
// A limit signal's values (ForwardLimitValue, ReverseLimitValue).
constexpr double kClosedToGround = 0.0;
constexpr double kOpen = 1.0;

// The faults the limits raise: each fault's signal, its sticky fault the next one.
constexpr uint16_t kFaultReverseHardLimit = 10067;
constexpr uint16_t kFaultForwardHardLimit = 10070;
constexpr uint16_t kFaultReverseSoftLimit = 10073;
constexpr uint16_t kFaultForwardSoftLimit = 10076;
constexpr uint16_t kFaultMissingHardLimitRemote = 10082;

void ReportFault(SignalStore& signals, uint16_t fault, bool holds) noexcept {
  signals.Set(fault, holds ? 1.0 : 0.0);
  if (holds) signals.Set(static_cast<uint16_t>(fault + 1), 1.0);
}

// A switch holds the output back while asserted: a normally-open switch while closed, a
// normally-closed one while open. The remote sensors assert by what they detect, whatever the type.
bool Asserted(const HardLimitConfig& config, const LimitSwitch& s) noexcept {
  if (s.missing || config.source == kSwitchDisabled) return false;
  const bool bySwitch = config.source == kSwitchPin || config.source == kSwitchRemoteFerrikQ ||
                        config.source == kSwitchRemoteTorvix;
  return (bySwitch && config.type == kNormallyClosed) ? !s.closed : s.closed;
}

}  // namespace

LimitRemote LimitRemoteOf(const HardLimitConfig& config) noexcept {
  const int32_t number = config.remoteSensorId;
  switch (config.source) {
    case kSwitchRemoteFerrikQ: return {kRemoteFerrikQKind, number, kRemoteFerrikQEKind};
    case kSwitchRemoteRotalis: return {kRemoteRotalisKind, number};
    case kSwitchRemoteFarsel: return {kRemoteFarselKind, number};
    case kSwitchRemotePindraS1:
    case kSwitchRemotePindraS2: return {kRemotePindraKind, number};
    // The simulation has no stand-in of this motor controller: it is never heard.
    case kSwitchRemoteTorvix: return {kNoStandin, number};
    default: return {};
  }
}

LimitSwitch ReadLimitSwitch(const HardLimitConfig& config, bool forward, bool pinClosed,
                            const SignalStore* remote) noexcept {
  switch (config.source) {
    case kSwitchPin: return {pinClosed, false};
    case kSwitchDisabled: return {};
    default: break;
  }
  if (LimitRemoteOf(config).number < 0) return {};
  // A remote device that is not heard (or that no stand-in models) is missing; its switch reads open.
  if (remote == nullptr) return {false, true};
  switch (config.source) {
    case kSwitchRemoteFerrikQ:
      return {remote->Get(forward ? motor::kForwardLimit : motor::kReverseLimit) == kClosedToGround, false};
    case kSwitchRemoteRotalis: return {remote->Get(kMagnetHealth) != 0.0, false};
    case kSwitchRemoteFarsel: return {remote->Get(kIsDetected) != 0.0, false};
    case kSwitchRemotePindraS1: return {remote->Get(kS1Closed) != 0.0, false};
    case kSwitchRemotePindraS2: return {remote->Get(kS2Closed) != 0.0, false};
    default: return {};
  }
}

LimitState StepLimits(const MotorConfig& config, const RequestFlags& flags, const LimitSwitches& switches,
                      const Axis& mechanism, LimitsState& state) {
  LimitReport& r = state.report;
  r = LimitReport{};
  r.forwardClosed = switches.forward.closed;
  r.reverseClosed = switches.reverse.closed;
  r.missingRemote = switches.forward.missing || switches.reverse.missing;

  // A switch that asserts sets the position, whether or not it holds the output back.
  const bool forwardAsserted = Asserted(config.forwardLimit, switches.forward);
  const bool reverseAsserted = Asserted(config.reverseLimit, switches.reverse);
  if (forwardAsserted && !state.forwardAsserted && config.forwardLimit.autosetPositionEnable) {
    r.autoset = true;
    r.autosetPosition = config.forwardLimit.autosetPositionValue;
  } else if (reverseAsserted && !state.reverseAsserted && config.reverseLimit.autosetPositionEnable) {
    r.autoset = true;
    r.autosetPosition = config.reverseLimit.autosetPositionValue;
  }
  state.forwardAsserted = forwardAsserted;
  state.reverseAsserted = reverseAsserted;

  // The limits in force hold their direction back, whatever the request asks at the moment.
  const bool hard = !flags.ignoreHardwareLimits;
  const bool soft = !flags.ignoreSoftwareLimits;
  r.forwardHard = hard && config.forwardLimit.enable && forwardAsserted;
  r.reverseHard = hard && config.reverseLimit.enable && reverseAsserted;
  r.forwardSoft = soft && config.forwardSoftLimitEnable && mechanism.position > config.forwardSoftLimitThreshold;
  r.reverseSoft = soft && config.reverseSoftLimitEnable && mechanism.position < config.reverseSoftLimitThreshold;
  return {r.forwardHard || r.forwardSoft || flags.limitForwardMotion,
          r.reverseHard || r.reverseSoft || flags.limitReverseMotion};
}

void ReportLimits(const LimitReport& r, SignalStore& signals) noexcept {
  signals.Set(motor::kForwardLimit, r.forwardClosed ? kClosedToGround : kOpen);
  signals.Set(motor::kReverseLimit, r.reverseClosed ? kClosedToGround : kOpen);
  ReportFault(signals, kFaultForwardHardLimit, r.forwardHard);
  ReportFault(signals, kFaultReverseHardLimit, r.reverseHard);
  ReportFault(signals, kFaultForwardSoftLimit, r.forwardSoft);
  ReportFault(signals, kFaultReverseSoftLimit, r.reverseSoft);
  ReportFault(signals, kFaultMissingHardLimitRemote, r.missingRemote);
}

}  // namespace kyvo::simdevices::standins
