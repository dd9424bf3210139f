// Control of the legacy motor controller: the frames addressed to it, the control word and
// what each control mode does on arrival, the follower, the closed-loop step, the enable
// rule with its frame ages, and the shaping of the demanded output before the output stage.
#include <algorithm>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint8_t kModeDuty = 0;
constexpr uint8_t kModePosition = 1;
constexpr uint8_t kModeVelocity = 2;
constexpr uint8_t kModeCurrent = 3;
constexpr uint8_t kModeDisabled = 4;
constexpr uint8_t kModeFollower = 5;
constexpr uint8_t kModeDutyPlain = 11;

// Ages up to 99 count as fresh and EnableStep stops counting at 100. 255 lies above both, so "no
// frame" or "disabled" can be told apart from an age that ran out.
constexpr uint8_t kFreshAge = 99;
constexpr uint8_t kTimeoutAge = 100;
constexpr uint8_t kNoFrame = 255;
constexpr int16_t kFull = 1023;
constexpr uint32_t kNoListenId = 0xFFFFFFFFu;
constexpr uint32_t kProfileStatusFrame = 0x02041640;
constexpr unsigned kKeepRunningWithoutFeedback = 15;


// An 11-bit two's complement output whose -1024 pattern reads as -1023.
int16_t Output11(uint8_t high3, uint8_t low8) {
  // For example, high bits 7 with low byte 0xFF give -1, and high bits 4 with low byte 0 give
  // -1024, which is raised to -1023 so both directions have the same full scale.
  const int32_t v = SignExtend(static_cast<uint32_t>(high3 & 0x07) << 8 | low8, 11);
  return static_cast<int16_t>(std::max(v, -static_cast<int32_t>(kFull)));
}

// The wide argument lets callers add several outputs first; the sum is limited here before it is
// narrowed to 16 bits.
int16_t Clamp(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -kFull, kFull)); }

uint8_t ModeOf(uint64_t word) { return static_cast<uint8_t>((word >> 40) & 0x0F); }

// Shaping, voltage compensation and the output demand of a finished output.
void FinishOutput(int64_t value) {
  // The auxiliary demand joins before the limit, so 1000 plus 100 gives 1023. Shaping comes next
  // because its limits apply to the demand, not to the voltage-compensated result.
  const int16_t shaped = ShapeOutput(Clamp(value + Current().control.auxDemand));
  SetOutputDemand(static_cast<int16_t>(CompensateVoltage(shaped)));
}

void ClearRunning(legacy::ClosedLoop& loop) { loop.flags &= static_cast<uint8_t>(~legacy::ClosedLoop::kHasRun); }

legacy::ClosedLoopContext LoopContext() {
  legacy::ClosedLoopContext ctx;
  ctx.configFlagsByte = ParamU8(param_at::kLoopOption);
  ctx.presentOutput = AppliedOutput();
  return ctx;
}

legacy::ProfileContext TrajectoryContext() {
  legacy::ProfileContext ctx;
  ctx.baseDurationMs = ParamU8(param_at::kTrajectoryBaseDuration);
  ctx.configFlagsByte = ParamU8(param_at::kLoopOption);
  ctx.zeroSelectedPosition = [](void*) { SetFeedbackPosition(0); };
  return ctx;
}

void SetLoopSlot(uint16_t& stored, uint16_t slot) {
  const auto s = static_cast<uint16_t>(std::min<uint16_t>(slot, 3));
  // Control frames call this again and again with the same slot, so the loop reset is requested
  // only on a real change. Slots above 3 count as 3, the last gain record.
  if (s != stored) Current().paramStore.paramStoreFlags |= ParamStore::kLoopResetRequest;
  stored = s;
}

void SendParamReply(const legacy::FwRxRecord& record, const ParamRequest& reply) {
  SimDeviceState& s = Current();
  // A full ring drops the reply and leaves a status flag; nothing here waits or tries again.
  if (TxFull()) {
    s.status.statusFlagsB |= StatusFrames::kParamReplyLost;
    return;
  }
  s.tx.Queue(OwnId(kParamReplyFrame) | legacy::DeviceNumberOf(record.frame.arbId), reply.bytes, 8);
}

void ParamFrame(const legacy::FwRxRecord& record, bool write) {
  ParamRequest request;
  std::copy_n(record.frame.data.begin(), 8, request.bytes);
  // The write comes before the read, so the reply is built from the store as the write left it.
  if (write) ParamWriteFrame(request);
  ParamRequest reply;
  ParamReadFrame(request, reply);
  SendParamReply(record, reply);
}

// Acts on a control word the moment it arrives, and only while enabled. The closed-loop modes just
// store targets here, and ClosedLoopStep turns them into output on its next pass; plain duty and
// the default case set the output directly.
void ModeAction(uint8_t mode, const uint8_t* d, uint64_t w, int32_t demand24, int32_t demand18) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  switch (mode) {
    case kModeDuty: {
      const int16_t duty = Output11(d[1], d[2]);
      c.dutyDemand = duty;
      // With bit 53 the duty is only kept in dutyDemand, and ClosedLoopStep combines it with the
      // output of loop 1.
      if (Bit(w, 53)) {
        c.loopRecord1.SetTarget(demand18);
      } else {
        FinishOutput(duty);
      }
      break;
    }
    case kModePosition:
    case kModeVelocity:
      c.loopRecord0.SetTarget(demand24);
      if (Bit(w, 53)) c.loopRecord1.SetTarget(demand18);
      break;
    case kModeCurrent: c.loopRecord0.SetTarget(demand24); break;
    case kModeFollower: {
      const uint32_t v = static_cast<uint32_t>(d[0]) << 8 | d[1];
      // Bytes 01 04 05 give the listen id 0x010401C5. A value other than these three leaves the
      // slot at no id, since ApplyControlWord has just cleared it.
      if (v == 0x0104 || v == 0x0204) {
        s.listenIds[0] = v << 16 | 0x000401C0u | (d[2] & 0x3Fu);
      } else if (v == 0) {
        // A leader of the device's own kind.
        s.listenIds[0] = OwnId(0x020401C0u) | d[2];
      }
      break;
    }
    case kModeTrajectory:
    case kModeTrajectoryTwoLoops: s.profilePoints.SetMode(d[2], TrajectoryContext()); break;
    case kModeProfile:
      if (Bit(w, 53)) {
        SetProfileTargetWithAux(demand24, demand18);
      } else {
        SetProfileTarget(demand24);
      }
      break;
    default: SetOutputDemand(0); break;  // modes 4, 8, 9 and 11 to 15
  }
}

// The points of a trajectory step for modes 6 and 10; false when a needed point is missing.
bool TrajectoryPoints(uint8_t mode, bool aux, uint16_t dtMs) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  const legacy::TrajectoryPoint* p0 = nullptr;
  const legacy::TrajectoryPoint* p1 = nullptr;
  s.profilePoints.Execute(&p0, &p1, dtMs, TrajectoryContext());
  // Loop 1 needs a point of its own in the two-loop mode or when bit 53 is set. Otherwise a
  // missing second point is replaced by zeros below, so that loop 1 does not keep an old target.
  const bool needBoth = mode == kModeTrajectoryTwoLoops || aux;
  if (p0 == nullptr || (needBoth && p1 == nullptr)) return false;
  static const legacy::TrajectoryPoint kZeros{};
  if (p1 == nullptr) p1 = &kZeros;
  c.loopRecord0.SetTrajectoryPoint(p0->Position(), p0->Velocity(), p0->FeedForward());
  c.loopRecord1.SetTrajectoryPoint(p1->Position(), p1->Velocity(), p1->FeedForward());
  // The gain slots come from the points here, which is why ApplyControlWord leaves the slot bits
  // of the word unused in these two modes.
  SetLoopSlot0(p0->GainSlot());
  SetLoopSlot1(p1->GainSlot());
  return true;
}

}  // namespace

// Only the exact marker value means enabled; any other token value counts as disabled.
bool Enabled() { return Current().timed.enableToken == TimedMeasurements::kEnabledMarker; }

uint8_t ControlMode() { return ModeOf(Current().control.controlWord); }
uint64_t ControlWord() { return Current().control.controlWord; }
uint8_t ControlFlags() { return Current().control.controlFlags; }
int16_t ClosedLoopOutput() { return Current().control.closedLoopOutput; }
uint8_t LoopSlot(int loop) {
  const ControlState& c = Current().control;
  return static_cast<uint8_t>(loop == 0 ? c.loopSlot0 : c.loopSlot1);
}
uint8_t ControlTimeoutCount() { return Current().control.controlTimeoutCount; }

// A trajectory point frame arrived since the status service last looked.
bool ProfileAnnouncementDue() { return Current().profilePoints.TakePointReceived(); }

// The trajectory executer's run state (0 off, 1 run, 2 hold) and its active points.
uint16_t TrajectoryState() { return Current().profilePoints.mode; }
void TrajectoryStatus(int loop, uint8_t out[8]) {
  Current().profilePoints.WriteActivePoint(out, static_cast<uint8_t>(loop == 0 ? 0 : 1));
}

// Terms A, B and C in record order: the error, the integral accumulator and the derivative.
void LoopTerms(int loop, int32_t terms[3]) {
  const ControlState& c = Current().control;
  const legacy::ClosedLoop& r = loop == 0 ? c.loopRecord0 : c.loopRecord1;
  terms[0] = r.error;
  terms[1] = r.integral;
  terms[2] = r.derivativeInput;
}

void InitLoopRecords() {
  ControlState& c = Current().control;
  c.loopRecord0.Reset();
  c.loopRecord1.Reset();
}

// Only the has-run flag is cleared. Targets, accumulators and outputs keep their values, unlike in
// InitLoopRecords.
void ClearLoopRunning() {
  ControlState& c = Current().control;
  ClearRunning(c.loopRecord0);
  ClearRunning(c.loopRecord1);
}

void SelectCanControl() { Current().control = ControlState{}; }

void SetLoopSlot0(uint16_t slot) { SetLoopSlot(Current().control.loopSlot0, slot); }
void SetLoopSlot1(uint16_t slot) { SetLoopSlot(Current().control.loopSlot1, slot); }

legacy::ClosedLoopGains GainRecord(uint16_t slot) {
  // Slots above 3 read record 3, so the offset never leaves the four gain records.
  const size_t at = param_at::kGainRecords + std::min<uint16_t>(slot, 3) * param_at::kGainRecordSize;
  legacy::ClosedLoopGains g;
  g.kP = ParamU32(at + param_at::kGainP);
  g.kI = ParamU32(at + param_at::kGainI);
  g.kD = ParamU32(at + param_at::kGainD);
  g.kF = static_cast<int32_t>(ParamU32(at + param_at::kGainF));
  g.integralLimit = static_cast<int32_t>(ParamU32(at + param_at::kGainIntegralLimit));
  g.allowableError = ParamU16(at + param_at::kGainAllowableError);
  g.integralZone = ParamU16(at + param_at::kGainIntegralZone);
  // The stored 16 bits go to the upper half and the lower half is zero: 0x1234 becomes 0x12340000.
  g.peakAndPeriod = static_cast<uint32_t>(ParamU16(at + param_at::kGainPeakPeriod)) << 16;
  return g;
}

// Loop 0's previous measurement and the profile move along with the new position, so that a jump
// in the sensor value does not stay behind as a difference from the old one.
void SensorPositionChanged(int32_t position) {
  Current().control.loopRecord0.previousMeasurement = position;
  ResyncProfile();
}

// Expects an id whose device number bits are already cleared, as RouteFrame passes it. Control
// frames shorter than 8 bytes are ignored, because the control word takes up all of them.
void HandleFrame(uint32_t frameId, const legacy::FwRxRecord& record) {
  SimDeviceState& s = Current();
  // The build's own frames are the motor controller's with its device type.
  const uint32_t baseId =
      legacy::DeviceTypeOf(frameId) == Variant().deviceType ? (frameId & 0x00FFFFFFu) | 0x02000000u : frameId;
  const uint8_t* d = record.frame.data.data();
  const uint64_t w = DataWord(d);
  const bool full = record.frame.length >= 8;
  switch (baseId) {
    case kOlderControlFrame:
      // The older frame counts only while no newer one has been heard. A newer frame sets this age
      // to 0 and EnableStep does not advance it, so older frames stay ignored until the age is set
      // to 255 again, as ResetCanState does.
      if (s.ages.newControlAge == kNoFrame && full) {
        // 0x18 makes ApplyControlWord take config flags 6 and 7 from every older frame. The newer
        // frame asks for each of them with bits 48 and 49, and carries no neutral choice, so the
        // stored one is passed on.
        const auto flags = static_cast<uint8_t>(0x18 | (Bit(w, 45) ? 0x01 : 0) | (Bit(w, 55) ? 0x02 : 0) |
                                                (Bit(w, 61) ? 0x04 : 0));
        ApplyControlWord(d, flags, static_cast<uint8_t>((w >> 48) & 0x03));
      }
      break;
    case kNewerControlFrame:
      if (full) {
        s.ages.newControlAge = 0;
        const auto flags = static_cast<uint8_t>((Bit(w, 49) ? 0x08 : 0) | (Bit(w, 48) ? 0x10 : 0));
        ApplyControlWord(d, flags, s.control.neutralSelect);
      }
      break;
    case kProfilePointFrame0: s.profilePoints.PushPoint(d, 0); break;
    case kProfilePointFrame1: s.profilePoints.PushPoint(d, 1); break;
    case kParamReadFrame: ParamFrame(record, false); break;
    case kParamWriteFrame: ParamFrame(record, true); break;
    default: break;
  }
}

// Takes over a complete control word: enable token, mode, config flags, slots, ramp and listen id
// first, and ModeAction last, because it relies on all of them being up to date.
void ApplyControlWord(const uint8_t data[8], uint8_t flags, uint8_t neutral) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  const uint64_t w = DataWord(data);
  s.ages.controlAge = 0;
  // Control frames alone do not enable: the last enable frame must be less than 100 ms old. An age
  // of 255 fails the same test.
  s.timed.enableToken = s.ages.enableAge < kTimeoutAge ? TimedMeasurements::kEnabledMarker : 0;
  const uint8_t mode = ModeOf(w);
  // The old mode must be compared before the word is overwritten. On a change the loops lose their
  // has-run flag, so the new mode does not carry on from the old one's run.
  if (mode != ModeOf(c.controlWord)) ClearLoopRunning();
  c.controlWord = w;
  c.controlFlags = flags;
  c.neutralSelect = neutral;

  // Big-endian bytes: FF FF FE give -2.
  const int32_t demand24 = SignExtend(static_cast<uint32_t>(data[0]) << 16 | data[1] << 8 | data[2], 24);
  // Eight bits, eight bits, then bits 46 and 47 of the word as the lowest two. Bytes 1 and 2 with
  // both bits set give 1024 + 8 + 3 = 1035.
  const int32_t demand18 =
      SignExtend(static_cast<uint32_t>(data[3]) << 10 | static_cast<uint32_t>(data[4]) << 2 | ((w >> 46) & 0x3), 18);
  if ((flags & 0x10) != 0) SetConfigFlag(6, Bit(w, 63));
  if ((flags & 0x08) != 0) {
    // With bit 50 set, bit 62 is relative to the leader: a leader at -1 and bit 62 clear sets flag
    // 7, while bit 62 set clears it. Until a leader frame has given a sign, leaderInvert is 0 and
    // the flag keeps its value.
    if (!Bit(w, 50)) {
      SetConfigFlag(7, Bit(w, 62));
    } else if (c.leaderInvert != 0) {
      SetConfigFlag(7, Bit(w, 62) != (c.leaderInvert < 0));
    }
  }

  if (mode == kModeProfile) {
    DefaultStatusPeriod(kProfileStatusFrame, kProfileStatusPeriod);
  } else {
    RestartProfile();
    if (mode == kModeTrajectory || mode == kModeTrajectoryTwoLoops) {
      ApplyProfileStatusPeriods(mode == kModeTrajectoryTwoLoops);
    }
  }
  if (mode != kModeTrajectory && mode != kModeTrajectoryTwoLoops) {
    SetLoopSlot0(static_cast<uint16_t>((w >> 56) & 0x3));
    SetLoopSlot1(static_cast<uint16_t>((w >> 58) & 0x3));
  }
  const bool openLoop = mode == kModeDuty || mode == kModeFollower || mode == kModeDutyPlain;
  const uint16_t ramp = ParamU16(openLoop ? param_at::kOpenLoopRamp : param_at::kClosedLoopRamp);
  SetOutputMode((flags & 0x02) != 0, ramp, c.neutralSelect, (flags & 0x01) != 0, Bit(w, 60));
  // Each control word drops the leader, and ModeAction sets it again only for an enabled follower.
  // Leaving follower mode or being disabled therefore ends the following without a separate step.
  s.listenIds[0] = kNoListenId;
  c.auxDemand = Bit(w, 54) ? Clamp(demand18) : 0;
  if (Enabled()) ModeAction(mode, data, w, demand24, demand18);
}

// Position 1 is the leader's place in the listen list. The same frame may also carry remote limits
// and a remote sensor, so the later checks run for it as well.
void HandleListenedFrame(int position, const legacy::FwRxRecord& record) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  const uint8_t* d = record.frame.data.data();
  if (position == 1 && record.frame.arbId == s.listenIds[0]) {
    // A leader frame alone does not keep the follower running; its own control and enable frames
    // must also be at most 99 ms old, otherwise the token is cleared.
    if (s.ages.controlAge <= kFreshAge && s.ages.enableAge <= kFreshAge) {
      s.timed.enableToken = TimedMeasurements::kEnabledMarker;
      c.leaderInvert = static_cast<int8_t>((d[5] & 0x80) != 0 ? -1 : 1);
      // Bit 53 selects the leader's 16-bit value in bytes 1 and 2, where FF 9C is -100, instead of
      // the 11-bit one in bytes 3 and 4. FinishOutput limits either to full scale.
      const int32_t base = Bit(c.controlWord, 53) ? static_cast<int16_t>(static_cast<uint16_t>(d[1] << 8 | d[2]))
                                                  : Output11(d[3], d[4]);
      FinishOutput(base);
      s.ages.followerAge = 0;
    } else {
      s.timed.enableToken = 0;
    }
  }
  if (position >= 1 && position <= 3) ReceiveRemoteLimits(position, record);
  if (position >= 1 && position <= 5) DecodeRemoteSensor(record.frame.arbId, d);
}

// A nonzero output is raised to the minimum or cut to the peak of its direction. With 305 at 800
// and 306 at 50, 20 becomes 50 and 900 becomes 800. Zero is returned first, so a neutral demand is
// not lifted to the minimum.
int16_t ShapeOutput(int16_t out) {
  if (out == 0) return 0;
  if (out > 0) {
    const auto upper = static_cast<int32_t>(ParamValue(305, 0));
    const auto floor = static_cast<int32_t>(ParamValue(306, 0));
    return static_cast<int16_t>(out < floor ? floor : std::min<int32_t>(out, upper));
  }
  const auto lower = static_cast<int32_t>(ParamValue(307, 0));
  const auto ceiling = static_cast<int32_t>(ParamValue(308, 0));
  return static_cast<int16_t>(out > ceiling ? ceiling : std::max<int32_t>(out, lower));
}

int32_t CompensateVoltage(int32_t out) {
  SimDeviceState& s = Current();
  const uint16_t volts = ParamU16(param_at::kCompensationVoltage);
  if (Bit(s.control.controlWord, 44) && volts != 0) {
    s.status.statusFlagsB |= StatusFrames::kVoltageCompensation;
    // The demand is limited first, which keeps the product within 32 bits: at most 1023 * 65535.
    // The result is the share of the set voltage, so a demand of 1023 asks for all of it.
    return VoltageToDuty(Clamp(out) * static_cast<int32_t>(volts) / kFull);
  }
  s.status.statusFlagsB &= static_cast<uint8_t>(~StatusFrames::kVoltageCompensation);
  return out;
}

// Runs the loops of the present mode for one pass and sends the result to the output. Returns 1
// when the feedback was invalid, even if a config flag let the loops run on, and 0 otherwise.
// Modes without a loop return early and leave the output as it was.
int32_t ClosedLoopStep(uint16_t dtMs) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  const uint8_t mode = ControlMode();
  const bool aux = Bit(c.controlWord, 53);
  bool loop1 = aux || mode == kModeTrajectoryTwoLoops;
  bool stepLoop0 = true;
  int8_t sign = 0;
  int32_t flag = 0;
  int32_t i0 = 0;
  int64_t l0 = 0;
  int64_t l1 = 0;
  bool zeroed = false;
  switch (mode) {
    case kModeCurrent:
      if (c.loopRecord0.target == 0) {
        SetOutputDemand(0);
        return 0;
      }
      sign = c.loopRecord0.target < 0 ? -1 : 1;
      // The measured current takes the sign of the target: a reading of 16 gives 2000, or -2000
      // for a negative target.
      i0 = s.timed.supplyCurrent8 * 125;
      if (sign < 0) i0 = -i0;
      break;
    case kModeDuty:
    case kModeDutyPlain:
      // Without bit 53 the output was already set when the control word arrived, so there is
      // nothing to run.
      if (!aux) return 0;
      stepLoop0 = false;
      l0 = c.dutyDemand;
      break;
    case kModeVelocity: i0 = FeedbackVelocity(&flag); break;
    case kModeProfile: {
      // This pass's targets of the move: loop 0 follows position and velocity, loop 1 the
      // auxiliary target.
      int32_t position = 0;
      int32_t velocity = 0;
      int32_t auxTarget = 0;
      ProfileStep(dtMs, &position, &velocity, &auxTarget);
      // The velocity is limited before it is narrowed: 40000 becomes 32767, where a plain cast
      // would turn it into -25536.
      c.loopRecord0.SetTrajectoryPoint(position, static_cast<int16_t>(std::clamp(velocity, -32768, 32767)), 0);
      if (aux) c.loopRecord1.SetTarget(auxTarget);
      i0 = FeedbackPosition(&flag);
      break;
    }
    case kModePosition: i0 = FeedbackPosition(&flag); break;
    case kModeTrajectory:
    case kModeTrajectoryTwoLoops: {
      const uint16_t state = TrajectoryState();
      // Any state but run and hold gives zero output, as does a step whose needed point is
      // missing.
      if (state == 1 || state == 2) {
        zeroed = !TrajectoryPoints(mode, aux, dtMs);
      } else {
        zeroed = true;
      }
      i0 = FeedbackPosition(&flag);
      break;
    }
    default: return 0;  // modes 4, 5, 8, 9 and 12 to 15
  }
  const int32_t i1 = loop1 ? AuxFeedbackPosition(&flag) : 0;
  const bool invalid = (flag & 1) != 0;
  // A missing trajectory point stops the loops regardless, but invalid feedback does so only while
  // config bit 15 is clear. The loops are skipped, so apart from the outputs their records keep
  // their values.
  if (zeroed || (invalid && ((ConfigFlags() >> kKeepRunningWithoutFeedback) & 1u) == 0)) {
    c.loopRecord0.output = 0;
    c.loopRecord1.output = 0;
    l0 = 0;
    l1 = 0;
  } else {
    const legacy::ClosedLoopContext ctx = LoopContext();
    if (stepLoop0) {
      c.loopRecord0.Run(GainRecord(c.loopSlot0), i0, false, sign, dtMs, ctx);
      l0 = c.loopRecord0.output;
    }
    if (loop1) {
      c.loopRecord1.Run(GainRecord(c.loopSlot1), i1, false, 0, dtMs, ctx);
      l1 = c.loopRecord1.output;
    }
  }
  int16_t driven = Clamp(l0);
  int16_t reported = driven;
  if (loop1) {
    // The polarity option swaps the sum and the difference. With 300 from loop 0 and 50 from loop
    // 1, the output is 350 and 250 is reported; with the option set, 250 is driven and 350
    // reported.
    const bool polarity = (ParamU8(param_at::kLoopOption) & kOptionAuxPolarity) != 0;
    driven = Clamp(polarity ? l0 - l1 : l0 + l1);
    reported = Clamp(polarity ? l0 + l1 : l0 - l1);
  }
  FinishOutput(driven);
  c.closedLoopOutput = reported;
  return invalid ? 1 : 0;
}

void EnableStep(uint16_t dtMs) {
  SimDeviceState& s = Current();
  ControlState& c = s.control;
  uint16_t& faults = s.faults.faultFlags;
  if (Enabled()) {
    // The invalid-feedback fault follows each pass, so it clears itself on the first pass that
    // returns 0.
    if (ClosedLoopStep(dtMs) == 1) {
      SetFault(kFaultInvalidFeedback);
    } else {
      faults = static_cast<uint16_t>(faults & ~(1u << kFaultInvalidFeedback));
    }
    // This comes after the loop step, so that a follower whose leader has gone quiet ends the pass
    // in neutral.
    if (ControlMode() == kModeFollower && s.ages.followerAge > kFreshAge) SetNeutral(1);
  } else {
    SetNeutral(1);
    // Being disabled clears the has-run flags on every pass, so loops do not resume an old run
    // when enabled again.
    ClearLoopRunning();
    faults = static_cast<uint16_t>(faults & ~(1u << kFaultInvalidFeedback));
  }
  // Ages in milliseconds: a pass that stands for several (a late update taken in one piece) ages
  // the frames by all of them, so a program that stops sending times out when it would on time.
  const auto age = [dtMs](uint8_t v) {
    // The sum is formed in 32 bits: 90 plus 200 stops at 100, where an 8-bit sum would wrap to 34
    // and look fresh.
    return static_cast<uint8_t>(std::min<uint32_t>(uint32_t{v} + dtMs, kTimeoutAge));
  };
  // The guard keeps 255 from being pulled down to 100, and lets each timeout be counted once, on
  // the pass that reaches 100.
  if (s.ages.controlAge < kTimeoutAge) {
    s.ages.controlAge = age(s.ages.controlAge);
    if (s.ages.controlAge == kTimeoutAge) ++c.controlTimeoutCount;
  }
  if (s.ages.enableAge < kTimeoutAge) s.ages.enableAge = age(s.ages.enableAge);
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
