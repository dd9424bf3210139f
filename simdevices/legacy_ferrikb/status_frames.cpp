// The periodic status frames: their table, the per-device period counters, the sending of
// the lowest due entry once per pass, the start-up frame, and the payload builders.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "sim_firmware.h"
#include "status_builders.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

// Library-wide: the count of CAN state set-ups and the marker that says it was started.
constexpr uint32_t kSetupMarker = 0x12345678;
// The marker tells a first set-up from a later one. ResetStatusState finds 0 the first time and
// writes the marker with a count of 0. Later calls add one, so the count is the number of set-ups
// after the first, summed over the devices.
struct SetupCounter {
  uint32_t marker = 0;
  uint32_t count = 0;
};
SetupCounter g_setup;
// One value for the whole library, not one per device. EncodeLoopTerms switches layout on the
// value 1 and treats other values, including this initial 0xFF, as the packed layout.
uint8_t g_statusFrameFormat = 0xFF;

constexpr uint32_t kStartupFrameId = 0x02041500;
constexpr uint32_t kRawWordsId = 0x02041540;
constexpr uint32_t kProfileBufferId = 0x02041600;
constexpr uint32_t kProfileStatus0Id = 0x02041640;
constexpr uint32_t kProfileStatus1Id = 0x02041C00;
constexpr uint8_t kModeUnreported = 11;
constexpr uint8_t kControlAgeFresh = 99;
constexpr uint8_t kControlFlagQuietVersion = 0x04;
constexpr uint8_t kProfileBufferPeriod = 50;
constexpr uint8_t kRawWordsServicePeriod = 75;

// Looks the selected device up anew at each call, so a builder works on whichever device is
// selected while it runs.
SimDeviceState& S() { return Current(); }

bool Fault(unsigned n) { return Bit(S().faults.faultFlags, n); }
bool Sticky(unsigned n) { return Bit(S().faults.stickyFaults, n); }

// Payload bit k is bit k mod 8 of byte k div 8.
void PutBit(uint8_t* out, unsigned k, bool value) {
  // Sets bits but does not clear them, so the buffer must start at zero. Bit 27, for example, is
  // bit 3 of byte 3.
  if (value) out[k / 8] = static_cast<uint8_t>(out[k / 8] | (1u << (k % 8)));
}
void PutBits(uint8_t* out, unsigned first, unsigned count, uint32_t value) {
  for (unsigned i = 0; i < count; ++i) PutBit(out, first + i, Bit(value, i));
}
// High byte first. A negative value converted to uint32_t goes out as the low 16 bits of its two's
// complement form.
void Put16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}
void Put24(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

// Divides by 8 the way the device scales a value that does not fit its field: a shift for a
// positive value, rounding towards zero for a negative one (which is the same as truncating
// division in both cases).
constexpr int32_t ScaleDown(int32_t v) { return v >= 0 ? v >> 3 : v / 8; }

// Scales `v` when it lies outside [lo, hi], then clamps it to the field; returns the flag.
bool FitField(int32_t& v, int32_t lo, int32_t hi) {
  if (v >= lo && v <= hi) return false;
  // A position of 0x800000, one past the 24-bit limit, becomes 0x100000 and is flagged. The clamp
  // takes effect for values still too large after the division, such as 0x7FFFFFFF, which ends as
  // 0x7FFFFF.
  v = std::clamp(ScaleDown(v), lo, hi);
  return true;
}

// The bit holds the outcome of the latest call for that mask, whichever builder made it, and is
// not an accumulated history.
void SetStatusFlag(uint8_t mask, bool on) {
  uint8_t& flags = S().status.statusFlagsB;
  flags = static_cast<uint8_t>(on ? (flags | mask) : (flags & ~mask));
}

// The velocity rule shared by Velocity16 and the accumulated rate of entry 14.
bool ScaleVelocity(int32_t& v) {
  // Configuration bit 14 forces the division even for values that would fit: 100 becomes 12 and is
  // flagged. Without it, values outside the signed 16-bit range are divided, so 40000 becomes
  // 5000.
  if ((S().sensorSelect.configFlags & (1u << 14)) != 0 || v < -0x8000) {
    v /= 8;
    return true;
  }
  if (v > 0x7FFF) {
    v >>= 3;
    return true;
  }
  return false;
}

}  // namespace

namespace StatusBuilders {

uint8_t BuildGeneral(uint8_t* out) {
  const SimDeviceState& s = S();
  PutBit(out, 0, Fault(0));
  PutBit(out, 1, Fault(4));
  PutBit(out, 2, Fault(3));
  PutBit(out, 3, Fault(2));
  PutBit(out, 4, Fault(9));
  PutBit(out, 5, Fault(8));
  PutBit(out, 6, Fault(7));
  PutBit(out, 7, Fault(1));
  Put16(out + 1, static_cast<uint16_t>(ClosedLoopOutput()));
  // The output is reduced to 11 bits: bits 8-10 go to the bottom of byte 3 and the rest to byte 4.
  // A value of 0x2A5 gives 2 and 0xA5. Drive region 0 reports zero whatever AppliedOutput would
  // return.
  const auto applied = static_cast<uint32_t>(s.output.driveRegion == 0 ? 0 : AppliedOutput()) & 0x7FFu;
  // This assignment replaces the whole byte, so it must come before payload bits 27 to 31 are set
  // in the same byte.
  out[3] = static_cast<uint8_t>(applied >> 8);
  PutBit(out, 27, Fault(6));
  PutBit(out, 28, Fault(5));
  PutBit(out, 29, Fault(10));
  PutBit(out, 30, (s.inputPins & kPinReverseLimit) != 0);
  PutBit(out, 31, (s.inputPins & kPinForwardLimit) != 0);
  out[4] = static_cast<uint8_t>(applied);
  const uint8_t mode = ControlMode();
  // Mode 11 goes out as 0, so a receiver cannot tell the two apart from this field.
  PutBits(out, 40, 4, mode == kModeUnreported ? 0 : mode);
  PutBit(out, 45, CurrentLimiting());
  PutBit(out, 46, (s.output.outputFlags & OutputWords::kBrakeMode) != 0);
  PutBit(out, 47, Bit(s.sensorSelect.configFlags, 7));
  PutBits(out, 49, 2, TrajectoryState());
  const uint8_t controlFlags = ControlFlags();
  PutBit(out, 51, Bit(controlFlags, 0));
  // Faults 11 to 14 share this one bit; the frame does not say which of them is active.
  PutBit(out, 52, (s.faults.faultFlags & 0x7800u) != 0);
  PutBit(out, 53, (s.status.statusFlagsB & StatusFrames::kVoltageCompensation) != 0);
  const uint64_t word = ControlWord();
  PutBit(out, 54, Bit(word, 53));
  PutBit(out, 55, Bit(word, 54));
  PutBit(out, 56, s.timed.enableToken == TimedMeasurements::kEnabledMarker);
  PutBits(out, 57, 2, LoopSlot(0));
  PutBits(out, 59, 2, LoopSlot(1));
  PutBit(out, 63, Bit(controlFlags, 1));
  return 8;
}

uint8_t BuildFeedback(uint8_t* out) {
  const SimDeviceState& s = S();
  const bool posScaled = Position24(FeedbackPosition(nullptr), out);
  const bool velScaled = Velocity16(FeedbackVelocity(nullptr), out + 3);
  const auto current = static_cast<uint16_t>(s.timed.supplyCurrent8);
  // The current is a 10-bit value with its upper eight bits here and its lower two in payload bits
  // 54 and 55. A value of 677 gives 169 in this byte and 1 in the pair.
  out[5] = static_cast<uint8_t>(current >> 2);
  PutBits(out, 54, 2, current & 0x3u);
  PutBit(out, 48, Sticky(6));
  PutBit(out, 49, Sticky(5));
  PutBit(out, 50, Sticky(4));
  PutBit(out, 51, Sticky(3));
  PutBit(out, 52, Sticky(2));
  PutBit(out, 53, (s.faults.stickyFaults & 0x7800u) != 0);
  PutBit(out, 58, Sticky(9));
  PutBit(out, 59, velScaled);
  PutBit(out, 60, posScaled);
  PutBit(out, 61, Sticky(8));
  PutBit(out, 62, Sticky(7));
  PutBit(out, 63, Bit(s.sensorSelect.configFlags, 6));
  return 8;
}

uint8_t BuildQuadrature(uint8_t* out) {
  const SimDeviceState& s = S();
  const bool posScaled = Position24(s.quad.quadPosition, out);
  const bool velScaled = Velocity16(MeasureQuadVelocity(), out + 3);
  PutBit(out, 48, Bit(s.sensorSelect.configFlags, 5));
  PutBit(out, 49, velScaled);
  PutBit(out, 50, posScaled);
  // Inverted: the payload bit is set while configuration bit 4 is clear.
  PutBit(out, 58, !Bit(s.sensorSelect.configFlags, 4));
  return 8;
}

uint8_t TemperatureByte() {
  const int32_t t = (static_cast<int32_t>(AdcSample(7)) * 165) >> 10;
  // Results up to 24 are sent as 0, which keeps the subtraction from going negative, and the top
  // is held at 63 so that the value fits six bits. A sample of 512 gives 512 * 165 / 1024 = 82,
  // sent as 57.
  return t <= 24 ? 0 : static_cast<uint8_t>(std::min(t - 25, 63));
}

uint8_t BuildAnalog(uint8_t* out) {
  const SimDeviceState& s = S();
  // The field is wider than a byte in the device state, so it is limited to 255 rather than
  // allowed to wrap.
  out[0] = static_cast<uint8_t>(std::min<uint16_t>(s.timed.busVoltageByte, 255));
  const bool posScaled = Position24(s.analog.analogPosition, out + 2);
  const bool velScaled = Velocity16(MeasureAnalogVelocity(), out + 5);
  // This frame carries the low four bits of the selection; BuildAuxFeedback carries the next four.
  PutBits(out, 8, 4, s.sensorSelect.selection & 0x0Fu);
  PutBit(out, 12, Bit(s.sensorSelect.configFlags, 3));
  PutBit(out, 13, Bit(s.sensorSelect.configFlags, 2));
  PutBit(out, 14, velScaled);
  PutBit(out, 15, posScaled);
  out[7] = TemperatureByte();
  return 8;
}

uint8_t BuildRawWords(uint8_t* out) {
  const SimDeviceState& s = S();
  const uint32_t average = (s.timed.supplyCurrentSum >> 6) & 0x3FFu;
  const uint32_t current = AdcSample(1) & 0x3FFu;
  const uint32_t temperature = AdcSample(7) & 0x3FFu;
  const uint32_t bus = s.timed.busVoltageRaw & 0x3FFu;
  const uint32_t channel8 = AdcSample(8) & 0x3FFu;
  out[0] = static_cast<uint8_t>(average >> 8);
  out[1] = static_cast<uint8_t>(average);
  // The 10-bit current is split around its neighbours: its upper six bits sit above the
  // temperature's top two here, and its lower four fill the top of byte 4. A current of 0x155
  // contributes 0x54 here and 0x50 there.
  out[2] = static_cast<uint8_t>((current >> 4) << 2 | temperature >> 8);
  out[3] = static_cast<uint8_t>(temperature);
  out[4] = static_cast<uint8_t>((current & 0xFu) << 4 | bus >> 8);
  out[5] = static_cast<uint8_t>(bus);
  out[6] = static_cast<uint8_t>(channel8 >> 8);
  out[7] = static_cast<uint8_t>(channel8);
  return 8;
}

uint8_t BuildStore(uint8_t* out) {
  const SimDeviceState& s = S();
  // Both counters are advanced by BeginSave and cut to fit: the write count reads modulo 16, the
  // page count modulo 8. With both at 3 and the store busy, the byte is 0xB3.
  out[0] = static_cast<uint8_t>((s.paramStore.paramWriteCount & 0xFu) | (s.paramStore.paramPageWrites & 0x7u) << 4 |
                                (ParamStoreBusy() ? 0x80u : 0u));
  PutBit(out, 22, (s.status.statusFlagsB & StatusFrames::kParamReplyLost) != 0);
  out[6] = s.zeroIdFrameCount;
  out[7] = ControlTimeoutCount();
  return 8;
}

uint8_t BuildPulseWidth(uint8_t* out) {
  const SimDeviceState& s = S();
  const bool posScaled = Position24(s.pulseWidth.pwPosition, out);
  const uint32_t period = s.sensorSelect.PulseWidthNs();
  uint8_t velocity[2] = {};
  // The velocity is encoded into a scratch pair first because it does not start on a byte boundary
  // in this frame; its 16 bits are then spread over bytes 5 to 7.
  const bool velScaled = Velocity16(s.pulseWidth.pwVelocity, velocity);
  const uint32_t v = static_cast<uint32_t>(velocity[0]) << 8 | velocity[1];
  // Bits 8 to 26 of the period are sent, so the low eight bits are dropped and the resolution is
  // 256 units of PulseWidthNs.
  out[3] = static_cast<uint8_t>(period >> 19);
  out[4] = static_cast<uint8_t>(period >> 11);
  // Byte 5 holds period bits 8-10 above the top five velocity bits. A velocity of 0x1234 gives 2
  // here, 0x46 in byte 6 and 0x80 in byte 7.
  out[5] = static_cast<uint8_t>(((period >> 8) & 0x7u) << 5 | v >> 11);
  out[6] = static_cast<uint8_t>(v >> 3);
  // Assigned before the two scale flags, which use bits 3 and 4 of this same byte.
  out[7] = static_cast<uint8_t>((v & 0x7u) << 5);
  PutBit(out, 59, velScaled);
  PutBit(out, 60, posScaled);
  return 8;
}

uint8_t BuildProfileBuffer(uint8_t* out) {
  ProfileBufferStatus(out);
  return 4;
}

// Entries 8 and 15: the routine that serves the loop's present control mode, or the one
// chosen last.
uint8_t BuildProfileStatus(int loop, uint8_t* out) {
  int32_t& source = S().status.profileStatusSource[static_cast<size_t>(loop)];
  const uint8_t mode = ControlMode();
  // The choice is kept per loop in the device state, so the frame continues with the last source
  // after the mode changes. Until one of these modes has been seen the source is 0 and the builder
  // returns length 0, which sends nothing.
  if (mode == kModeProfile) source = 1;
  if (mode == kModeTrajectory || mode == kModeTrajectoryTwoLoops) source = 2;
  if (source == 1) {
    ProfileStatus(loop, out);
  } else if (source == 2) {
    TrajectoryStatus(loop, out);
  } else {
    return 0;
  }
  out[7] &= 0x3F;
  return 8;
}
uint8_t BuildProfileStatus0(uint8_t* out) { return BuildProfileStatus(0, out); }
uint8_t BuildProfileStatus1(uint8_t* out) { return BuildProfileStatus(1, out); }

uint8_t BuildImuLink(uint8_t* out) {
  // A length of 0 makes SendDueStatusFrame drop this turn without sending a frame.
  if (!ImuLinkStatusDue()) return 0;
  ImuLinkStatusPayload(out);
  return 8;
}

uint8_t BuildAuxFeedback(uint8_t* out) {
  const SimDeviceState& s = S();
  const bool posScaled = Position24(AuxFeedbackPosition(nullptr), out);
  const bool velScaled = Velocity16(AuxFeedbackVelocity(nullptr), out + 3);
  PutBits(out, 40, 4, (s.sensorSelect.selection >> 4) & 0x0Fu);
  PutBit(out, 45, Sticky(1));
  PutBit(out, 46, velScaled);
  PutBit(out, 47, posScaled);
  PutBit(out, 60, g_statusFrameFormat != 1);
  return 8;
}

uint8_t BuildLoop(int loop, uint8_t* out) {
  int32_t terms[3] = {};
  LoopTerms(loop, terms);
  EncodeLoopTerms(g_statusFrameFormat, terms, out);
  return 8;
}
uint8_t BuildLoop0(uint8_t* out) { return BuildLoop(0, out); }
uint8_t BuildLoop1(uint8_t* out) { return BuildLoop(1, out); }

uint8_t BuildVersion(uint8_t* out) {
  // The frame is held back while the last control is at most 99 old and carries the quiet flag.
  // Once the control ages past that, the flag no longer counts and the version is sent again.
  if (S().ages.controlAge <= kControlAgeFresh && (ControlFlags() & kControlFlagQuietVersion) != 0) return 0;
  const uint16_t version = FirmwareVersionWord();
  out[0] = static_cast<uint8_t>(version);
  out[1] = static_cast<uint8_t>(version >> 8);
  out[2] = BuildRecord()[14];
  out[3] = BuildRecord()[15];
  return 4;
}

uint8_t BuildRate(uint8_t* out) {
  int32_t v = AccumulatedRate();
  // Uses the same rule and device flag as Velocity16, but reports scaling in payload bit 56.
  const bool scaled = ScaleVelocity(v);
  Put16(out + 3, static_cast<uint32_t>(v));
  PutBit(out, 56, scaled);
  SetStatusFlag(StatusFrames::kVelocityScaled, scaled);
  return 8;
}

}  // namespace StatusBuilders

namespace {

using namespace StatusBuilders;

// The position in this table is also the index into statusPeriod, the bit in the 16-bit
// statusDueMask and the sending priority, so reordering rows changes all three. A default period
// of 0 leaves an entry silent until something gives it a period. The low six bits of the
// identifiers are zero to leave room for the device number.
constexpr std::array<StatusEntry, kStatusEntries> kStatusTable = {{
    {0x020401C0, 10, &BuildGeneral},
    {0x02041440, 20, &BuildFeedback},
    {0x02041480, 160, &BuildQuadrature},
    {0x020414C0, 160, &BuildAnalog},
    {0x02041540, 0, &BuildRawWords},
    {0x02041580, 0, &BuildStore},
    {0x020415C0, 160, &BuildPulseWidth},
    {0x02041600, 0, &BuildProfileBuffer},
    {0x02041640, 0, &BuildProfileStatus0},
    {0x02041680, 250, &BuildImuLink},
    {0x020416C0, 160, &BuildAuxFeedback},
    {0x02041700, 160, &BuildLoop0},
    {0x02041740, 250, &BuildLoop1},
    {0x02041780, 160, &BuildVersion},
    {0x020417C0, 0, &BuildRate},
    {0x02041C00, 0, &BuildProfileStatus1},
}};

// The selected device's build's table, at most kStatusEntries long.
std::span<const StatusEntry> Table() {
  const std::span<const StatusEntry> table = Variant().statusTable;
  return table.first(std::min(table.size(), kStatusEntries));
}

// Throws std::out_of_range for a bad index, and so do StatusBaseId, StatusDefaultPeriod and
// BuildStatusPayload, which go through here.
const StatusEntry& EntryAt(size_t entry) {
  const std::span<const StatusEntry> table = Table();
  if (entry >= table.size()) throw std::out_of_range("status entry");
  return table[entry];
}

// The cast turns a negative count into a large one, which the table size then limits: -1 becomes
// 65535 and yields the full table.
size_t EntriesInUse() { return std::min<size_t>(static_cast<uint16_t>(S().status.statusFrameCount), Table().size()); }

}  // namespace

uint32_t StatusBaseId(size_t entry) { return EntryAt(entry).baseId; }
uint8_t StatusDefaultPeriod(size_t entry) { return EntryAt(entry).defaultPeriod; }

int StatusEntryOf(uint32_t id) {
  const std::span<const StatusEntry> table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    // The mask ignores the low six bits, where the device number goes, and the top byte. With this
    // controller's table, 0x02041445 matches 0x02041440 and returns 1.
    if ((table[i].baseId & 0x00FFFFC0u) == (id & 0x00FFFFC0u)) return static_cast<int>(i);
  }
  return -1;
}

// Fills in a period where none is set, so a non-zero period chosen earlier survives. An identifier
// outside the table is ignored.
void DefaultStatusPeriod(uint32_t id, uint8_t period) {
  const int entry = StatusEntryOf(id);
  if (entry < 0) return;
  uint8_t& p = S().status.statusPeriod[static_cast<size_t>(entry)].period;
  if (p == 0) p = period;
}

uint8_t StatusFrameFormat() { return g_statusFrameFormat; }
void SetStatusFrameFormat(uint8_t format) { g_statusFrameFormat = format; }
uint32_t SetupCount() { return g_setup.count; }

bool Position24(int32_t position, uint8_t* out) {
  int32_t v = position;
  const bool scaled = FitField(v, -0x800000, 0x7FFFFF);
  Put24(out, static_cast<uint32_t>(v));
  // Records the latest position encoded; a frame with an unscaled position clears what an earlier
  // frame set.
  SetStatusFlag(StatusFrames::kPositionScaled, scaled);
  return scaled;
}

// Only the low 16 bits go out, without a clamp: a velocity beyond the scaled range changes
// sign on the wire, as on the device.
bool Velocity16(int32_t velocity, uint8_t* out) {
  int32_t v = velocity;
  // No clamp follows: 300000 is divided to 37500, whose 16 bits read back as -28036.
  const bool scaled = ScaleVelocity(v);
  Put16(out, static_cast<uint32_t>(v));
  SetStatusFlag(StatusFrames::kVelocityScaled, scaled);
  return scaled;
}

void EncodeLoopTerms(uint8_t format, const int32_t terms[3], uint8_t* out) {
  int32_t a = terms[0], b = terms[1], c = terms[2];
  // Format 1 has wide fields and no scale flags: out-of-range terms are cut to the limit, so
  // 9000000 is sent as 8388607. The shared kPositionScaled flag keeps its previous value on this
  // path.
  if (format == 1) {
    Put24(out, static_cast<uint32_t>(std::clamp(a, -0x800000, 0x7FFFFF)));
    Put24(out + 3, static_cast<uint32_t>(std::clamp(b, -0x800000, 0x7FFFFF)));
    Put16(out + 6, static_cast<uint32_t>(std::clamp(c, -0x8000, 0x7FFF)));
    return;
  }
  // The packed layout has signed fields of 22, 21 and 13 bits, with the three scale flags in the
  // top of byte 3. A first term of 3000000 exceeds 2097151, so it is sent as 375000 with flag
  // 0x20.
  const bool aScaled = FitField(a, -0x200000, 0x1FFFFF);
  const bool bScaled = FitField(b, -0x100000, 0xFFFFF);
  const bool cScaled = FitField(c, -0x1000, 0xFFF);
  const auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b), uc = static_cast<uint32_t>(c);
  // Byte 0 bits 6-7 would carry bits 3 and 4 of the window counter's companion word, which
  // always holds 0.
  out[0] = static_cast<uint8_t>((ua >> 16) & 0x3Fu);
  out[1] = static_cast<uint8_t>(ua >> 8);
  out[2] = static_cast<uint8_t>(ua);
  out[3] = static_cast<uint8_t>(((ub >> 16) & 0x1Fu) | (aScaled ? 0x20u : 0u) | (bScaled ? 0x40u : 0u) |
                                (cScaled ? 0x80u : 0u));
  out[4] = static_cast<uint8_t>(ub >> 8);
  out[5] = static_cast<uint8_t>(ub);
  out[6] = static_cast<uint8_t>(uc >> 5);
  // The third term puts its upper eight bits in byte 6 and its lower five here: 100 gives 3 and
  // then 0x24, including the fixed bit 2.
  out[7] = static_cast<uint8_t>((uc & 0x1Fu) << 3 | 0x04u);
  SetStatusFlag(StatusFrames::kPositionScaled, cScaled);
}

uint8_t BuildStatusPayload(size_t entry, uint8_t* out) {
  // Needed because the builders set individual bits and leave unused bytes alone; the buffer may
  // be a transmit slot with older contents. The buffer must hold eight bytes even for shorter
  // frames.
  std::memset(out, 0, 8);
  const uint8_t length = EntryAt(entry).build(out);
  return std::min<uint8_t>(length, 8);
}

void ResetStatusState() {
  SimDeviceState& s = Current();
  s.status = StatusFrames{};
  s.timed = TimedMeasurements{};
  const std::span<const StatusEntry> table = Table();
  // Runs after the status block was replaced, because that assignment would wipe the periods.
  // Counters start at 0, so the entries start out in step with each other.
  for (size_t i = 0; i < table.size(); ++i) s.status.statusPeriod[i] = StatusPeriod{0, table[i].defaultPeriod};
  s.status.statusFrameCount = static_cast<int32_t>(table.size());
  if (g_setup.marker == kSetupMarker) {
    ++g_setup.count;
  } else {
    g_setup = SetupCounter{kSetupMarker, 0};
  }
  s.status.setupCount = g_setup.count;
  InitLoopRecords();
  const uint16_t version = FirmwareVersionWord();
  // Stored with its bytes swapped: 0x0A05 becomes 0x050A.
  s.status.versionWord = static_cast<uint16_t>(version << 8 | version >> 8);
  // Must follow the replacement of the timed block above, which would otherwise discard the
  // filter's set-up.
  s.timed.busVoltageFilter.Init(s.timed.busVoltageSamples.data(), TimedMeasurements::kBusVoltageWindow,
                                TimedMeasurements::kBusVoltageWindow);
  s.status.resetCause = 0;
}

void CountStatusPeriods(uint16_t dtMs) {
  StatusFrames& st = Current().status;
  const size_t n = EntriesInUse();
  for (size_t i = 0; i < n; ++i) {
    StatusPeriod& p = st.statusPeriod[i];
    // A period of 0 switches the entry off and freezes its counter, but a due bit already set
    // stays set.
    if (p.period == 0) continue;
    if (p.counter < p.period) {
      // The sum is kept in 8 bits: a long step can wrap the counter instead of making the
      // entry due.
      p.counter = static_cast<uint8_t>(std::min<uint32_t>(p.counter + static_cast<uint32_t>(dtMs), 0x7FFF));
    } else {
      // Restarting at 1 counts the present step, so with 1 ms steps a period of 10 repeats every
      // 10 calls. If the bit is still set from last time, the two turns merge into one frame.
      p.counter = 1;
      st.statusDueMask = static_cast<uint16_t>(st.statusDueMask | (1u << i));
    }
  }
}

void SendDueStatusFrame() {
  SimDeviceState& s = Current();
  const size_t n = EntriesInUse();
  size_t entry = 0;
  while (entry < n && !Bit(s.status.statusDueMask, static_cast<unsigned>(entry))) ++entry;
  // With no room, the due bit stays set and the entry is tried again on a later pass. As the
  // search starts at entry 0, low entries go first when several are waiting.
  if (entry == n || TxFull()) return;
  legacy::FirmwareFrame& slot = TxSlot();
  // Built directly in the transmit slot; when the builder returns 0, TxCommit is not called and
  // the slot is left for the next frame.
  const uint8_t length = BuildStatusPayload(entry, slot.data.data());
  if (length != 0) {
    slot.length = length;
    slot.arbId = Table()[entry].baseId | s.txDeviceNumber;
    TxCommit();
  }
  // Cleared even when nothing was sent. Otherwise an entry whose builder declines would be found
  // again on each pass and would block the entries above it.
  s.status.statusDueMask = static_cast<uint16_t>(s.status.statusDueMask & ~(1u << entry));
}

void PassChecks() {
  SimDeviceState& s = Current();
  // The fault follows the condition: it is raised from 301 and cleared again at 300 or less. The
  // clearing below leaves stickyFaults alone.
  if (s.timed.undervoltageMs > 300) {
    SetFault(kFaultUndervoltage);
  } else {
    s.faults.faultFlags = static_cast<uint16_t>(s.faults.faultFlags & ~(1u << kFaultUndervoltage));
  }
  s.faults.faultFlags = static_cast<uint16_t>(s.faults.faultFlags & ~1u);
  // Comes last so that a general status frame sent on this pass shows the fault flags as just
  // updated.
  SendDueStatusFrame();
}

int32_t SendStartupFrame() {
  const SimDeviceState& s = Current();
  uint8_t data[8] = {};
  // Seven bits of the set-up count are sent, so it wraps at 128, and bit 15 tells whether the
  // calibration is valid. A count of 3 with valid calibration goes out as bytes 0x80 and 0x03.
  uint32_t setup = s.status.setupCount & 0x7Fu;
  if (CalibrationValid()) setup |= 0x8000u;
  Put16(data, setup);
  Put16(data + 2, s.status.resetCause);
  const uint16_t version = FirmwareVersionWord();
  data[4] = static_cast<uint8_t>(version);
  data[5] = static_cast<uint8_t>(version >> 8);
  Current().tx.Queue(OwnId(kStartupFrameId) | s.txDeviceNumber, data, 8);
  return 1;
}

void ApplyProfileStatusPeriods(bool loop1) {
  DefaultStatusPeriod(kProfileBufferId, kProfileBufferPeriod);
  DefaultStatusPeriod(kProfileStatus0Id, kProfileStatusPeriod);
  if (loop1) DefaultStatusPeriod(kProfileStatus1Id, kProfileStatusPeriod);
}

// The millisecond service's status steps: the announcement of a received profile point and
// the service period of the raw words.
void AnnounceProfilePoint() {
  SimDeviceState& s = Current();
  // The order matters: with a full queue, ProfileAnnouncementDue is not called, and the question
  // is left for a later pass.
  if (TxFull() || !ProfileAnnouncementDue()) return;
  legacy::FirmwareFrame& slot = TxSlot();
  ProfileBufferStatus(slot.data.data());
  slot.length = 4;
  slot.arbId = OwnId(kProfileBufferId) | s.txDeviceNumber;
  TxCommit();
  // After the announcement the profile frames also become periodic, unless they already have a
  // period. The second loop's frame is included in the two-loop trajectory mode.
  ApplyProfileStatusPeriods(ControlMode() == kModeTrajectoryTwoLoops);
}

void ApplyServicePeriods() {
  // The raw words have a default period of 0, so this is what starts them, at 75 ms, unless
  // another period was set before.
  if (RenumberServiceMarkerSet()) DefaultStatusPeriod(kRawWordsId, kRawWordsServicePeriod);
}

// Writes exactly four bytes, which is why both the periodic builder and the announcement send a
// length of 4.
void ProfileBufferStatus(uint8_t out[4]) { Current().profilePoints.WriteStatus(out); }

}  // namespace kyvo::simdevices::ferrikb::SimFirmware

namespace kyvo::simdevices::ferrikb {

// The static object lives for the whole program, so callers may keep the reference and the table
// it points to.
const FirmwareVariant& MotorControllerVariant() {
  static constexpr FirmwareVariant kBuild{legacy::LegacyModel::FerrikB, 0x02, true, 0, SimFirmware::kStatusTable,
                                          0x6B, nullptr, nullptr};
  return kBuild;
}

}  // namespace kyvo::simdevices::ferrikb
