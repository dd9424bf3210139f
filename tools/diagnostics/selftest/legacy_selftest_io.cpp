// Self-test texts of the general-purpose I/O device, the magnetic encoder on legacy firmware
// and the LED controller.
#include <iomanip>
#include <optional>
#include <ostream>
#include <string>

#include "diagnostics/config2/unit_names.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"

namespace kyvo::vireon::diagnostics {

namespace {

using namespace legacy_selftest;
using Frame = std::array<uint8_t, 8>;

// N is deduced from both arrays, so a suffix list and a frame array of different lengths do not
// compile. Entry i of f belongs to suffix i and is empty if there is no frame. Nothing is
// descrambled here; the callers do that for the frames that need it.
template <size_t N>
void Gather(const DeviceRecord& record, const uint32_t (&suffixes)[N], std::optional<Frame> (&f)[N]) {
  SelfTestFrameSlot slots[N];
  for (size_t i = 0; i < N; ++i) slots[i].id = KeyedId(record, suffixes[i]);
  GatherSelfTestFrames(slots, N, DeviceNumber(record), kNormalGather);
  for (size_t i = 0; i < N; ++i) f[i] = SlotFrame(slots[i]);
}

// Mode in byte 7 bits 0-1: 1 fixed key, 2 (when allowed) device-keyed.
void Descramble(std::optional<Frame>& frame, const ScrambleKey& key, bool deviceKeyedAllowed, uint32_t number) {
  if (!frame) return;
  const uint32_t mode = (*frame)[7] & 3u;
  // Modes 0 and 3 leave the payload as it is, and so does mode 2 for a device whose caller does
  // not allow it.
  if (mode == 1 || (mode == 2 && deviceKeyedAllowed)) {
    DescramblePayload(frame->data(), mode, key, static_cast<int32_t>(number));
  }
}

// Writes the header unconditionally and then a row for a fault that is set now or sticky, in table
// order. With now 0x004 and sticky 0x084, the row for bit 2 shows 1 and 1, the row for bit 7 shows
// 0 and 1. Callers check first that some bit is set.
void WriteFaultTable(std::ostream& out, const char* header, const std::pair<const char*, int>* rows, size_t count,
                     uint32_t now, uint32_t sticky) {
  out << '\n' << header << '\n';
  for (size_t i = 0; i < count; ++i) {
    const int bit = rows[i].second;
    const int n = static_cast<int>((now >> bit) & 1u), s = static_cast<int>((sticky >> bit) & 1u);
    if (n != 0 || s != 0) WriteFaultRow(out, rows[i].first, n, s);
  }
}

}  // namespace

// Prints whatever arrived before judging completeness: if the first or second frame is missing,
// the partial text stands, the hint is left out and NormalModeMsgNotPresent is returned.
StatusCode LegacySelfTest::PrintTorvix(const DeviceRecord& record, std::ostream& out) {
  static constexpr uint32_t kSuffixes[6] = {0x1400, 0x1440, 0x1480, 0x14C0, 0x1500, 0x1540};
  std::optional<Frame> f[6];
  Gather(record, kSuffixes, f);
  const uint32_t number = DeviceNumber(record);
  // Starts at 1 because the first frame is used as received. Device-keyed mode is not allowed for
  // this device.
  for (int i = 1; i < 6; ++i) Descramble(f[i], scramble_keys::kIoDevice, false, number);
  if (FirmwareVersion(record) <= 1023) out << kUpdateWarning << '\n';
  // 100 / 1023, which turns a full 10-bit duty into 100 percent.
  constexpr double kLedScale = 0.09775171065493646;
  if (f[0]) {
    const Frame& b = *f[0];
    out << "Battery(V):" << FormatFixed(b[5], 2, 0.1, 4.0) << '\n' << '\n' << "LED Output" << '\n';
    // Three 10-bit duties lie back to back in bytes 0-3: A ends in the top two bits of byte 1, B
    // in the high nibble of byte 2 and C in the top six bits of byte 3. Byte 0 = 0x80 with the
    // rest zero makes A 512, about 50 percent. The last two bits of byte 3 are the ZeroQuad flags
    // printed further down.
    const uint32_t a = b[0] * 4u + (b[1] >> 6);
    const uint32_t bb = (b[1] & 0x3Fu) * 16u + (b[2] >> 4);
    const uint32_t c = (b[2] & 0x0Fu) * 64u + (b[3] >> 2);
    out << "A(%):" << TrimBlanks(FormatFixed(a, 1, kLedScale)) << "  |  " << "B(%):"
        << TrimBlanks(FormatFixed(bb, 1, kLedScale)) << "  |  " << "C(%):" << TrimBlanks(FormatFixed(c, 1, kLedScale))
        << '\n';
  }
  if (f[1]) {
    const Frame& b = *f[1];
    out << '\n' << "Quad/MagEnc(rel)" << FormatPosVel(S24(&b[0]), S16(&b[3]), Bit(b[5], 7) != 0, Bit(b[5], 6) != 0)
        << '\n';
    // Eleven pin levels: byte 6 supplies bits 0-7 and the low three bits of byte 5 supply bits
    // 8-10. The bit numbers in the table count within this joined value, and the table order is
    // the print order.
    const uint32_t pins = (b[5] & 7u) * 256u + b[6];
    static constexpr std::pair<const char*, int> kPins[] = {
        {"Pin I2C_SCL:", 6},       {"Pin I2C_SDA:", 5},        {"Pin LIMF:", 4},
        {"Pin LIMR:", 3},          {"Pin QuadA:", 2},          {"Pin QuadB:", 1},
        {"Pin QuadIdx:", 0},       {"Pin SPI_CLK_PWM0:", 10},  {"Pin SPI_MOSI_PWM1:", 9},
        {"Pin SPI_MISO_PWM2:", 8}, {"Pin SPI_CSP_PWM3:", 7}};
    for (const auto& [label, bit] : kPins) out << label << ((pins >> bit) & 1u) << '\n';
  }
  for (int i = 0; i < 4; ++i) {
    if (!f[2 + i]) continue;
    const Frame& b = *f[2 + i];
    const int32_t velocity = SignExtend((b[5] & 0x1Fu) * 2048u + b[6] * 8u + (b[4] >> 5), 16);
    // A 19-bit period: bytes 3 and 4 followed by the top three bits of byte 5.
    const uint32_t period = (b[3] * 256u + b[4]) * 8u + (b[5] >> 5);
    out << '\n' << "PWM Input " << i << '\n';
    PrintPulseWidthTiming(out, period);
    out << "  PosEncodedPulse " << FormatPosVel(S24(&b[0]), velocity, Bit(b[7], 4) != 0, Bit(b[7], 3) != 0) << '\n';
  }
  if (f[0]) {
    out << '\n' << "ZeroQuadOnIdxPol:" << Bit((*f[0])[3], 0) << '\n';
    out << "ZeroQuadOnIdxEn:" << Bit((*f[0])[3], 1) << '\n';
  }
  if (f[1]) out << '\n' << "FRC Locked:" << Bit((*f[1])[7], 3) << '\n';
  if (!f[0] || !f[1]) return StatusCode::NormalModeMsgNotPresent;
  WriteHint(out, kHintClear);
  return StatusCode::OK;
}

// The units come first, from the last two frames, because the sensor lines depend on them. Without
// both the first and second frame there is nothing to scale, so it ends early with the hint and
// still returns OK.
StatusCode LegacySelfTest::PrintRotalis(const DeviceRecord& record, std::ostream& out) {
  static constexpr uint32_t kSuffixes[5] = {0x1400, 0x1440, 0x1480, 0x2480, 0x24C0};
  std::optional<Frame> f[5];
  Gather(record, kSuffixes, f);
  const uint32_t number = DeviceNumber(record);
  Descramble(f[0], scramble_keys::kEncoder, true, number);
  const uint16_t v = FirmwareVersion(record);
  if (v <= 5119) out << kUpdateWarning << '\n';

  std::string unitName;
  std::string timeBase;
  double positionScale = 0.0;
  double velocityScale = 0.0;
  // Name and scale are taken together or not at all; mixing a received name with a default scale
  // would print wrong values under a plausible unit.
  if (f[3] && f[4]) {
    const Frame& key = *f[3];
    // The name may fill all eight bytes without a terminating zero, so its length is counted with
    // a limit and passed on explicitly.
    size_t length = 0;
    while (length < 8 && key[length] != 0) ++length;
    unitName = config2::TranslateUnitName(std::string_view(reinterpret_cast<const char*>(key.data()), length), 8);
    const Frame& c = *f[4];
    // A 29-bit unsigned fixed-point number with 27 fraction bits, so the scale lies below 4. A
    // coefficient of 11796480 gives 0.087890625, the same as the degrees default below.
    const uint32_t coefficient = (c[0] << 21) | (c[1] << 13) | (c[2] << 5) | (c[3] >> 3);
    positionScale = coefficient * (1.0 / 134217728.0);
    velocityScale = positionScale * config2::TimeBaseScale((c[7] >> 2) & 3u, timeBase);
  } else {
    out << "Snapshot missing some frames from Rotalis" << '\n'
        << "Defaulting to units of Degrees and Velocity Scalar of Seconds" << '\n';
    unitName = "degrees";
    // 360 / 4096, the degrees per count when 4096 counts make a turn.
    positionScale = 0.087890625;
    velocityScale = 0.087890625 * config2::TimeBaseScale(1, timeBase);
  }
  if (!f[0] || !f[1]) {
    WriteHint(out, kHintClear);
    return StatusCode::OK;
  }
  const Frame& s1 = *f[0];
  const Frame& s2 = *f[1];
  // Byte 3 is split: its top three bits end the 27-bit position and its low five start the 19-bit
  // velocity, which ends in the top six bits of byte 5. Both are signed. With the default scale a
  // position of 4096 prints as 360.000 degrees.
  const int32_t position = SignExtend(((s1[0] << 16 | s1[1] << 8 | s1[2]) << 3) | (s1[3] >> 5), 27);
  const int32_t velocity = SignExtend((s1[3] & 0x1Fu) * 16384u + s1[4] * 64u + (s1[5] >> 2), 19);
  const bool isSigned = Bit(s1[5], 1) != 0;
  int32_t absolute = s1[6] * 16 + (s1[7] >> 4);
  // The 12-bit absolute position runs from 0 to 4095, and the signed setting folds the upper half
  // below zero. 3072 becomes -1024, so with the default scale it prints -90.000 instead of
  // 270.000.
  if (absolute > 2047 && isSigned) absolute -= 4096;
  const std::string positionText = FormatFixedPrecision(3, position * positionScale) + " " + unitName;
  const std::string velocityText = FormatFixedPrecision(3, velocity * velocityScale) + " " + unitName + " " + timeBase;
  const std::string absoluteText = FormatFixedPrecision(3, absolute * positionScale) + " " + unitName;
  out << "Integrated Sensor:" << positionText << '\n';
  PrintSensorPositions(out, positionText, velocityText, absoluteText, (s2[1] >> 4) & 3u, isSigned, (s2[1] >> 6) & 3u,
                       true);
  // Steps of 0.05 V above a base of 4 V: 160 reads 12.00 V, and a full byte reads 16.75 V.
  out << '\n' << "Battery:" << FormatFixedPrecision(2, s2[0] * 0.05 + 4.0) << " V" << '\n';
  out << '\n' << "FRC Locked:" << Bit(s2[2], 5) << '\n';
  out << "Robot is enabled:" << Bit(s2[2], 7) << '\n';

  // Two 12-bit fault sets share byte 5: its low nibble holds the top bits of the current set, its
  // high nibble the lowest bits of the sticky set.
  const uint32_t now = (s2[5] & 0x0Fu) * 256u + s2[6];
  const uint32_t sticky = s2[4] * 16u + (s2[5] >> 4);
  static constexpr const char* kHeader = "        (Fault)         (Now)   (Sticky) ";
  static constexpr const char* kMagnetNote = "Firmware < 20.1.0.0, too old for feature";
  if (now != 0 || sticky != 0) {
    static constexpr std::pair<const char*, int> kRows[] = {{"   Hardware Fault :       ", 0},
                                                            {"        API Fault :       ", 1},
                                                            {"     Vbat Too Low :       ", 2},
                                                            {"   Boot During En :       ", 3},
                                                            {"  Magnet Too Weak :       ", 7}};
    WriteFaultTable(out, kHeader, kRows, std::size(kRows), now, sticky);
    // 0x80 is bit 7, the magnet row. Going by the note, the version number is major * 256 + minor:
    // 20.1 is 5121, so 5120 and below cannot report this fault. If the bit is set anyway, its row
    // has been printed and the note is left out.
    if (((now | sticky) & 0x80u) == 0 && v <= 5120) out << "  Magnet Too Weak : " << kMagnetNote << '\n';
  } else if (v <= 5120) {
    out << '\n' << kHeader << '\n' << "  Magnet Too Weak : " << kMagnetNote << '\n';
  }
  WriteHint(out, kHintClear);
  return StatusCode::OK;
}

namespace {

// Returns nullptr for an unlisted kind, which the caller must test before streaming. The trailing
// blanks pad the texts to one width so that the offsets line up.
const char* AnimationText(uint8_t kind) {
  switch (kind) {
    case 0x00: return " running Manual Mode at offset    ";
    case 0x50: return " is Cleared at offset             ";
    case 0x60: return " running Rainbow at offset        ";
    case 0x61: return " running Larson Scanner at offset ";
    case 0x62: return " running Color Flow at offset     ";
    case 0x63: return " running RGB Fade at offset       ";
    case 0x64: return " running Single Fade at offset    ";
    case 0x65: return " running Fire at offset           ";
    case 0x66: return " running Strobe at offset         ";
    case 0x67: return " running Twinkle at offset        ";
    case 0x68: return " running Twinkle Off at offset    ";
    default: return nullptr;
  }
}

// Expands 5 bits to 8 with the low bits filled, so 31 becomes 255 and 1 becomes 15. Zero is
// handled apart, as the formula would turn a dark channel into 7. Widen6 does the same for 6 bits:
// 63 becomes 255 and 1 becomes 7.
uint32_t Widen5(uint32_t x) { return x == 0 ? 0 : x * 8 + 7; }
uint32_t Widen6(uint32_t x) { return x == 0 ? 0 : x * 4 + 3; }

// One frame holds four LEDs as 16-bit words, low byte first, and first is the number of the
// frame's first LED. From the low end a word has 5 bits red, 6 green and 5 blue, so bytes 0x1F
// 0x00 print 255, 0, 0.
void WriteLedRows(std::ostream& out, const Frame& b, int first) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = b[2 * i] | (b[2 * i + 1] << 8);
    out << "  LED" << (first + i) << "  ";
    const uint32_t colours[3] = {Widen5(word & 0x1Fu), Widen6((word >> 5) & 0x3Fu), Widen5(word >> 11)};
    // The width applies to the next number only, so it has to be set again for each colour.
    for (uint32_t c : colours) out << std::setw(3) << c << std::setw(0) << "    ";
    out << '\n';
  }
}

}  // namespace

StatusCode LegacySelfTest::PrintGlowen(const DeviceRecord& record, std::ostream& out) {
  // The order fixes the indices used below: the last ten entries, from index 6 on, are the
  // animation slots, and indices 4 and 5 hold the LED colours.
  static constexpr uint32_t kSuffixes[16] = {0x1400, 0x1480, 0x14C0, 0x1500, 0x1540, 0x1580, 0x1C00, 0x1C40,
                                             0x1C80, 0x1CC0, 0x1D00, 0x1D40, 0x1D80, 0x1DC0, 0x1E00, 0x1E40};
  std::optional<Frame> f[16];
  Gather(record, kSuffixes, f);
  const uint16_t v = FirmwareVersion(record);
  if (v <= 5119) out << kUpdateWarning << '\n';
  // Nearly all of the text hangs on these two frames. Without either of them only the warning, the
  // animation maximum and the hint can appear, and the result is still OK.
  if (f[0] && f[2]) {
    const Frame& a = *f[0];
    const Frame& c = *f[2];
    // Thousandths of a volt, low byte first: 0xE0 0x2E is 12000, or 12.00 V.
    out << '\n' << "Battery:" << FormatFixedPrecision(2, (a[0] | (a[1] << 8)) * 0.001) << " V" << '\n';
    out << "Output Current:" << FormatFixedPrecision(2, a[2] * 0.064) << " A" << '\n';
    out << "5V Line Voltage:" << FormatFixedPrecision(2, a[4] * 0.032) << " V" << '\n';
    // The cast makes the byte signed, so 0xF6 reads -10 rather than 246.
    out << "Device Temperature:" << FormatFixedPrecision(0, static_cast<int8_t>(a[3])) << " 'C" << '\n';
    switch ((c[6] >> 3) & 3u) {
      case 0: out << "VBat output is on" << '\n'; break;
      case 1: out << "VBat output is off" << '\n'; break;
      // Scales a byte to percent: 51 gives 20 and 255 gives 100.
      case 2: out << "VBat output is modulating at " << c[3] / 2.55 << "%" << '\n'; break;
      default: break;
    }
    out << '\n';
    uint64_t word = 0;
    // Byte 7 goes in first and so ends up on top. The 9-bit capacity at bit 53 then spans the top
    // three bits of byte 6 and the low six of byte 7, just below the two flags that are printed
    // later from bits 6 and 7.
    for (int i = 7; i >= 0; --i) word = (word << 8) | c[i];
    out << "Maximum LED Capacity: " << ((word >> 53) & 0x1FFu) << '\n';
    out << '\n' << "Product Breakout" << '\n'
        << "      +----------------------+" << '\n'
        << "  +5v | LED0 LED1 LED2 LED3  | Vin" << '\n'
        << "  Vout|                      | Gnd" << '\n'
        << "  DIO | LED7 LED6 LED5 LED4  | CAN L" << '\n'
        << "  Gnd +----------------------+ CAN H" << '\n'
        << '\n';
    for (int n = 0; n < 10; ++n) {
      if (!f[6 + n]) continue;
      const Frame& s = *f[6 + n];
      const char* text = AnimationText(s[0]);
      if (text == nullptr) continue;
      // Both numbers are 9 bits wide and share byte 2: bit 0 is the top bit of the offset, the
      // other seven are the low bits of the length. Bytes 1-3 of 0x10 0x11 0x00 give offset 272
      // for 8 pixels.
      out << "Animation slot " << n << text << ((s[2] & 1u) * 256u + s[1]) << " for "
          << ((s[3] & 3u) * 128u + (s[2] >> 1)) << " Pixels" << '\n';
    }
    out << '\n' << "Self-Test Approx LED Values" << '\n'
        << "  (NOTE: These are approximations of Glowens 8-bit values)" << '\n'
        << '\n' << "        Red   Green   Blue" << '\n';
    if (f[4]) WriteLedRows(out, *f[4], 0);
    if (f[5]) WriteLedRows(out, *f[5], 4);
    out << '\n' << "FRC Locked:" << Bit(c[7], 7) << '\n';
    out << "Robot is enabled:" << Bit(c[7], 6) << '\n';

    // As in PrintRotalis two 12-bit sets share a byte, here byte 6, but the bytes run the other
    // way: the low eight bits of the current set are in byte 5 and the top eight of the sticky set
    // in byte 7.
    const uint32_t now = (a[6] & 0x0Fu) * 256u + a[5];
    const uint32_t sticky = a[7] * 16u + (a[6] >> 4);
    static constexpr const char* kNote = "Firmware < 20.1.0.0, too old for feature";
    if (now != 0 || sticky != 0) {
      static constexpr std::pair<const char*, int> kRows[] = {
          {"\t        Hardware Fault :       ", 0}, {"\t             API Fault :       ", 1},
          {"         Boot During En :       ", 2},  {"           Vbat Too Low :       ", 3},
          {"          Vbat Too High :       ", 4},  {"        5V Line Too Low :       ", 5},
          {"       5V Line Too High :       ", 6},  {"   Output Software Fuse :       ", 7},
          {"  Output Short Detected :       ", 9},  {"          Thermal Fault :       ", 8}};
      WriteFaultTable(out, "              (Fault)         (Now)   (Sticky) ", kRows, std::size(kRows), now, sticky);
      // 0x100 is bit 8, the thermal fault. The note is written when that bit is clear on firmware
      // up to 5120.
      if (((now | sticky) & 0x100u) == 0 && v <= 5120) out << kNote << '\n';
    } else if (v <= 5120) {
      out << '\n' << "        (Fault)         (Now)   (Sticky) " << '\n' << kNote << '\n';
    }
  }
  // Stands outside the block above because it needs only its own frame.
  if (f[3]) out << '\n' << "Maximum number of simultaneous animations: " << static_cast<uint32_t>((*f[3])[5]) << '\n';
  WriteHint(out, kHintClear);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
