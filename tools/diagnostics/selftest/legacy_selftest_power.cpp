// Self-test texts of the legacy power distribution panel and pneumatics module.
#include <ostream>
#include <string>

#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"

namespace kyvo::vireon::diagnostics {

namespace {

using namespace legacy_selftest;

// The six 10-bit channel currents packed from bit 7 of byte 0.
uint32_t ChannelRaw(const std::array<uint8_t, 8>& b, int k) {
  // The eight bytes are joined with byte 0 on top, so that a field crossing byte borders can be
  // cut out with one shift.
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | b[i];
  // Channel 0 sits at shift 54 and channel 5 at shift 4, which leaves the lowest four bits outside
  // the channels. The index must stay within 0 to 5, since 6 would make the shift negative.
  return static_cast<uint32_t>((word >> (64 - 10 * (k + 1))) & 0x3FFu);
}

// Here k is the position within the frame and channel the number on the panel. The caller passes a
// count of 4 for the third frame, whose last bytes hold battery and temperature instead.
void WriteChannels(std::ostream& out, const std::array<uint8_t, 8>& b, int first, int count, uint16_t v) {
  for (int k = 0; k < count; ++k) {
    const int channel = first + k;
    out << "Channel " << (channel < 10 ? " " : "") << channel << " (A): " << FormatPdpCurrent(ChannelRaw(b, k), v)
        << '\n';
  }
}

// Writes the highest bit first, so bit 0 is the rightmost character: 5 becomes 0000000000000101.
std::string Bits16(uint32_t word) {
  std::string text;
  for (int bit = 15; bit >= 0; --bit) text += ((word >> bit) & 1u) != 0 ? '1' : '0';
  return text;
}

}  // namespace

// Frames are printed in sequence and the first missing one ends the report with an error. What was
// written before that stays in the stream, so a caller can hold partial text together with a
// failure status.
StatusCode LegacySelfTest::PrintPowerDistribution(const DeviceRecord& record, std::ostream& out) {
  constexpr uint32_t kBase = 0x08040000u;
  SelfTestFrameSlot slots[4] = {{kBase | 0x1400}, {kBase | 0x1440}, {kBase | 0x1480}, {kBase | 0x1640}};
  // The overall result is not used, because every slot is tested just before its part is printed.
  GatherSelfTestFrames(slots, 4, DeviceNumber(record), kFastGather);
  const uint16_t v = FirmwareVersion(record);
  const SelfTestFrame s1 = SlotFrame(slots[0]);
  if (!s1) return StatusCode::NormalModeMsgNotPresent;
  WriteChannels(out, *s1, 0, 6, v);
  const SelfTestFrame s2 = SlotFrame(slots[1]);
  if (!s2) return StatusCode::NormalModeMsgNotPresent;
  WriteChannels(out, *s2, 6, 6, v);
  const SelfTestFrame s3 = SlotFrame(slots[2]);
  if (!s3) return StatusCode::NormalModeMsgNotPresent;
  WriteChannels(out, *s3, 12, 4, v);
  // The battery scale depends on firmware: up to version 280 it starts at zero, later it counts
  // 0.05 V steps above 4 V. A raw 160 is 8.87 V on the old scale and 12.00 V on the new one, so
  // the wrong choice gives plausible but false readings.
  const bool oldBattery = v <= 280;
  out << "Battery(V) : "
      << FormatFixed((*s3)[6], 2, oldBattery ? 0.0554413328606877 : 0.05, oldBattery ? 0.0 : 4.0) << '\n';
  // The temperature is linear with a large negative offset: a raw 90 gives about 25.08 C and a raw
  // 0 about -67.86 C.
  out << "   Temp(C) : " << FormatFixed((*s3)[7], 2, 1.03258849283384, -67.8564500484966) << '\n';
  const SelfTestFrame f = SlotFrame(slots[3]);
  if (!f) return StatusCode::NormalModeMsgNotPresent;
  const auto& b = *f;
  out << "FaultHardwareStatus : " << Bit(b[4], 3) << '\n';
  out << "Current FAULTS : " << Bits16((b[0] << 8) | b[1]) << '\n';
  out << "FaultTemp : " << Bit(b[4], 6) << '\n';
  out << "FaultVbat : " << Bit(b[4], 7) << '\n';
  out << "Current FAULTS : " << Bits16((b[2] << 8) | b[3]) << "    (sticky)    " << '\n';
  out << "StickyFaultTemp : " << Bit(b[4], 4) << '\n';
  out << "StickyFaultVbat : " << Bit(b[4], 5) << '\n';
  WriteHint(out, kHintClear);
  return StatusCode::OK;
}

// Needs both frames before it writes anything, so unlike the power panel report a failure leaves
// the stream untouched.
StatusCode LegacySelfTest::PrintPneumatics(const DeviceRecord& record, std::ostream& out) {
  constexpr uint32_t kBase = 0x09040000u;
  SelfTestFrameSlot slots[2] = {{kBase | 0x1400}, {kBase | 0x1440}};
  if (!GatherSelfTestFrames(slots, 2, DeviceNumber(record), kFastGather)) {
    return StatusCode::NormalModeMsgNotPresent;
  }
  const uint16_t v = FirmwareVersion(record);
  // Dereferencing without a test relies on the successful gather above; these lines must stay
  // behind that check.
  const auto s1 = *SlotFrame(slots[0]);
  const auto s2 = *SlotFrame(slots[1]);
  const int compressorOn = Bit(s1[1], 0), fuseSticky = Bit(s1[1], 1), highSticky = Bit(s1[1], 2);
  const int fuse = Bit(s1[1], 3), high = Bit(s1[1], 4), hardware = Bit(s1[1], 5), closedLoop = Bit(s1[1], 6);
  const int full = Bit(s1[1], 7);
  const int shortSticky = Bit(s1[5], 0), shortNow = Bit(s1[5], 1), enabled = Bit(s1[5], 2);
  const int lowSticky = Bit(s2[1], 4), low = Bit(s2[1], 5);
  // Two 10-bit readings share byte 4: its top two bits finish the solenoid voltage and its low six
  // begin the compressor current, which ends in the top half of byte 5. The low bits of byte 5 are
  // status flags.
  const uint32_t solenoidRaw = s1[3] * 4u + (s1[4] >> 6);
  const uint32_t compressorRaw = (s1[4] & 0x3Fu) * 16u + (s1[5] >> 4);

  out << '\n';
  if (hardware != 0) out << "VAD has a hardware issue." << '\n';
  out << (enabled != 0 ? "VAD is enabled." : "VAD IS NOT ENABLED!  If robot is enabled maybe the ID is wrong?") << '\n';
  if (closedLoop != 0) {
    // A disabled module is reported ahead of any fault. Of the faults, only a present short or too
    // high current changes the message; sticky ones and a too low current show up just in the
    // table.
    if (enabled == 0) {
      out << "Close-Looping is ON, but VAD is DISABLED." << '\n';
    } else if (shortNow != 0 || high != 0) {
      out << "Compressor is close-looped on sensor but a fault was detected." << '\n';
    } else {
      out << "Compressor is close-looped on sensor" << '\n';
    }
  } else {
    out << "Close-Loop has been forced off by deployed code." << '\n';
  }
  out << (compressorOn != 0 ? "Comp Is On" : "Comp Is Off") << '\n';
  out << (full != 0 ? "Pressure is full." : "Pressure is not full") << '\n';
  out << '\n';
  out << "     (Fault)         " << "       " << "(Now)    (Sticky)" << '\n';
  out << " Comp Curr Too High  " << high << "          " << highSticky << '\n';
  out << " Comp Short Circuit    " << shortNow << "          " << shortSticky;
  if (shortNow != 0 || shortSticky != 0) out << "     Most likely the compressor output was shorted";
  out << '\n';
  out << "    Solenoid Fuse      " << "  " << fuse << "          " << fuseSticky << '\n';
  out << " Comp Curr Too Low " << "  " << low << "          " << lowSticky;
  if (low != 0 || lowSticky != 0) out << "     Most likely the compressor is not connected. ";
  out << '\n';
  // Solenoid faults have only a current state, taken from byte 0 of the second frame. The on and
  // off list further down uses the same bit order in byte 0 of the first frame.
  for (int n = 0; n < 8; ++n) {
    out << "     Solen " << n << "           " << "     " << Bit(s2[0], n) << "          " << '\n';
  }
  out << '\n';
  for (int n = 0; n < 8; ++n) out << "Solen " << n << " is " << (Bit(s1[0], n) != 0 ? "ON" : "OFF") << '\n';
  out << '\n';
  // Versions after 294 use new scales for battery and compressor current. A raw battery value of
  // 160 reads 12.00 V with them and 9.45 V with the old one.
  const bool newBattery = v > 294;
  out << "   " << "  Battery (V): "
      << FormatFixed(s1[2], 2, newBattery ? 0.05 : 0.0590420332355816, newBattery ? 4.0 : 0.0) << '\n';
  out << "   " << " Solenoid (V): ";
  // The solenoid scale changed at a different version, 286, so firmware 287 to 294 combines the
  // new solenoid scale with the old battery and compressor ones.
  if (v > 286) {
    out << FormatFixed(solenoidRaw, 2, 0.03125) << '\n';
  } else {
    out << FormatFixed(solenoidRaw, 2, 0.0247800586510264) << " V" << '\n';
  }
  // A raw 320 is 10.00 A on the new scale and 6.45 A on the old one.
  out << "Compressor (A): " << FormatFixed(compressorRaw, 2, newBattery ? 0.03125 : 0.0201612903225806) << '\n';
  WriteHint(out, " to clear sticky faults (disables compressor momentarily).");
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
