// Self-test text of the legacy motor controllers: the general-purpose controller with sensor
// inputs, the follower without them and the integrated-motor controller on legacy firmware.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "diagnostics/config2/motor_controller_group.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"
#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics {

namespace {

using namespace legacy_selftest;
using Frame = std::array<uint8_t, 8>;

constexpr double kPercentScale = 0.09775171065493646;  // 100 / 1023

// One status frame the motor controllers send. A row's position in kFrames is also the frame's
// index in the slots and f arrays of PrintMotorController, which addresses frames by that number
// alone.
struct MotorFrameRow {
  uint32_t suffix;
  int modeBit;  // lowest bit of the 2-bit scramble mode in byte 7; -1: never scrambled
  bool requiredOther;
  bool requiredIntegrated;
};

// Keep the order: the printing code reads rows by fixed index, and a controller without the
// integrated motor must deliver exactly the first twelve. Adding a row also means raising the 17
// in the array sizes and loops of PrintMotorController.
constexpr MotorFrameRow kFrames[17] = {
    {0x01C0, 5, true, true},   {0x1440, 0, true, true},  {0x1480, 3, true, false}, {0x14C0, 6, true, true},
    {0x15C0, 0, true, false},  {0x1600, -1, true, true}, {0x1640, 6, true, true},  {0x1680, -1, true, false},
    {0x16C0, 6, true, true},   {0x1700, 0, true, true},  {0x1740, 0, true, true},  {0x1C00, 6, true, true},
    {0x1240, -1, false, true}, {0x1280, -1, false, true}, {0x2500, 0, false, true}, {0x2540, -1, false, true},
    {0x1000, -1, false, true}};

// Callers pass a 4-bit code. Codes without a name, such as 3 or 13, still show up as "Type:3" or
// "Type:13" rather than vanishing from the text.
std::string FeedbackSensorName(uint32_t type) {
  switch (type) {
    case 0: return "Quad/MagEnc(rel)";
    case 1: return "Integrated Sensor";
    case 2: return "Analog Pot/Enc";
    case 4: return "Tach";
    case 8: return "PulseWidthPos/MagEnc(abs)";
    case 9: return "SensorSum";
    case 10: return "SensorDiff";
    case 11: return "RemoteSensor0";
    case 12: return "RemoteSensor1";
    case 14: return "No Sensor Selected";
    case 15: return "Virtual";
    default: return "Type:" + std::to_string(type);
  }
}

// An unlisted mode gives an empty name. The caller prints the number in front of it, so mode 4
// still reads "Mode:4:".
const char* ControlModeName(uint32_t mode) {
  switch (mode) {
    case 0: return "PercentOutput";
    case 1: return "Pos Closed Loop";
    case 2: return "Vel Closed Loop";
    case 3: return "Current Closed Loop";
    case 5: return "Follower";
    case 6: return "Motion Profile";
    case 7: return "Kinetra";
    case 10: return "Motion Profile Arc";
    case 13: return "Music Tone";
    case 15: return "No Drive";
    default: return "";
  }
}

// Each value that could not be read drops its own line, so a lost frame shortens the block instead
// of printing zeros that look like measurements. The title is written in any case.
void PrintPidHeader(std::ostream& out, const char* title, std::optional<uint32_t> slot,
                    std::optional<uint32_t> feedback, const std::string& posVel) {
  out << title << '\n';
  if (feedback) out << "  Feedback: " << FeedbackSensorName(*feedback) << '\n';
  if (!posVel.empty()) out << "  " << posVel << '\n';
  if (slot) out << "  Slot Select: " << *slot << '\n';
}

// The terms of one PID loop after unpacking, with the sign extended and any times-8 factor already
// applied, so both wire layouts print the same way.
struct PidTerms {
  int64_t error, integral, derivative;
};

// The device sends its loop's terms in the order it keeps them: the error in the first field,
// the integral accumulator in the wide middle one (it sums the error every millisecond) and the
// derivative, a change per millisecond, in the short last one.
PidTerms DecodePidErrors(const Frame& b, bool packed) {
  // The plain layout is big-endian: 24 bits of error, 24 bits of integral and 16 bits of
  // derivative fill the eight bytes.
  if (!packed) return {S24(&b[0]), S24(&b[3]), SignExtend((b[6] << 8) | b[7], 16)};
  // The packed layout narrows the fields to 22, 21 and 13 bits, which frees the top three bits of
  // byte 3 for scale flags. For the derivative, bytes 6 and 7 of 0xFF and 0xF8 give 255 * 32 + 31
  // = 8191, which is -1 as a signed 13-bit number.
  PidTerms t{SignExtend(((b[0] & 0x3Fu) << 16) | (b[1] << 8) | b[2], 22),
             SignExtend(((b[3] & 0x1Fu) << 16) | (b[4] << 8) | b[5], 21), SignExtend(b[6] * 32u + (b[7] >> 3), 13)};
  // Each term has its own times-8 flag, applied after sign extension so that the sign survives. A
  // 22-bit error ends at 2097151; with the flag it reaches 16777208, but only in steps of 8.
  if (Bit(b[3], 5) != 0) t.error *= 8;
  if (Bit(b[3], 6) != 0) t.integral *= 8;
  if (Bit(b[3], 7) != 0) t.derivative *= 8;
  return t;
}

void PrintPidTerms(std::ostream& out, const PidTerms& t) {
  out << "  " << "Err: " << t.error << " u" << "   |   " << "iacc: " << t.integral << " u-ms" << "   |   "
      << "derr: " << t.derivative << " u/ms" << '\n';
}

// Serves both the primary and the auxiliary target frame, which share one layout. The PID slot is
// not in these frames: the caller takes it from the executer frame, and without that frame the
// slot line is left out.
void PrintProfileTarget(std::ostream& out, const Frame& b, std::optional<uint32_t> slot) {
  out << "  Targets:" << TrimBlanks(FormatPosVel(S24(&b[0]), S16(&b[3]), Bit(b[7], 1) != 0, Bit(b[7], 0) != 0))
      << '\n';
  // The feed-forward is a signed byte with 127 as 100 percent. Raising -128 to -127 keeps the
  // range symmetric, as it would otherwise print about -100.79 percent.
  int32_t feedForward = static_cast<int8_t>(b[5]);
  if (feedForward == -128) feedForward = -127;
  out << "  ArbFeedFwd:" << TrimBlanks(FormatSigned(feedForward, 2, 0.7874015748031497)) << "%" << '\n';
  out << "  Valid:" << TF(Bit(b[7], 2)) << '\n';
  if (slot) out << "  PID Slot:" << *slot << '\n';
}

// One line of the fault table. Labels bring their own padding so that the colons line up; a new
// label has to be padded to the same width.
struct FaultRow {
  const char* label;
  int now;
  int sticky;
};

}  // namespace

// Collects the frames, unscrambles them and prints section by section, leaving out what a missing
// frame would have supplied. The result is OK even when no frame arrived. Sections share values:
// frame 0 gives the PID slots, frame 3 the bus voltage, frame 5 the profile slots and frame 8 the
// layout of the PID terms, so their order matters.
StatusCode LegacySelfTest::PrintMotorController(const DeviceRecord& record, std::ostream& out) {
  // The name is lowercased first, so the match ignores case and accepts the words anywhere in the
  // model text.
  const bool integrated = string_util::toLower(record.descriptor.modelName).find("ferrik q") != std::string::npos;
  // The upper half of the key tells the follower (0x0104) apart. It and the integrated motor skip
  // the quadrature and analog sections.
  const bool sensorInputs = (record.descriptor.key >> 16) != 0x0104u && !integrated;
  // Device type 1 gets only the bus voltage in the measurement line, without currents or
  // temperatures.
  const bool typeOne = record.deviceType == 1;
  const uint16_t v = FirmwareVersion(record);
  const uint32_t number = DeviceNumber(record);

  SelfTestFrameSlot slots[17];
  for (int i = 0; i < 17; ++i) {
    slots[i].id = KeyedId(record, kFrames[i].suffix);
    slots[i].required = integrated ? kFrames[i].requiredIntegrated : (i < 12);
  }
  // The result is not checked here, because each section below tests for its own frames.
  GatherSelfTestFrames(slots, 17, number, kNormalGather);
  std::optional<Frame> f[17];
  for (int i = 0; i < 17; ++i) {
    // From here on the code reads these copies and not the slots, since only the copies get
    // unscrambled.
    f[i] = SlotFrame(slots[i]);
    if (f[i] && kFrames[i].modeBit >= 0) {
      // The scramble mode travels in byte 7 of the frame itself, at a place that differs by row.
      // For row 0 the lowest bit is 5, so a byte 7 of 0x60 selects mode 3. The device number goes
      // into the unscrambling too, so a wrong number yields wrong values rather than an error.
      DescramblePayload(f[i]->data(), ((*f[i])[7] >> kFrames[i].modeBit) & 3u, scramble_keys::kMotorController,
                        static_cast<int32_t>(number));
    }
  }

  if (!f[0] || !f[1] || !f[3]) out << "Some frames are missing, make sure latest firmware is flashed." << '\n';
  // Versions hold the major number in the high byte and the minor in the low one: 5122 is 0x1402,
  // or 20.2. The warning therefore covers everything before 20.0, and for the integrated motor
  // everything before 20.3.
  if (v <= 5119 || (integrated && v < 5123)) out << kUpdateWarning << '\n';

  // Byte 0 counts 0.05 V steps above 4 V, so 160 means 12 V. The 0.0 used without frame 3 never
  // reaches the text, as both uses of the voltage are inside checks for that frame.
  const double battery = f[3] ? (*f[3])[0] * 0.05 + 4.0 : 0.0;
  // These stay empty unless frame 0 or frame 5 fills them, and an empty one suppresses its slot
  // line further down.
  std::optional<uint32_t> pid0Slot, pid1Slot, primarySlot, auxSlot;
  int32_t output = 0;
  if (f[0]) {
    const Frame& b = *f[0];
    // The low three bits of byte 3 are the top of the signed 11-bit output. Bytes 0x07 and 0x00
    // make 1792, which is -256, or about -25.02 percent. The other bits of byte 3 belong to limit
    // flags and must stay masked off.
    output = SignExtend((b[3] & 7u) * 256u + b[4], 11);
    const uint32_t mode = b[5] & 0x0Fu;
    const int inverted = Bit(b[5], 7);
    pid0Slot = (b[7] >> 1) & 3u;
    pid1Slot = (b[7] >> 3) & 3u;
    out << (Bit(b[7], 0) != 0 ? "Device enabled" : "Device NOT ENABLED!") << '\n';
    out << "Motor Type: " << (integrated ? "Brushless" : "Brushed") << '\n';
    out << "Mode:" << mode << ":" << ControlModeName(mode) << " | " << "Output:"
        << TrimBlanks(FormatSigned(output, 2, kPercentScale)) << "%";
    // The voltage is the output's share of the measured bus voltage: 512 of 1023 at 12 V gives
    // 6.01 V. It needs frame 3 as well as frame 0.
    if (f[3]) out << " [" << TrimBlanks(FormatSigned(output, 2, battery / 1023.0)) << " V]";
    out << '\n';
    // Playing tones depends first on the product, then on firmware 20.2 (5122); the frequency
    // appears only if the optional frame 16 arrived.
    if (mode == 13) {
      if (!integrated) {
        out << "Music features NOT AVAILABLE on this product." << '\n';
      } else if (v < 5122) {
        out << "Music features require firmware " << "20.2" << " or greater." << '\n';
      } else if (f[16]) {
        out << "Music frequency (Hz):" << S16(&(*f[16])[4]) << '\n';
      }
    }
    if (f[3]) {
      if (integrated) {
        // Inversion swaps which way positive output turns the shaft. At zero output there is no
        // direction to report, so both meanings are listed.
        const char* positive = inverted != 0 ? "clockwise" : "counter-clockwise";
        const char* negative = inverted != 0 ? "counter-clockwise" : "clockwise";
        out << "Inverted: " << TF(inverted) << "  |  " << "Drive Direction:";
        if (output == 0) {
          out << positive << " (positive), " << negative << " (negative).";
        } else if (output > 0) {
          out << positive << " (positive).";
        } else {
          out << negative << " (negative).";
        }
        out << '\n';
      } else {
        // Only the magnitude is formatted, because the sign shows in which lead carries the
        // voltage. An output of -512 at 12 V puts 6.01 V on M-, or on M+ when the motor is
        // inverted.
        const std::string m = TrimBlanks(FormatSigned(std::abs(output), 2, battery / 1023.0));
        if (output == 0) {
          // At zero output the neutral mode decides the wording: with the brake bit set both leads
          // are held at 0 V, otherwise they are off.
          out << (inverted != 0 ? "Motor Leads (Inverted):" : "Motor Leads:")
              << (Bit(b[5], 6) != 0 ? " M+: 0 V    M-: 0 V" : " M+/M- off") << '\n';
        } else if (output > 0) {
          if (inverted == 0) {
            out << "Motor Leads: M+: " << m << " V  M-: 0 V" << '\n';
          } else {
            out << "Motor Leads (Inverted): M+: 0 V  M-: " << m << "V" << '\n';
          }
        } else {
          if (inverted == 0) {
            out << "Motor Leads: M+:0 V  M-: " << m << "V" << '\n';
          } else {
            out << "Motor Leads (Inverted): M+: " << m << " V  M-: 0 V" << '\n';
          }
        }
      }
    }
    out << (Bit(b[5], 6) != 0 ? "Brake during neutral" : "Coast during neutral") << '\n';
    out << "VCompEn:" << TF(Bit(b[6], 5)) << " CurrLimited:" << TF(Bit(b[5], 5)) << '\n';
  }

  // PID loops.
  const bool packed = f[8] && Bit((*f[8])[7], 4) != 0;
  out << '\n';
  std::string posVel0;
  if (f[1]) {
    const Frame& b = *f[1];
    posVel0 = FormatPosVel(S24(&b[0]), S16(&b[3]), Bit(b[7], 4) != 0, Bit(b[7], 3) != 0);
  }
  PrintPidHeader(out, "PID0 (primary)", pid0Slot,
                 f[3] ? std::optional<uint32_t>((*f[3])[1] & 0x0Fu) : std::nullopt, posVel0);
  // The flag for the packed layout sits in frame 8. Without that frame the terms cannot be decoded
  // reliably, so they are left out even if frame 9 arrived; the same holds for PID1 and frame 10.
  if (f[8] && f[9]) PrintPidTerms(out, DecodePidErrors(*f[9], packed));
  out << '\n';
  std::string posVel1;
  std::optional<uint32_t> feedback1;
  if (f[8]) {
    const Frame& b = *f[8];
    posVel1 = FormatPosVel(S24(&b[0]), S16(&b[3]), Bit(b[5], 7) != 0, Bit(b[5], 6) != 0);
    feedback1 = b[5] & 0x0Fu;
  }
  PrintPidHeader(out, "PID1 (aux)", pid1Slot, feedback1, posVel1);
  if (f[8] && f[10]) PrintPidTerms(out, DecodePidErrors(*f[10], packed));

  if (f[2] && sensorInputs) {
    const Frame& b = *f[2];
    out << '\n' << "Quad/MagEnc(rel)" << '\n';
    out << "  " << FormatPosVel(S24(&b[0]), S16(&b[3]), Bit(b[6], 2) != 0, Bit(b[6], 1) != 0) << '\n';
    out << "  " << "Pins: A: " << Bit(b[7], 7) << "   |   " << "B: " << Bit(b[7], 6) << "   |   "
        << "Idx: " << Bit(b[7], 5) << "   |   " << " IdxEdges:" << (b[7] & 3u) << '\n';
  }
  if (f[3] && sensorInputs) {
    const Frame& b = *f[3];
    const int32_t analog = S24(&b[2]);
    // The low ten bits of the analog position are the converter reading. The cast to unsigned
    // makes the mask well behaved for negative positions: -1 gives 1023, which prints as 3.3 V.
    const uint32_t adc = static_cast<uint32_t>(analog) & 0x3FFu;
    out << '\n' << "Analog: " << FormatPosVel(analog, S16(&b[5]), Bit(b[1], 7) != 0, Bit(b[1], 6) != 0)
        << "   |   ADC:" << adc << "   |   " << TrimBlanks(FormatFixed(adc, 1, 0.0032258064516129032)) << " V"
        << '\n';
  }
  if (f[4]) {
    const Frame& b = *f[4];
    const int32_t velocity = SignExtend((b[5] & 0x1Fu) * 2048u + b[6] * 8u + (b[4] >> 5), 16);
    // The period is a 19-bit number: bytes 3 and 4 followed by the top three bits of byte 5, so it
    // cannot exceed 524287.
    const uint32_t period = (b[3] * 256u + b[4]) * 8u + (b[5] >> 5);
    out << '\n' << "PulseWidth/MagEnc(abs)" << '\n';
    out << "  " << FormatPosVel(S24(&b[0]), velocity, Bit(b[7], 4) != 0, Bit(b[7], 3) != 0) << '\n';
    PrintPulseWidthTiming(out, period);
  }
  if (f[5]) {
    const Frame& b = *f[5];
    const uint32_t state = (b[0] >> 4) & 3u;
    // Kept beyond this section, since the two target sections below print these slots next to
    // their own frames.
    primarySlot = (b[0] >> 1) & 3u;
    auxSlot = (b[1] >> 3) & 3u;
    out << '\n' << "Motion Profile Executer: " << '\n';
    out << "  Output: ";
    // The state has two bits but only three names; the value 3 is printed as a number.
    if (state == 0) out << "Disabled";
    else if (state == 1) out << "Enabled";
    else if (state == 2) out << "Hold";
    else out << state;
    out << '\n';
    out << "  Duration (ms): " << static_cast<uint32_t>(b[3]) << '\n';
    out << "  IsLast: " << TF(Bit(b[0], 3)) << '\n';
    out << "  Buffer is Full: " << TF(Bit(b[1], 7)) << '\n';
    out << "  TrajPt Count: " << static_cast<uint32_t>(b[2]) << '\n';
    out << "  "
        << (Bit(b[1], 2) != 0 ? "Buffer holds both Primary and Aux Pts"
                              : "Buffer holds Primary PID points (Aux PID not in use)")
        << '\n';
    if (Bit(b[0], 7) != 0) out << "  MPE currently has underun" << '\n';
    if (Bit(b[0], 6) != 0) out << "  MPE has has underrun at least once during profile" << '\n';
  }
  if (f[6]) {
    out << '\n' << "Motion Profile (primary)" << '\n';
    PrintProfileTarget(out, *f[6], primarySlot);
  }
  if (f[11]) {
    out << '\n' << "Motion Profile (aux)" << '\n';
    PrintProfileTarget(out, *f[11], auxSlot);
  }
  if (f[7]) {
    const Frame& b = *f[7];
    out << '\n';
    // The low half of byte 1 is a device code here: 0 to 4 count as nothing plugged in, larger
    // values as a connected device. Both texts end so that the bitrate can follow directly.
    if ((b[1] & 0x0Fu) > 4) {
      out << "Gadgeteer device" << " Ostrel " << "plugged in at ";
    } else {
      out << "Gadgeteer device not plugged in." << "   Bitrate:";
    }
    // The raw bitrate is in tenths of a kbps and the division drops the remainder, so 10000 prints
    // as 1000kbps.
    out << ((b[2] * 256u + b[3]) / 10u) << "kbps." << "   Disconnect Count:" << static_cast<uint32_t>(b[7]) << '\n';
  }
  if (f[0]) {
    const Frame& b = *f[0];
    out << '\n' << "Limit Switches" << '\n';
    // A set bit means an open switch here. The limit switch rows of the fault table use different
    // bits, where a set bit means the fault is present.
    out << "  " << "Forward:" << (Bit(b[3], 7) != 0 ? "Open" : "Closed") << '\n';
    out << "  " << "Reverse:" << (Bit(b[3], 6) != 0 ? "Open" : "Closed") << '\n';
    if (Bit(b[7], 7) != 0) out << "  " << "Limit Switch feature has been overridden OFF" << '\n';
  }
  if (f[14]) {
    const Frame& b = *f[14];
    // Position and velocity are packed back to back as 27 and 19 signed bits: byte 3 gives its top
    // three bits to the position and its low five to the velocity. The last two bits of byte 5 are
    // separate and go to the printing call.
    const int32_t position = SignExtend((b[0] << 19) | (b[1] << 11) | (b[2] << 3) | (b[3] >> 5), 27);
    const int32_t velocity = SignExtend(((b[3] & 0x1Fu) << 14) | (b[4] << 6) | (b[5] >> 2), 19);
    const bool isSigned = Bit(b[6], 7) != 0;
    // The absolute position has 11 bits, 0 to 2047. When the sensor reports a signed range, the
    // upper half folds down: 1024 becomes -1024 and 2047 becomes -1.
    int32_t absolute = (b[6] & 0x7F) * 16 + (b[7] >> 4);
    if (absolute > 1023 && isSigned) absolute -= 2048;
    out << '\n' << "Integrated Sensor" << '\n';
    PrintSensorPositions(out, FormatFixedPrecision(3, position) + " units",
                         FormatFixedPrecision(3, velocity) + " units per 100ms",
                         FormatFixedPrecision(3, absolute) + " units", b[5] & 3u, isSigned, 0, false);
    out << "  Units Per Rotation: " << 2048 << '\n';
  }
  if (f[3] && f[2]) {
    std::string joined;
    // Puts the separator before every item but the first, so the list neither starts nor ends with
    // one.
    auto add = [&](const char* item) { joined += (joined.empty() ? "" : "   |   ") + std::string(item); };
    if (Bit((*f[3])[1], 5) != 0) add("LimF = On");
    if (Bit((*f[3])[1], 4) != 0) add("LimR = On");
    if (Bit((*f[2])[6], 0) != 0) add("QuadIdx = On");
    out << '\n';
    if (!joined.empty()) {
      out << "Auto Zero Position Feature En: " << joined << '\n';
    } else {
      out << "Auto Zero Position Feature are disabled" << '\n';
    }
  }

  // Faults.
  std::ostringstream faults;
  // These flags outlive the two fault tables and choose the explanation printed after them. The
  // tables go to a separate stream so that the second can tell whether the first wrote anything.
  bool reset = false, excessive = false, underVoltage = false;
  auto header = [&] {
    faults << '\n' << "Faults" << '\n' << "                (Fault)         (Now)   (Sticky) " << '\n';
  };
  if (f[0] && f[1]) {
    const Frame& a = *f[0];
    const Frame& s = *f[1];
    // The sticky half of the API error is the one sticky bit of these rows that comes from frame
    // 8; without that frame it counts as not set.
    const int apiSticky = f[8] ? Bit((*f[8])[5], 5) : 0;
    // Rows 4, 5, 7 and 10 are picked out by index below, for the advice text and for special
    // formatting. Inserting or moving a row means adjusting those numbers.
    const FaultRow rows[] = {
        {"         Fwd Limit Switch:        ", Bit(a[0], 2), Bit(s[6], 3)},
        {"         Rev Limit Switch:        ", Bit(a[0], 1), Bit(s[6], 2)},
        {"           Fwd Soft Limit:        ", Bit(a[3], 4), Bit(s[6], 1)},
        {"           Rev Soft Limit:        ", Bit(a[3], 3), Bit(s[6], 0)},
        {"               Under Vbat:        ", Bit(a[0], 3), Bit(s[6], 4)},
        {"             Reset Dur En:        ", Bit(a[0], 4), Bit(s[7], 2)},
        {"                API error:        ", Bit(a[0], 7), apiSticky},
        {"         Hardware Failure:        ", Bit(a[0], 0), 0},
        {"        Sens Out Of Phase:        ", Bit(a[0], 5), Bit(s[7], 5)},
        {"            Sens Overflow:        ", Bit(a[0], 6), Bit(s[7], 6)},
        {"               Remote LOS:        ", Bit(a[6], 4), Bit(s[6], 5)},
    };
    // Dither has a single flag and no current state, so it is shown as 0 now and 1 sticky. It also
    // counts toward opening the table when no other fault is set.
    const bool dither = f[8] && Bit((*f[8])[5], 4) != 0;
    bool any = dither;
    for (const FaultRow& r : rows) any = any || r.now != 0 || r.sticky != 0;
    if (any) {
      header();
      for (size_t i = 0; i < std::size(rows); ++i) {
        const FaultRow& r = rows[i];
        if (r.now == 0 && r.sticky == 0) continue;
        // The hardware failure has no sticky bit in these frames, so its sticky column stays blank
        // instead of showing a 0.
        if (i == 7) {
          faults << r.label << r.now << "        " << '\n';
        } else if (i == 10) {
          faults << r.label << r.now << "        " << r.sticky
                 << "  Remote Sensor is missing on the bus.  Check the remote sensor, limit switch, soft limit source."
                 << '\n';
        } else {
          WriteFaultRow(faults, r.label, r.now, r.sticky);
        }
      }
      if (dither) WriteFaultRow(faults, "      Robot Enable Dither:        ", 0, 1);
    }
    reset = reset || rows[5].now != 0 || rows[5].sticky != 0;
    underVoltage = rows[4].now != 0 || rows[4].sticky != 0;
  }
  if (f[15]) {
    const Frame& b = *f[15];
    // Rows 3, 6 and 7 are read by index after the table: the first two count as signs of a reset,
    // the last as an excessive voltage drop.
    const FaultRow rows[] = {
        {" Device Temperature Fault:        ", Bit(b[3], 0), Bit(b[7], 0)},
        {"    CPU Temperature Fault:        ", Bit(b[2], 7), Bit(b[6], 7)},
        {" Neutral Brake Curr Limit:        ", Bit(b[2], 4), Bit(b[6], 4)},
        {"  Supply Unstable Voltage:        ", Bit(b[2], 5), Bit(b[6], 5)},
        {"        Stator Curr Limit:        ", Bit(b[2], 2), Bit(b[6], 2)},
        {"        Supply Curr Limit:        ", Bit(b[2], 3), Bit(b[6], 3)},
        {"       Supply Overvoltage:        ", Bit(b[2], 6), Bit(b[6], 6)},
        {"     Excessive Under Vbat:        ", Bit(b[3], 7), Bit(b[7], 7)},
        {"   Persis Storage Failure:        ", Bit(b[3], 2), Bit(b[7], 2)},
        {" Integrated Sensor Failed:        ", Bit(b[3], 4), Bit(b[7], 4)},
    };
    bool any = false;
    for (const FaultRow& r : rows) any = any || r.now != 0 || r.sticky != 0;
    if (any) {
      // The heading is written only if the first table produced nothing, so both tables appear
      // under a single one.
      if (faults.str().empty()) header();
      for (const FaultRow& r : rows) {
        if (r.now != 0 || r.sticky != 0) WriteFaultRow(faults, r.label, r.now, r.sticky);
      }
    }
    reset = reset || rows[3].now != 0 || rows[3].sticky != 0 || rows[6].now != 0 || rows[6].sticky != 0;
    excessive = rows[7].now != 0 || rows[7].sticky != 0;
  }
  // Only one explanation is printed, the gravest first: a reset hides the excessive drop, and that
  // hides the plain low voltage. A device with both a reset and a low supply gets only the reset
  // text.
  if (reset || excessive || underVoltage) {
    faults << '\n';
    if (reset) {
      faults << "  A fault associated with a full device reset occurred  " << '\n'
             << "  (Reset during enable, supply unstable, or supply overvoltage). " << '\n'
             << "  This can happen if a breaker trip event occurs." << '\n';
    } else if (excessive) {
      faults << "  Motor drive disabled due to supply voltage spike below 4.9V." << '\n'
             << "  Check battery and cable/power path.  This can be caused by an" << '\n'
             << "  intermittent-short/electrical-arc/spark event in power harness." << '\n';
    } else {
      faults << "  Supply voltage is less than 6.5V.  Check battery and cable/power path.  " << '\n'
             << "  Motor drive can still be requested however some robot-controllers " << '\n'
             << "  (the main controller) may disable robot to protect itself." << '\n';
    }
    faults << '\n';
  }
  out << faults.str() << '\n';

  // Measurement line.
  if (!typeOne) {
    if (f[12]) {
      const Frame& b = *f[12];
      // Unlike the other multi-byte values here, the currents arrive low byte first, in steps of
      // 0.01 A. Bytes 0xE8 and 0x03 make 1000, or 10.00 A.
      const int32_t stator = SignExtend(b[4] | (b[5] << 8), 16);
      const int32_t supply = SignExtend(b[6] | (b[7] << 8), 16);
      out << "I-Supply: " << FormatFixedPrecision(2, supply * 0.01) << "A   |   " << "I-Stator: "
          << FormatFixedPrecision(2, stator * 0.01) << "A   |   ";
    } else if (f[1]) {
      // The fallback when frame 12 is absent: a 10-bit supply current from frame 1 in steps of
      // 0.125 A, so 80 means 10 A. No stator current is printed in this case.
      const uint32_t supplyRaw = (*f[1])[5] * 4u + ((*f[1])[6] >> 6);
      out << "I-Supply: " << TrimBlanks(FormatFixed(supplyRaw, 2, 0.125)) << "A    |    ";
    }
  }
  if (f[3]) {
    out << "Bus: " << TrimBlanks(FormatFixed((*f[3])[0], 2, 0.05, 4.0)) << "V";
    if (!typeOne) {
      if (f[13]) {
        const Frame& b = *f[13];
        // Frame 13 packs two signed 12-bit temperatures into three bytes, sharing byte 1. Bytes
        // 0x02 and 0x80 give 2 * 16 + 8 = 40 C. Without this frame a single temperature comes from
        // six bits of frame 3, in steps of 2 C.
        const int32_t device = SignExtend(b[0] * 16u + (b[1] >> 4), 12);
        const int32_t cpu = SignExtend((b[1] & 0x0Fu) * 256u + b[2], 12);
        out << "    |    " << "Device Temp: " << device << "C" << "    |    " << "CPU Temp: " << cpu << "C";
      } else {
        out << "    |    " << "Temp: " << TrimBlanks(FormatFixed((*f[3])[7] & 0x3Fu, 0, 2.0)) << "C";
      }
    }
  }
  out << '\n';

  // The configuration section is optional: a record without a block, an empty block or one that
  // fails to parse leaves it out without changing the result.
  if (record.configBlock && record.configBlock->ValidLength() > 0) {
    config2::MotorControllerGroup group;
    if (group.FromConfigBytes(*record.configBlock) == 0) {
      const config2::MotorOutputGroup& m = group.motorOutput;
      out << '\n' << "Configurations" << '\n';
      out << "  Nominal Output: " << "[" << FormatFixedPrecision(2, m.nominalReverseOutput) << ", "
          << FormatFixedPrecision(2, m.nominalForwardOutput) << "]" << "   |   " << "Peak Output: " << "["
          << FormatFixedPrecision(2, m.peakReverseOutput) << ", " << FormatFixedPrecision(2, m.peakForwardOutput)
          << "]" << '\n';
    }
  }
  if (f[8]) out << '\n' << "FRC Locked:" << Bit((*f[8])[7], 5) << '\n';
  WriteHint(out, kHintClears);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
