// Self-test texts of the IMUs: the legacy IMU (standalone or attached to a motor controller)
// and the current IMU when it answers on the legacy status frames.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <locale>
#include <sstream>
#include <string>

#include "diagnostics/config2/ostrel2_definitions.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"

namespace kyvo::vireon::diagnostics {

namespace {

using namespace legacy_selftest;
using Frame = std::array<uint8_t, 8>;
using json = nlohmann::json;

// This is 360 / 8192, so 8192 counts make one full turn. The compass and fused headings both use
// it.
constexpr double kHeadingScale = 0.0439453125;
// This is 1 / 16.4, so a raw value of 164 prints as 10 dps.
constexpr double kGyroScale = 0.06097560975609756;

// Plain copy of the status frame's fields, filled by DecodeImuStatus. The zero defaults also read
// as a valid status, so callers hold it in an optional to tell "frame absent" from "all zero".
struct ImuStatus {
  float temperature = 0.0F;
  uint32_t state = 0;
  int bootCalibrating = 0, noMotionBiasing = 0, locked = 0;
  uint32_t tempCompensationCount = 0, noMotionBiasCount = 0;
  int32_t calibrationError = 0;
  uint32_t tempCalState = 0;
  int userDisabledTempComp = 0;
  uint32_t calibrationMode = 0;
  uint32_t upTime = 0;
};

// State 14 is ready, and 15 and 16 share one name. Any other value, 0 included, falls through to
// "Initializing".
const char* StateName(uint32_t state) {
  if (state == 14) return "Ready";
  if (state == 15 || state == 16) return "UserCalibration";
  return "Initializing";
}

// Mode 4 has no name here, so it prints "Unknown" like any value above 5.
const char* CalibrationModeName(uint32_t mode) {
  switch (mode) {
    case 0: return "BootTareGyroAccel";
    case 1: return "Temperature";
    case 2: return "Magnetometer12Pt";
    case 3: return "Magnetometer360";
    case 5: return "Accelerometer";
    default: return "Unknown";
  }
}

// Decides whether the mode and error are labelled as current or last. A state such as 3 with the
// boot flag clear counts as not calibrating, although StateName calls it "Initializing".
bool Calibrating(const ImuStatus& s) { return s.bootCalibrating != 0 || s.state == 15 || s.state == 16; }

// The order of the tests matters: the boot flag wins over the state, so state 14 with the flag set
// is still described as boot-caling. The calibration mode is looked at only in states 15 and 16;
// in other states it says nothing about what is running now.
std::string Description(const ImuStatus& s) {
  if (s.bootCalibrating != 0) {
    return "Ostrel is boot-caling to properly bias accel and gyro.  Do not move Ostrel.  When finished biasing, "
           "calibration mode will start.";
  }
  if (s.state == 14) return "Ostrel is running normally.";
  if (s.state != 15 && s.state != 16) return "Ostrel is boot-caling to properly bias accel and gyro.  Do not move Ostrel.";
  switch (s.calibrationMode) {
    case 0: return "Boot-Calibration: Gyro and Accelerometer are being biased.";
    case 1:
      return "Temperature-Calibration: Ostrel is collecting temp data and will finish when temp range is reached.  "
             "Do not moved Ostrel.";
    case 2:
      return "Magnetometer Level 1 calibration: Orient the Ostrel PCB in the 12 positions documented in the User's "
             "Manual.";
    case 3: return "Magnetometer Level 2 calibration: Spin robot slowly in 360' fashion.  ";
    case 5:
      return "Accelerometer Calibration: Ostrel PCB must be placed on a level surface.  Follow User's Guide for how "
             "to level surfacee.  ";
    default: return "";
  }
}

// The three signed 16-bit values of a frame, FormatSigned with 2 decimals, joined by ", ".
std::string Triple(const Frame& b, double scale) {
  return FormatSigned(S16(&b[0]), 2, scale) + ", " + FormatSigned(S16(&b[2]), 2, scale) + ", " +
         FormatSigned(S16(&b[4]), 2, scale);
}

void DescrambleImuFrame(std::optional<Frame>& frame, int32_t number) {
  // The low two bits of byte 7 give the scramble mode. Mode 1 is undone in place with the fixed
  // key, any other mode leaves the payload as received, and an absent frame is skipped before byte
  // 7 is read.
  if (frame && ((*frame)[7] & 3u) == 1) DescrambleFixedKey(frame->data(), scramble_keys::kImu);
  (void)number;
}

// Joins the low nibble of byte 5 with bytes 6 and 7 into a signed 20-bit count. Bytes 0x0F 0xFF
// 0xFF give -1, and 0x00 0x20 0x00 gives 8192, one full turn.
int32_t HeadingRaw(const Frame& b) { return SignExtend(((b[5] & 0x0Fu) << 16) | (b[6] << 8) | b[7], 20); }

// Temperatures, angles and quaternions are streamed directly rather than through FormatSigned, so
// their digits depend on the stream's precision. Setting it first makes the text independent of
// what the caller left there; the setting stays on the stream afterwards.
void StreamDefaults(std::ostream& out) { out.precision(6); }

ImuStatus DecodeImuStatus(const Frame& b) {
  ImuStatus s;
  // Signed fixed point with 8 fraction bits: 0x1980 is 6528 / 256 = 25.5, and 0xFF80 is -128 / 256
  // = -0.5. Without the sign extension, temperatures below zero would come out near 256.
  s.temperature = static_cast<float>(SignExtend((b[0] << 8) | b[1], 16)) / 256.0F;
  s.state = b[2] & 0x1Fu;
  s.bootCalibrating = Bit(b[3], 0);
  s.noMotionBiasing = Bit(b[3], 1);
  s.locked = Bit(b[3], 2);
  s.tempCompensationCount = b[4] & 0x0Fu;
  s.noMotionBiasCount = b[4] >> 4;
  // A signed nibble, range -8 to 7. The same bits also supply tempCalState (bits 0-1) and
  // userDisabledTempComp (bit 2), so byte 5 = 0x17 yields error 7, tempCalState 3, the flag set
  // and mode 1.
  s.calibrationError = SignExtend(b[5] & 0x0Fu, 4);
  s.tempCalState = b[5] & 3u;
  s.userDisabledTempComp = Bit(b[5], 2);
  s.calibrationMode = b[5] >> 4;
  s.upTime = b[7];
  return s;
}

// Results are in degrees. Bit 7 of byte 6 selects the yaw format; pitch and roll have one format,
// 12 signed bits at 8192 counts per turn, which spans -90 to just under +90.
void DecodeYawPitchRoll(const Frame& b, double& yaw, double& pitch, double& roll) {
  if (Bit(b[6], 7) == 0) {
    yaw = S24(&b[0]) * 360.0 / 8192.0;
  } else {
    // The finer format appends the low nibble of byte 6 below the 24 bits, so one turn becomes
    // 8192 * 16 = 131072 counts. Bytes 0-2 mean the same angle in both formats; the nibble just
    // adds resolution.
    const uint32_t raw = ((static_cast<uint32_t>(b[0]) << 16 | b[1] << 8 | b[2]) << 4) | (b[6] & 0x0Fu);
    yaw = SignExtend(raw, 28) * 360.0 / 131072.0;
  }
  // Byte 4 is shared: its high nibble ends pitch and its low nibble starts roll. Byte 3 = 0x40
  // with a zero high nibble gives 1024 counts, or 45 degrees.
  pitch = SignExtend(b[3] * 16u + (b[4] >> 4), 12) * 360.0 / 8192.0;
  roll = SignExtend((b[4] & 0x0Fu) * 256u + b[5], 12) * 360.0 / 8192.0;
}

// Four 12-bit components are packed back to back in bytes 0-5, two per three bytes. Bit 2 of byte
// 7 tells whether byte 6 carries two extra low bits for each of them.
void DecodeQuaternion(const Frame& b, double q[4]) {
  const uint32_t parts[4] = {b[0] * 16u + (b[1] >> 4), (b[1] & 0x0Fu) * 256u + b[2], b[3] * 16u + (b[4] >> 4),
                             (b[4] & 0x0Fu) * 256u + b[5]};
  for (int i = 0; i < 4; ++i) {
    if (Bit(b[7], 2) != 0) {
      // Component i takes bits 2i and 2i+1 of byte 6. A part of 0x7FF with extra bits 3 becomes
      // 0x1FFF = 8191, which is 1.0, just as 0x7FF = 2047 is 1.0 in the short format. The divisor
      // must therefore change with the width.
      q[i] = SignExtend((parts[i] << 2) | ((b[6] >> (2 * i)) & 3u), 14) / 8191.0;
    } else {
      q[i] = SignExtend(parts[i], 12) / 2047.0;
    }
  }
}

// Bit 3 of byte 7 selects the width of the first two axes, while the third has 20 bits in both
// formats. At 8192 counts per turn, 16 bits reach about 4 turns either way and 20 bits about 64.
void DecodeAccumGyro(const Frame& b, double a[3]) {
  int32_t first = 0, second = 0;
  if (Bit(b[7], 3) == 0) {
    first = S16(&b[0]);
    second = S16(&b[2]);
  } else {
    // Here the extra nibbles are the top four bits, so the count scale does not change, unlike the
    // yaw and quaternion formats. The third axis differs again: its nibble from byte 6 is the
    // lowest four bits.
    first = SignExtend(((b[7] >> 4) << 16) | (b[0] << 8) | b[1], 20);
    second = SignExtend(((b[6] & 0x0Fu) << 16) | (b[2] << 8) | b[3], 20);
  }
  const int32_t third = SignExtend(((b[4] << 8) | b[5]) * 16u + (b[6] >> 4), 20);
  a[0] = first * 360.0 / 8192.0;
  a[1] = second * 360.0 / 8192.0;
  a[2] = third * 360.0 / 8192.0;
}

// Unsigned 16-bit count of 1/2048 V: 0x6000 is 24576 / 2048 = 12 V, and the range ends just below
// 32 V.
double DecodeSupplyVoltage(const Frame& b) { return ((b[0] << 8) | b[1]) / 2048.0; }

// These values index kSuffixes, kScrambled and the gathered frame array, so a new entry needs a
// matching place in both tables. The shared frames must stay in front of kGravity, because
// PrintOstrelIMU passes kGravity as its frame count.
enum ImuFrame {
  kStatus, kCompass, kTilt, kFused, kYpr, kQuat, kAccum, k2380, k23C0, kGyro, kMag, kAccel,  // both
  kGravity, kFaultsNow, kFaultsSticky, kSupply,                                             // current IMU only
  kImuFrameCount
};
constexpr uint32_t kSuffixes[kImuFrameCount] = {0x2000, 0x2040, 0x2080, 0x2140, 0x2200, 0x2240, 0x2280, 0x2380,
                                                0x23C0, 0x1C40, 0x1CC0, 0x1D40, 0x2400, 0x2440, 0x2480, 0x20C0};
// Marks the frames whose byte 7 may be read as a scramble mode. It must stay false where byte 7 is
// plain data: in kStatus it is the up time and in kCompass the low heading byte, so a value such
// as 1 would wrongly trigger descrambling.
constexpr bool kScrambled[kImuFrameCount] = {false, false, true, true, true,  true,  true, false,
                                             false, true,  true, true, true, false, false, true};

// Fills the first count entries of f in enum order and leaves the rest untouched, which means
// empty for callers passing a fresh array. Descrambling is done here, before any decoder sees a
// frame. Callers must test each entry before use.
void GatherImu(const DeviceRecord& record, uint32_t upper, size_t count, std::optional<Frame> (&f)[kImuFrameCount]) {
  SelfTestFrameSlot slots[kImuFrameCount];
  for (size_t i = 0; i < count; ++i) slots[i].id = upper | kSuffixes[i];
  const uint32_t number = DeviceNumber(record);
  GatherSelfTestFrames(slots, count, number, kNormalGather);
  for (size_t i = 0; i < count; ++i) {
    f[i] = SlotFrame(slots[i]);
    if (kScrambled[i]) DescrambleImuFrame(f[i], static_cast<int32_t>(number));
  }
}

void WriteCompass(std::ostream& out, const Frame& b, const char* indent) {
  const int32_t heading = HeadingRaw(b);
  out << indent << "Compass (continuous):" << FormatSigned(heading, 3, kHeadingScale) << " '" << '\n';
  // The mask keeps the count within one turn, 0 to 8191, and also wraps negatives upwards: -1
  // becomes 8191, or 359.956. A count of 9000 prints 395.508 as continuous and 808 counts, 35.508,
  // as bounded.
  out << indent << "Compass (bounded):" << FormatSigned(heading & 0x1FFF, 3, kHeadingScale) << " '" << '\n';
}

// Call this only with a decoded status. A default ImuStatus has noMotionBiasing 0 and would report
// the automatic biasing as disabled.
void WriteStatusNotes(std::ostream& out, const ImuStatus& s) {
  if (s.bootCalibrating != 0) out << "Calibration Mode will begin once Gyro/Accel settles" << '\n';
  if (s.noMotionBiasing == 0) out << "Automatic gyro biasing during no-motion is disabled." << '\n';
  if (s.userDisabledTempComp != 0) out << "Temperature Compensation for Gyro disabled." << '\n';
}

void WriteAccumGyro(std::ostream& out, const Frame& b, const char* indent) {
  double a[3];
  DecodeAccumGyro(b, a);
  out << indent << "Accum Gyro: (" << a[0] << ", " << a[1] << ", " << a[2] << ") deg" << '\n';
}

// Writes neither brackets nor a line end, because the two callers frame the values differently.
void WriteQuaternion(std::ostream& out, const Frame& b) {
  double q[4];
  DecodeQuaternion(b, q);
  out << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3];
}

}  // namespace

// Writes one section per frame that arrived and skips the others, so the result is OK even if none
// did. The status is decoded once and used twice, near the top and again just before the hint.
StatusCode LegacySelfTest::PrintOstrelIMU(const DeviceRecord& record, std::ostream& out) {
  StreamDefaults(out);
  std::optional<Frame> f[kImuFrameCount];
  // The upper 16 bits of the id come from the device's own key, so the same suffixes work for
  // either way of attaching the IMU. Passing kGravity limits the request to the first 12 frames.
  GatherImu(record, record.descriptor.key & 0xFFFF0000u, kGravity, f);
  if (FirmwareVersion(record) <= 1023) out << kUpdateWarning << '\n';
  std::optional<ImuStatus> status;
  if (f[kStatus]) status = DecodeImuStatus(*f[kStatus]);
  if (status) {
    const ImuStatus& s = *status;
    out << "Description:" << Description(s) << '\n';
    out << "Ostrel State:" << StateName(s.state) << '\n';
    if (Calibrating(s)) {
      out << "Selected CAL mode:" << CalibrationModeName(s.calibrationMode) << '\n' << "Current CAL err:";
    } else {
      out << "Last CAL mode:" << CalibrationModeName(s.calibrationMode) << '\n' << "Last CAL err:";
    }
    // Completes the "err:" label left open by whichever branch ran above.
    out << s.calibrationError << '\n' << '\n';
    out << "TempC:" << s.temperature << '\n';
    out << "UpTime:" << s.upTime << " seconds" << '\n';
    out << "noMotionBiasCount:" << s.noMotionBiasCount << '\n';
    out << "tempCompensationCount:" << s.tempCompensationCount << '\n';
    // Value 2 prints no line. The user's disable flag matters only for value 1, where a
    // calibration exists but may not be applied.
    switch (s.tempCalState) {
      case 1:
        out << (s.userDisabledTempComp != 0 ? "Temperature Calibration exists, but compensation is disabled by user."
                                            : "Temperature Calibration exists, Yaw will be temperature compensated.")
            << '\n';
        break;
      case 3:
        out << "Temperature Calibration Not Present.  Recommendation is to perform Temperature Calibration. " << '\n';
        break;
      case 0: out << "Temperature Calibration exists.  This particular IMU is temperature insensitive." << '\n'; break;
      default: break;
    }
    if (s.userDisabledTempComp != 0) out << "User Disabled Temperature Compensation.";
    // Ends the disable note when there is one and otherwise leaves a blank line, so the section is
    // closed either way.
    out << '\n';
  }
  if (f[kYpr]) {
    double yaw = 0, pitch = 0, roll = 0;
    DecodeYawPitchRoll(*f[kYpr], yaw, pitch, roll);
    out << "Yaw:" << yaw << " '" << '\n' << "Pitch:" << pitch << " '" << '\n' << "Roll:" << roll << " '" << '\n'
        << '\n';
  }
  if (f[kCompass]) WriteCompass(out, *f[kCompass], "");
  if (f[kFused]) {
    const Frame& b = *f[kFused];
    // The count is 20 bits wide and ends in the high nibble of byte 2; the low nibble holds the
    // flags. Bytes 0x02 0x00 0x05 give 8192 counts, 360.000, and FuseFlags 5.
    const int32_t fused = SignExtend(b[0] * 4096u + b[1] * 16u + (b[2] >> 4), 20);
    out << "Fused heading:" << FormatSigned(fused, 3, kHeadingScale) << " '" << '\n';
    out << "FuseFlags:" << (b[2] & 0x0Fu) << '\n';
    out << "GoodCriteriaCnt:" << (b[3] & 0x0Fu) << '\n' << '\n';
    // Without the cast a uint8_t would be streamed as a character, not as a number.
    out << "Faults:" << static_cast<uint32_t>(b[4]) << '\n';
    out << "StickyFlts:" << static_cast<uint32_t>(b[5]) << '\n' << '\n';
  }
  if (f[kQuat]) {
    out << "Quaternion (w,x,y,z): ";
    WriteQuaternion(out, *f[kQuat]);
    out << '\n' << '\n';
  }
  if (f[kTilt]) {
    const Frame& b = *f[kTilt];
    // 360 / 32768, so a 16-bit count of 8192 is 90 degrees. This is four times finer than the
    // heading scale.
    constexpr double kTiltScale = 0.010986328125;
    out << "Accel Tilt X to Z:" << FormatSigned(S16(&b[0]), 2, kTiltScale) << " '" << '\n';
    out << "Accel Tilt Y to Z:" << FormatSigned(S16(&b[2]), 2, kTiltScale) << " '" << '\n';
    out << "Accel Tilt X to Y:" << FormatSigned(S16(&b[4]), 2, kTiltScale) << " '" << '\n' << '\n';
  }
  if (f[kGyro]) out << "Gyro: (" << Triple(*f[kGyro], kGyroScale) << ") dps" << '\n';
  if (f[kAccum]) WriteAccumGyro(out, *f[kAccum], "");
  if (f[kMag]) {
    out << "Mag: (" << Triple(*f[kMag], 1.0) << ") units" << '\n';
    // The strength sits in bytes 2-3 of the compass frame, not in the magnetometer frame, hence
    // the second test. 300 counts print as 45.00uT.
    if (f[kCompass]) out << "Mag Strength:" << FormatSigned(S16(&(*f[kCompass])[2]), 2, 0.15) << "uT" << '\n';
  }
  if (f[kAccel]) out << "Accel: (" << Triple(*f[kAccel], 1.0) << ") units" << '\n';
  if (status) {
    WriteStatusNotes(out, *status);
    out << '\n' << "FRC Locked:" << status->locked << '\n';
  }
  WriteHint(out, kHintClears);
  return StatusCode::OK;
}

// Unlike PrintOstrelIMU it uses a fixed upper half for the ids and asks for all the frames in the
// enum. Absent frames drop their lines, but the two section headings are written regardless, and
// the result is OK.
StatusCode LegacySelfTest::PrintOstrel2(const DeviceRecord& record, std::ostream& out) {
  StreamDefaults(out);
  std::optional<Frame> f[kImuFrameCount];
  GatherImu(record, 0x15040000u, kImuFrameCount, f);
  if (FirmwareVersion(record) <= 1023) out << kUpdateWarning << '\n';
  std::optional<ImuStatus> status;
  if (f[kStatus]) status = DecodeImuStatus(*f[kStatus]);
  if (status) {
    out << '\n' << "TempC:" << status->temperature << '\n';
    out << "noMotionBiasCount:" << status->noMotionBiasCount << '\n';
    if (status->userDisabledTempComp != 0) out << "User Disabled Temperature Compensation." << '\n';
  }
  if (f[kSupply]) out << "Vbat: " << DecodeSupplyVoltage(*f[kSupply]) << "V" << '\n';
  out << '\n' << "Mount Oriented Values:" << '\n';
  if (f[kYpr]) {
    double yaw = 0, pitch = 0, roll = 0;
    DecodeYawPitchRoll(*f[kYpr], yaw, pitch, roll);
    out << "  Orientation" << '\n' << "    Yaw   :" << yaw << " '" << '\n' << "    Pitch :" << pitch << " '" << '\n'
        << "    Roll  :" << roll << " '" << '\n';
  }
  if (f[kQuat]) {
    out << "  Quaternion (w,x,y,z): " << '\n' << "    (";
    WriteQuaternion(out, *f[kQuat]);
    out << ")" << '\n';
  }
  if (f[kGravity]) {
    const Frame& b = *f[kGravity];
    // 32767 stands for 1.0, so the components print as fractions of a unit vector.
    out << "  Gravity Vector (X, Y, Z):" << '\n' << "    (" << S16(&b[0]) / 32767.0 << ", " << S16(&b[2]) / 32767.0
        << ", " << S16(&b[4]) / 32767.0 << ")" << '\n';
  }
  out << '\n' << '\n' << "Non-Mount Oriented Values:" << '\n';
  if (f[kCompass]) WriteCompass(out, *f[kCompass], "  ");
  if (f[kGyro]) out << "  Gyro: (" << Triple(*f[kGyro], kGyroScale) << ") dps" << '\n';
  if (f[kAccum]) WriteAccumGyro(out, *f[kAccum], "  ");
  if (f[kMag]) out << "  Mag: (" << Triple(*f[kMag], 1.0) << ") units" << '\n';
  if (f[kAccel]) {
    const Frame& b = *f[kAccel];
    out << "  Accel: (" << S16(&b[0]) << ", " << S16(&b[2]) << ", " << S16(&b[4]) << ") units" << '\n';
    // The scale is 1 / 16384, so 16384 counts read 1.00 g. This line appears in addition to the
    // raw one, and only when the frame sets bit 2 of byte 7.
    if (Bit(b[7], 2) != 0) out << "  Accel: (" << Triple(b, 0.00006103515625) << ") g" << '\n';
  }
  out << '\n';
  if (status) WriteStatusNotes(out, *status);
  if (f[kFaultsNow] && f[kFaultsSticky]) {
    const Frame& now = *f[kFaultsNow];
    const Frame& sticky = *f[kFaultsSticky];
    bool anySticky = false;
    for (int i = 0; i <= 4; ++i) anySticky = anySticky || sticky[i] != 0;
    // The table is opened by sticky faults alone; a fault set only in the current frame does not
    // bring it up. A sticky bit that has no row below yields the header without rows.
    if (anySticky) {
      struct Row {
        const char* label;
        int byte, bit;
      };
      static constexpr Row kRows[] = {
          {"\t  Hardware Fault :       ", 4, 0}, {"\t       API Fault :       ", 4, 1},
          {"     Vbat Too Low :       ", 4, 2},  {" Boot Dur Enabled :       ", 4, 3},
          {"    Saturated Acc :       ", 0, 6},  {"    Saturated Gyr :       ", 0, 7},
          {"    Saturated Mag :       ", 0, 5},  {" Boot Into Motion :       ", 0, 1},
          {"        Mag Fault :       ", 0, 0},  {"        Acc Fault :       ", 1, 6},
          {"        Gyr Fault :       ", 1, 7}};
      out << '\n' << "        (Fault)         (Now)   (Sticky) " << '\n';
      for (const Row& r : kRows) {
        const int n = Bit(now[r.byte], r.bit), s = Bit(sticky[r.byte], r.bit);
        if (n != 0 || s != 0) WriteFaultRow(out, r.label, n, s);
      }
    }
  }
  // Past this test the two config headings are printed even if the conversion fails, since mount
  // and features then simply stay empty.
  if (record.configBlock && record.configBlock->ValidLength() > 0) {
    out << '\n' << '\n';
    json document;
    const std::string model = record.productCode == 28 ? "ostrel 2 vers. s" : "ostrel 2";
    std::string mount, features;
    // The type and key checks must come before the indexing: operator[] on a JSON value of the
    // wrong type throws, and on a missing key it would insert a null.
    if (config2::Ostrel2DefinitionsToJson(model, *record.configBlock, false, document) == StatusCode::OK &&
        document.is_object() && document.contains("Configs") && document["Configs"].is_array()) {
      for (const json& group : document["Configs"]) {
        if (!group.is_object() || !group.contains("Name") || !group["Name"].is_string()) continue;
        // A null value stands in when "Values" is missing, which makes every lookup below return
        // nullptr. The pointers from the lambda refer to this copy and are valid for this pass of
        // the loop only.
        const json values = group.contains("Values") ? group["Values"] : json();
        auto value = [&](const char* key) -> const json* {
          return values.is_object() && values.contains(key) ? &values[key] : nullptr;
        };
        if (group["Name"] == "Mounting Orientation") {
          const std::pair<const char*, const char*> items[] = {{"  Yaw Mount Pose   : ", "Yaw Pose"},
                                                               {"  Pitch Mount Pose : ", "Pitch Pose"},
                                                               {"  Roll Mount Pose  : ", "Roll Pose"}};
          for (const auto& [label, key] : items) {
            const json* v = value(key);
            // Accepts floating-point JSON numbers only; an integer or a string leaves the item
            // out.
            if (v != nullptr && v->is_number_float()) {
              std::ostringstream n;
              // The classic locale keeps a point as decimal separator whatever the global locale
              // is.
              n.imbue(std::locale::classic());
              n << v->get<double>();
              mount += label + n.str();
            }
          }
        } else if (group["Name"] == "Feature Enable/Disable") {
          const std::pair<const char*, const char*> items[] = {
              {"  No-Motion Calibration Disabled (recommended false)    : ", "Disable No Motion Calibration"},
              {"  Temperature Compensation Disabled (recommended false) : ", "Disable Temperature Compensation"},
              {"  Compass Enabled (recommended false for indoor use)    : ", "Enable Compass"}};
          for (const auto& [label, key] : items) {
            const json* v = value(key);
            // The std::string is required, since label and the literal are both char pointers and
            // cannot be added. Items are joined without line breaks; the two leading blanks of the
            // next label separate them.
            if (v != nullptr && v->is_boolean()) features += label + std::string(v->get<bool>() ? "true" : "false");
          }
        }
      }
    }
    out << "Mount Orientation Angles" << mount << '\n';
    out << "Feature Enable Configs" << features << '\n';
  }
  if (status) out << '\n' << "FRC Locked:" << status->locked << '\n';
  WriteHint(out, kHintClears);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
