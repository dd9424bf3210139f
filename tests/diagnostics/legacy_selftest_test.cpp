// The legacy self-test report: number texts, payload descrambling, the report's framing and
// dispatch, and each family's text from a small set of status frames served by a stream
// session stand-in; then the "selftest" action through the request handler.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"
#include "diagnostics/server/json_server.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test::legacy_selftest_test {
namespace {

using namespace vireon::diagnostics;
using vireon::StatusCode;
using vireon::platform::can::canframe_t;

// This is 100 / 1023, so a raw output of 1023 is 100 percent. Raw 400 gives 39.1007, and raw -512
// gives -50.0489.
constexpr double kPercent = 0.09775171065493646;

// Stream sessions that deliver a fixed set of frames, filtered by the session's id and mask,
// on their first read.
class FrameSource : public AcceptingDispatcher {
 public:
  // Delivered in the order added, which matters when two frames share an id, because a gathering
  // keeps the data of the later one. Tests may clear or erase entries between reports.
  std::vector<canframe_t> frames;
  // Copied into the first line of a report. While it is unset, the reports here name the plain CAN
  // interface instead.
  std::string adapter;
  uint32_t openedId = 0;
  uint32_t openedMask = 0;
  // Opens and closes add up over the whole test, so comparing them shows whether a session was
  // left open.
  int opens = 0;
  int closes = 0;
  // Restarts at zero with each open, so it counts the reads of the latest session, not of the
  // test.
  int reads = 0;

  // The list must fit the frame's data array, because nothing checks its size. The length is set
  // to 8 whatever the number of bytes given, so callers spell out full eight-byte frames.
  void Add(uint32_t id, std::initializer_list<uint8_t> bytes) {
    canframe_t f;
    f.arbId = id;
    size_t i = 0;
    for (uint8_t b : bytes) f.data[i++] = b;
    f.len = 8;
    frames.push_back(f);
  }
  std::string GetHavrelDevName(const char*) override { return adapter; }
  int CANbus_GetNetworkType(const char*) override { return 1; }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  // Remembers id and mask for the reads that follow and rewinds the read counter. Without the
  // rewind, the second report of a test would find no frames, as the first read is the one that
  // delivers.
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t id, uint32_t mask, uint32_t, int* status, const char*,
                                 bool) override {
    *handle = 7;
    openedId = id;
    openedMask = mask;
    ++opens;
    reads = 0;
    *status = 0;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override { ++closes; }
  void CANComm_ReadStreamSession(uint32_t, canframe_t* out, uint32_t maxFrames, uint32_t* count, int* status,
                                 const char*, bool) override {
    *count = 0;
    *status = 0;
    // The counter goes up even when nothing is delivered. Later reads succeed with a count of
    // zero, so frames do not repeat from one polling round to the next.
    if (reads++ != 0) return;
    for (const canframe_t& f : frames) {
      // Frames beyond the caller's limit are lost to this session, because the next read delivers
      // nothing.
      if (*count == maxFrames) break;
      // Bits outside the mask are ignored on both sides. With id 0x02040005 and mask 0x1FFF003F,
      // frame 0x020401C5 reduces to 0x02040005 and passes, while 0x020401C6 belongs to device 6
      // and does not.
      if ((f.arbId & openedMask) == (openedId & openedMask)) out[(*count)++] = f;
    }
  }
};

class LegacySelfTestReport : public ::testing::Test {
 protected:
  void SetUp() override { vireon::platform::can::InstallDispatcher(&bus_); }
  // The dispatcher is installed as a pointer to a member, so it has to be taken out before the
  // fixture and its bus are destroyed.
  void TearDown() override { vireon::platform::can::InstallDispatcher(nullptr); }

  // A record of the device type with the key and firmware version.
  DeviceRecord& Record(uint8_t type, uint32_t key, uint16_t version, const char* model = "") {
    record_.deviceType = type;
    record_.descriptor.key = key;
    // The version is one number with the major part in the high byte: 0x1400 (5120) is 20.0, 5121
    // is 20.1, and 281, which is 0x0119, is 1.25.
    record_.firmwareMajor = static_cast<uint8_t>(version >> 8);
    record_.firmwareMinor = static_cast<uint8_t>(version & 0xFF);
    CopyText(record_.descriptor.modelName, model);
    CopyText(record_.descriptor.displayName, "Device 3");
    return record_;
  }
  StatusCode Report(std::string& text) {
    // The request carries just the bus name; the device's type, key, version and names reach the
    // report through the record.
    DeviceDescriptor request;
    CopyText(request.busName, "can0");
    return LegacySelfTest::BuildReport(request, record_, text);
  }

  FrameSource bus_;
  DeviceRecord record_;
};

// Matches a whole line, either after a line break or at the very start of the text, so blanks at
// both ends count and "FRC Locked:1" is not found in "FRC Locked:10". A last line without its line
// break is not found.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// --- number texts ---------------------------------------------------------------------------

TEST(LegacySelfTestFormat, NumberTexts) {
  struct Case {
    std::string got;
    const char* want;
  };
  // The integer part is padded to four places and a minus sign takes one more column, so 14.00 has
  // two blanks before it and -5.00 has three. A longer number is not cut, as 12345.0 shows. The
  // scaled rows compute raw * scale + offset: 200 * 0.05 + 4 = 14. FormatSigned cuts surplus
  // digits, while FormatFixedPrecision rounds them: -0.08789 becomes -0.088.
  const Case cases[] = {
      {FormatFixed(200, 2, 0.05, 4.0), "  14.00"},
      {FormatFixed(60, 2, 1.03258849283384, -67.8564500484966), "   0.00"},  // negative prints as zero
      {FormatFixed(7, 0, 1.0), "   7"},                                        // no point
      {FormatFixed(1, 4, 2, 0, 1.0), "  18"},                                   // (1 << 4) | 2
      {FormatFixed(12345, 1, 1.0), "12345.0"},
      {FormatSigned(0, 0, 1.0), "   0"},
      {FormatSigned(-1234, 0, 1.0), "-1234"},
      {FormatSigned(-5, 2, 1.0), "   -5.00"},
      {FormatSigned(-512, 2, kPercent), "  -50.04"},  // 50.05 held just below, digits truncated
      {FormatSigned(400, 2, kPercent), "  39.10"},
      {FormatPdpCurrent(0, 280), " < 1.73"},
      {FormatPdpCurrent(3, 280), " < 1.73"},
      {FormatPdpCurrent(4, 280), "    1.80"},
      {FormatPdpCurrent(0, 281), "    0.00"},
      {FormatPdpCurrent(2, 281), "    0.25"},
      {FormatFixedPrecision(3, -0.087890625), "-0.088"},
      {FormatFixedPrecision(0, 25.0), "25"},
      {TrimBlanks("   -5.00 "), "-5.00"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// --- descrambling ---------------------------------------------------------------------------

// The inverse of the descramblers, built from their exposed pieces.
uint16_t W(const uint8_t* b, int i) { return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }
// Stores the low byte first, matching W, so 0x1234 is written as 0x34, 0x12 on a host of either
// byte order.
void PutW(uint8_t* b, int i, uint16_t v) {
  b[2 * i] = static_cast<uint8_t>(v);
  b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}
// One pass over bytes 0 to 5, taken as three words; bytes 6 and 7 are left alone. Each word is
// raised by a key word combined with the mix of another word, with the sums wrapping at 16 bits.
void ScramblePass(uint8_t* b, const uint16_t* k) {
  namespace sd = scramble_detail;
  uint16_t w0 = W(b, 0), w1 = W(b, 1), w2 = W(b, 2);
  w0 = static_cast<uint16_t>(w0 + (k[2] ^ sd::Mix(w1)));
  w1 = static_cast<uint16_t>(w1 + (k[1] ^ sd::Mix(w2)));
  // This step mixes the new w0, while the two before it mixed words not yet changed. That makes
  // the pass reversible: subtract from w2 first, using w0 as received, then from w1 using the
  // restored w2, then from w0 using the restored w1.
  w2 = static_cast<uint16_t>(w2 + (k[0] ^ sd::Mix(w0)));
  PutW(b, 0, w0);
  PutW(b, 1, w1);
  PutW(b, 2, w2);
}
// One pass, then byte 6 is lowered by a check term taken from the block after the pass, so the
// order of the two steps matters. The device-keyed form raises byte 6 instead.
void ScrambleFixed(uint8_t* b, const ScrambleKey& key) {
  const auto k = scramble_detail::FixedRoundKeys(key);
  ScramblePass(b, k.data());
  b[6] = static_cast<uint8_t>(b[6] - scramble_detail::CheckTerm(b, key));
}
void ScrambleDevice(uint8_t* b, const ScrambleKey& key, int32_t number) {
  const auto k = scramble_detail::DeviceRoundKeys(key, number);
  // Each pass uses three key words of its own, starting at 3 * pass. Scrambling runs from the last
  // pass down to 0, because descrambling has to undo them in the opposite order, from pass 0
  // upwards.
  for (int pass = scramble_detail::kDeviceKeyedPasses - 1; pass >= 0; --pass) ScramblePass(b, k.data() + 3 * pass);
  b[6] = static_cast<uint8_t>(b[6] + scramble_detail::CheckTerm(b, key));
}

// Modes 0 and 3 are fed in plain and must come out untouched, while 1 and 2 must undo the matching
// scrambler. Byte 7 is random and unrelated to the mode argument, which shows that the argument
// selects the method and that the byte survives.
TEST(LegacySelfTestDescramble, RoundTripsEveryModeAndKeepsTheModeByte) {
  // The fixed seed makes a failing trial number lead to the same block on the next run.
  std::mt19937 random(55);
  for (int trial = 0; trial < 200; ++trial) {
    uint8_t plain[8];
    for (uint8_t& b : plain) b = static_cast<uint8_t>(random());
    // Runs through the device numbers 0 to 63, the range that six id bits can hold.
    const int32_t number = trial % 64;
    for (uint32_t mode = 0; mode < 4; ++mode) {
      uint8_t block[8];
      std::memcpy(block, plain, 8);
      if (mode == 1) ScrambleFixed(block, scramble_keys::kEncoder);
      if (mode == 2) ScrambleDevice(block, scramble_keys::kDeviceKeyed, number);
      if (mode == 1 || mode == 2) {
        // Guards against a scrambler that does nothing, which would let the round trip pass for no
        // reason. Six bytes are compared because those are the ones a pass changes.
        EXPECT_NE(std::memcmp(block, plain, 6), 0);
      }
      // The encoder key is passed in every mode, although mode 2 was scrambled with the
      // device-keyed one. Mode 2 must therefore take its key from elsewhere than this argument.
      DescramblePayload(block, mode, scramble_keys::kEncoder, number);
      EXPECT_EQ(std::memcmp(block, plain, 8), 0) << "trial " << trial << " mode " << mode;
    }
  }
}

// The same block under numbers 1 and 2 must give different results, so a frame read with the wrong
// device number does not yield its contents. Byte 7 stays as it was.
TEST(LegacySelfTestDescramble, DeviceKeyedDependsOnTheDeviceNumber) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 2};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 2};
  DescrambleDeviceKeyed(a, scramble_keys::kDeviceKeyed, 1);
  DescrambleDeviceKeyed(b, scramble_keys::kDeviceKeyed, 2);
  EXPECT_NE(std::memcmp(a, b, 8), 0);
  EXPECT_EQ(a[7], 2);
}

// --- framing and dispatch -------------------------------------------------------------------

TEST_F(LegacySelfTestReport, UnsupportedTypeGivesOneErrorLineAndTheClosingLines) {
  // Type 4 has no printer, so the report consists of the connection line, one error line and the
  // closing lines.
  Record(4, 0x04040000u | 3, 0x1400);
  bus_.adapter = "HV-1";
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::FeatureNotSupported);
  EXPECT_EQ(bus_.opens, 0);  // no session for a type without a printer
  // The comparison stops at "Build:" and resumes with the closing line; the build text in between
  // is not checked.
  const std::string head = "This device is connected to Havrel \"HV-1\" (can0)\n\nDevice 3 : Error Code : "
                           "FeatureNotSupported\n\nBuild:";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail = "\nPress \"Refresh\" to close.\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The server's stop, signalled, ends the gathering before its first round: nothing is read from
// the capture and the report answers that the program ends. The stop is that report's alone: the
// next report, without one, gathers its rounds again.
TEST_F(LegacySelfTestReport, AReportAtTheServersStopGivesUpItsGathering) {
  Record(2, 0x0204FC05, 0x1400, "Ferrik B");
  DeviceDescriptor request;
  CopyText(request.busName, "can0");
  vireon::threading::ManualEvent stop;
  stop.Signal();
  std::string text;
  EXPECT_EQ(LegacySelfTest::BuildReport(request, record_, text, &stop), StatusCode::AppIsTerminating);
  // The session is still opened once, so the stop takes effect between the open and the first
  // read.
  EXPECT_EQ(bus_.opens, 1);
  EXPECT_EQ(bus_.reads, 0);
  EXPECT_NE(text.find("\nDevice 3 : Error Code : AppIsTerminating\n"), std::string::npos) << text;

  // No frames were added, so this report does not have to succeed; it must just not end with the
  // stop's code. The read count was rewound by the new open, so the reads checked next belong to
  // this report.
  EXPECT_NE(Report(text), StatusCode::AppIsTerminating);
  EXPECT_GT(bus_.reads, 0);
}

// The two masks differ in bits 14 and 15, which the IMU captures also compare. Both masks keep the
// low six bits, the device number 5, and drop bits 6 to 13, where the frames of one device differ.
TEST_F(LegacySelfTestReport, DispatchOpensTheCaptureClassOfTheDevice) {
  struct Case {
    uint8_t type;
    uint32_t key;
    const char* model;
    uint32_t id;
    uint32_t mask;
    const char* marker;  // a line only that printer writes
  };
  const Case cases[] = {
      {2, 0x0204FC05, "Ferrik B", 0x02040005, 0x1FFF003F, "Motor Type: Brushed"},
      {2, 0x0204F405, "Ostrel IMU", 0x02040005, 0x1FFFC03F, "Description:"},  // attached IMU
      {21, 0x1504FC05, "OSTREL 2", 0x15040005, 0x1FFFC03F, "Mount Oriented Values:"},
      {21, 0x1504FC05, "Ostrel IMU", 0x15040005, 0x1FFFC03F, "Description:"},
      {1, 0x0104FC05, "Gandel B", 0x01040005, 0x1FFF003F, "Motor Type: Brushed"},
  };
  for (const Case& c : cases) {
    // Without this the frames of earlier rows would stay on the bus and could reach a later row's
    // printer.
    bus_.frames.clear();
    const uint32_t upper = c.type == 21 ? 0x15040000u : (c.key & 0xFFFF0000u);
    // Picks the first status frame of the family: 0x01C0 for motor controllers and 0x2000 for
    // IMUs. "Mount Oriented Values:" also begins with M, hence the extra test of the type. The
    // first row thus sends 0x020401C5 and the second 0x02042005.
    const uint32_t frame0 = c.marker[0] == 'M' && c.type != 21 ? 0x01C0u : 0x2000u;
    bus_.Add(upper | frame0 | 5, {0, 0, 14, 0, 0, 0, 0, 1});
    Record(c.type, c.key, 0x1500, c.model);
    std::string text;
    // The returned code is left out of account: a single frame is on the bus, and the row is about
    // which session was opened and which printer ran.
    Report(text);
    EXPECT_EQ(bus_.openedId, c.id) << c.model;
    EXPECT_EQ(bus_.openedMask, c.mask) << c.model;
    EXPECT_NE(text.find(c.marker), std::string::npos) << c.model << "\n" << text;
  }
  // Holds for reports that end early as well, so no path through a printer leaves its session
  // open.
  EXPECT_EQ(bus_.closes, bus_.opens);
}

TEST_F(LegacySelfTestReport, CaptureDropsFramesBeyondItsRingAndKeepsTheLatestCopy) {
  // Byte 0 carries the index 0 to 69, so the data seen later tells which copies were kept.
  for (int i = 0; i < 70; ++i) bus_.Add(0x08041400u | 2, {static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(StartSelfTestCapture("can0", 2, 2), StatusCode::OK);
  PollSelfTestCapture();
  // The ring holds 64 frames, so the last six of the 70 are dropped.
  EXPECT_EQ(CapturedFrameCount(), 64);
  // Slot ids leave out the device number, which is passed to the gathering separately; the frames
  // on the bus carry it as 2 in their low bits.
  SelfTestFrameSlot slot{0x08041400u};
  SelfTestFrameSlot other{0x08041440u};
  SelfTestFrameSlot slots[2] = {slot, other};
  // The second slot's frame is never sent, so the gathering reports failure, yet it still fills
  // the slot that did arrive.
  EXPECT_FALSE(GatherSelfTestFrames(slots, 2, 2, SelfTestGatherRule{1, 100, true}));
  EXPECT_EQ(slots[0].copies, 64);
  // Byte 0 is 63, the last frame that fitted: later copies overwrite earlier ones in the slot,
  // while a full ring turns away new frames rather than old ones.
  EXPECT_EQ(slots[0].data[0], 63);
  // Gathering also empties the ring, so the next one starts without these copies.
  EXPECT_EQ(CapturedFrameCount(), 0);
  StopSelfTestCapture();
}

// --- power distribution and pneumatics --------------------------------------------------------

TEST_F(LegacySelfTestReport, PowerDistributionGoldenText) {
  Record(8, 0x0804FC02, 281);
  // Channel raws 2, 4, 0, 1023, 8, 16 packed from bit 7 of byte 0.
  bus_.Add(0x08041402, {0x00, 0x80, 0x40, 0x03, 0xFF, 0x02, 0x01, 0x00});
  bus_.Add(0x08041442, {0, 0, 0, 0, 0, 0, 0, 0});
  // Battery and temperature: 160 * 0.05 + 4 = 12.00 V, and 60 * 1.0326 - 67.8564 is below zero,
  // which prints as 0.00.
  bus_.Add(0x08041482, {0, 0, 0, 0, 0, 0, 160, 60});
  // The fault words come high byte first: 0x80, 0x01 prints as 1000000000000001 now and 0x00, 0x02
  // as the sticky bits.
  bus_.Add(0x08041642, {0x80, 0x01, 0x00, 0x02, 0x48, 0, 0, 0});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  std::string expected = "This device is connected to CAN interface \"can0\"\n";
  // From version 281 a count is 0.125 A: raw 2 is 0.25, and raw 1023 is 127.875, whose last digit
  // is cut.
  const char* firstSix[] = {"    0.25", "    0.50", "    0.00", "  127.87", "    1.00", "    2.00"};
  for (int k = 0; k < 6; ++k) expected += "Channel  " + std::to_string(k) + " (A): " + firstSix[k] + "\n";
  // Channels 6 to 15 come from the two frames that hold zeros for them. Channel numbers are padded
  // to two places.
  for (int k = 6; k < 16; ++k) {
    expected += std::string("Channel ") + (k < 10 ? " " : "") + std::to_string(k) + " (A):     0.00\n";
  }
  expected +=
      "Battery(V) :   12.00\n"
      "   Temp(C) :    0.00\n"
      "FaultHardwareStatus : 1\n"
      "Current FAULTS : 1000000000000001\n"
      "FaultTemp : 1\n"
      "FaultVbat : 0\n"
      "Current FAULTS : 0000000000000010    (sticky)    \n"
      "StickyFaultTemp : 0\n"
      "StickyFaultVbat : 0\n"
      "\n\"Blink / Clear Faults\" to clear sticky faults.\n"
      "\nBuild:";
  EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

// The same first frame under version 280 uses the older scale: raw 2 falls below the smallest
// value shown, raw 4 is 1.80 A and raw 16 is 2.60 A.
TEST_F(LegacySelfTestReport, PowerDistributionOldFirmwareAndOnlyTheFirstFrame) {
  Record(8, 0x0804FC02, 280);
  bus_.Add(0x08041402, {0x00, 0x80, 0x40, 0x03, 0xFF, 0x02, 0x01, 0x00});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::NormalModeMsgNotPresent);
  EXPECT_TRUE(Has(text, "Channel  0 (A):  < 1.73")) << text;
  EXPECT_TRUE(Has(text, "Channel  1 (A):     1.80")) << text;
  EXPECT_TRUE(Has(text, "Channel  5 (A):     2.60")) << text;
  EXPECT_EQ(text.find("Channel  6"), std::string::npos);
  // The error must follow channel 5 directly, so the printer writes the channels it has and stops
  // at the first frame it lacks.
  EXPECT_NE(text.find("Channel  5 (A):     2.60\n\nDevice 3 : Didn't receive any status frames.\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(Has(text, "-Device has no firmware.  If STATUS LED is blinking green/orange, it needs to be "
                        "field-upgraded."));
}

TEST_F(LegacySelfTestReport, PneumaticsTextAndVersionScales) {
  Record(9, 0x0904FC01, 290);
  // Solenoids 0 and 2 on; compressor on, closed loop, full; enabled; sticky short only;
  // solenoid 3 faulted; battery raw 200, solenoid raw 400, compressor raw 32.
  bus_.Add(0x09041401, {0x05, 0xC1, 200, 100, 0x02, 0x05, 0, 0});
  // Bit 3 of 0x08 stands for solenoid 3, just as 0x05 in the first frame switches on solenoids 0
  // and 2.
  bus_.Add(0x09041441, {0x08, 0x00, 0, 0, 0, 0, 0, 0});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  // Has compares whole lines, so the column padding and the blanks that end the solenoid 3 row are
  // part of the expectation. The short circuit row appears with a 0 under now, so a sticky fault
  // alone is enough for it.
  const char* lines[] = {
      "VAD is enabled.",
      "Compressor is close-looped on sensor",
      "Comp Is On",
      "Pressure is full.",
      "     (Fault)                (Now)    (Sticky)",
      " Comp Short Circuit    0          1     Most likely the compressor output was shorted",
      "     Solen 3                1          ",
      "Solen 2 is ON",
      "Solen 3 is OFF",
      "     Battery (V):   11.81",   // 290 <= 294: lower-version battery scale
      "    Solenoid (V):   12.50",   // 290 > 286: 0.03125 and no unit
      "Compressor (A):    0.65",
      "\"Blink / Clear Faults\" to clear sticky faults (disables compressor momentarily).",
  };
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

// Unlike the power distribution printer, this one writes none of its own lines unless both frames
// arrived.
TEST_F(LegacySelfTestReport, PneumaticsWithoutBothFramesPrintsNothing) {
  Record(9, 0x0904FC01, 300);
  bus_.Add(0x09041401, {0, 0, 0, 0, 0, 0, 0, 0});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(text.find("VAD"), std::string::npos);
}

// --- motor controllers ----------------------------------------------------------------------

class LegacyMotorSelfTest : public LegacySelfTestReport {
 protected:
  // The low six bits are device number 3, the number AddFrames puts into its frame ids, so the two
  // must change together.
  static constexpr uint32_t kKey = 0x0204FC03;
  // All twelve frames a controller with sensor inputs needs, zero unless given.
  void AddFrames(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> given) {
    const uint32_t suffixes[] = {0x01C0, 0x1440, 0x1480, 0x14C0, 0x15C0, 0x1600,
                                 0x1640, 0x1680, 0x16C0, 0x1700, 0x1740, 0x1C00};
    for (uint32_t s : suffixes) {
      std::vector<uint8_t> data(8, 0);
      // A suffix that is not in the list above is silently left out, and given data must have
      // eight bytes, since the Add below reads data[7]. Frames not given are sent as zeros, which
      // counts as received.
      for (const auto& [suffix, bytes] : given) {
        if (suffix == s) data = bytes;
      }
      bus_.Add(0x02040000u | s | 3, {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]});
    }
  }
};

TEST_F(LegacyMotorSelfTest, ModeAndLeadsLinesForANegativeOutput) {
  // Version 20.0 does not bring the update notice; the next test's 0x1300, which is 19.0, does.
  Record(2, kKey, 0x1400, "Ferrik B");
  // Output -400 (11 bits), enabled; battery raw 160 (12.0 V).
  AddFrames({{0x01C0, {0, 0, 0, 0x06, 0x70, 0x00, 0x00, 0x01}}, {0x14C0, {160, 0, 0, 0, 0, 0, 0, 0}}});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  // The output's 11 bits are 0x670 = 1648, and 1648 - 2048 = -400, or -39.10 percent. Of 12.00 V
  // that is 4.69 V, shown on M- because the output is negative, with M+ at 0.
  const char* lines[] = {"Device enabled", "Motor Type: Brushed", "Mode:0:PercentOutput | Output:-39.10% [-4.69 V]",
                         "Motor Leads: M+:0 V  M-: 4.69V", "Coast during neutral", "VCompEn:F CurrLimited:F",
                         "PID0 (primary)", "  Feedback: Quad/MagEnc(rel)", "  Slot Select: 0",
                         "I-Supply: 0.00A    |    Bus: 12.00V    |    Temp: 0C", "FRC Locked:0",
                         "\"Blink / Clear Faults\" clears sticky faults."};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  EXPECT_EQ(text.find("Some frames are missing"), std::string::npos);
  EXPECT_EQ(text.find("FIRMWARE MUST BE UPDATED!"), std::string::npos);
}

TEST_F(LegacyMotorSelfTest, TruncatedOutputBrakeOnInvertedAndMissingBatteryFrame) {
  Record(2, kKey, 0x1300, "Ferrik B");
  // Output 0, brake and inverted; frame 3 is not sent.
  bus_.Add(0x020401C3, {0, 0, 0, 0, 0, 0xC0, 0, 0});
  std::string text;
  Report(text);
  EXPECT_TRUE(Has(text, "Some frames are missing, make sure latest firmware is flashed.")) << text;
  EXPECT_TRUE(Has(text, "FIRMWARE MUST BE UPDATED!"));
  // Without the battery frame there are no volts to work out, so the line ends after the
  // percentage.
  EXPECT_TRUE(Has(text, "Mode:0:PercentOutput | Output:0.00%")) << text;
  EXPECT_EQ(text.find("Motor Leads"), std::string::npos);  // no direction line without frame 3
  EXPECT_TRUE(Has(text, "Brake during neutral"));

  // The bus keeps its frames between reports, so the old set is cleared before a new one is added.
  bus_.frames.clear();
  AddFrames({{0x01C0, {0, 0, 0, 0x00, 0x00, 0xC0, 0, 0}}, {0x14C0, {160, 3, 0, 0, 0, 0, 0, 0}}});
  Report(text);
  // With the battery frame present the leads line returns, and an output of zero gives 0 V on both
  // leads. Byte 1 of that frame is 3, which prints as a bare type number, whereas 0 has a name.
  EXPECT_TRUE(Has(text, "Motor Leads (Inverted): M+: 0 V    M-: 0 V")) << text;
  EXPECT_TRUE(Has(text, "  Feedback: Type:3")) << text;

  bus_.frames.clear();
  // Output -512: 50.05 comes out as 50.04.
  AddFrames({{0x01C0, {0, 0, 0, 0x06, 0x00, 0x00, 0, 0}}, {0x14C0, {160, 0, 0, 0, 0, 0, 0, 0}}});
  Report(text);
  // Searched as a fragment, because the output voltage may follow on the same line. The bits 0x600
  // are 1536, and 1536 - 2048 = -512.
  EXPECT_NE(text.find("Output:-50.04%"), std::string::npos) << text;
}

TEST_F(LegacyMotorSelfTest, PackedPidTermsScrambledFrameAndFaults) {
  Record(2, kKey, 0x1400, "Ferrik B");
  // Packed PID errors as the device sends its loop's terms: error 5 and the integral
  // accumulator 2 with their times-8 flags (byte 3 bits 5 and 6), the derivative 3 without its
  // own (bit 7).
  const std::vector<uint8_t> pid = {0x00, 0x00, 0x05, 0x60, 0x00, 0x02, 0x00, 0x18};
  // Frame 1 with position 1000 and velocity -16, sent scrambled in mode 1; sticky under-voltage.
  std::vector<uint8_t> f1 = {0x00, 0x03, 0xE8, 0xFF, 0xF0, 0x00, 0x10, 0x01};
  // Byte 7 holds the mode and is not touched by scrambling, so the receiver can still read that
  // mode 1 applies. Position and velocity lie within the six scrambled bytes, so their line comes
  // out right only if descrambling works.
  ScrambleFixed(f1.data(), scramble_keys::kMotorController);
  // Frame 0: forward limit fault now.
  AddFrames({{0x01C0, {0x04, 0, 0, 0, 0, 0, 0, 0}},
             {0x1440, f1},
             {0x14C0, {160, 0, 0, 0, 0, 0, 0, 0}},
             {0x16C0, {0, 0, 0, 0, 0, 0, 0, 0x10}},
             {0x1700, pid}});
  std::string text;
  Report(text);
  // The flags multiply by eight: error 5 * 8 = 40 and accumulator 2 * 8 = 16, while the derivative
  // stays 3. In the fault rows the first column is now and the second sticky, so the limit switch
  // reads 1, 0 and the under-voltage 0, 1.
  const char* lines[] = {
      "  Pos: 1000u   |   Vel: -16u/100ms",
      "  Err: 40 u   |   iacc: 16 u-ms   |   derr: 3 u/ms",
      "                (Fault)         (Now)   (Sticky) ",
      "         Fwd Limit Switch:        1        0",
      "               Under Vbat:        0        1",
      "  Supply voltage is less than 6.5V.  Check battery and cable/power path.  ",
  };
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

TEST_F(LegacyMotorSelfTest, TypeOneShowsOnlyTheBusVoltage) {
  Record(1, 0x0104FC03, 0x1400, "Gandel B");
  const uint32_t suffixes[] = {0x01C0, 0x1440, 0x14C0};
  // The same bytes go into all three frames; in 0x14C0 the 160 is the battery, 160 * 0.05 + 4 =
  // 12.00 V.
  for (uint32_t s : suffixes) bus_.Add(0x01040000u | s | 3, {160, 0, 0, 0, 0, 0, 0, 0});
  std::string text;
  Report(text);
  EXPECT_TRUE(Has(text, "Bus: 12.00V")) << text;
  EXPECT_EQ(text.find("I-Supply"), std::string::npos);
  EXPECT_EQ(text.find("Analog:"), std::string::npos);  // no sensor inputs
}

// --- IMUs -----------------------------------------------------------------------------------

TEST_F(LegacySelfTestReport, LegacyImuText) {
  // Version 1023 is one below 1024, the version in the next test, which does not get the update
  // notice.
  Record(21, 0x1504FC04, 1023, "Ostrel IMU");
  bus_.Add(0x15042004, {0x19, 0x00, 14, 0x02, 0x21, 0x01, 0, 42});   // 25 'C, ready, temperature state 1
  bus_.Add(0x15042044, {0, 0, 0x00, 0x64, 0, 0x0F, 0xE0, 0x00});     // heading -8192, field 100
  bus_.Add(0x15042204, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0});  // 28-bit yaw 16
  // Three signed words, high byte first: 1, 2 and 0xFFFF, which is -1.
  bus_.Add(0x15041CC4, {0, 1, 0, 2, 0xFF, 0xFF, 0, 0});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  // A turn is 8192 heading counts, so -8192 is -360 continuous and folds to 0 bounded. The yaw has
  // steps sixteen times finer: 16 of them make 360 / 8192 = 0.0439453. Field 100 at 0.15 per count
  // is 15.00uT.
  const char* lines[] = {"FIRMWARE MUST BE UPDATED!",
                         "Description:Ostrel is running normally.",
                         "Ostrel State:Ready",
                         "Last CAL mode:BootTareGyroAccel",
                         "Last CAL err:1",
                         "TempC:25",
                         "UpTime:42 seconds",
                         "noMotionBiasCount:2",
                         "tempCompensationCount:1",
                         "Temperature Calibration exists, Yaw will be temperature compensated.",
                         "Yaw:0.0439453 '",
                         "Compass (continuous): -360.000 '",
                         "Compass (bounded):   0.000 '",
                         "Mag: (   1.00,    2.00,    -1.00) units",
                         "Mag Strength:  15.00uT",
                         "FRC Locked:0"};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

TEST_F(LegacySelfTestReport, CurrentImuFaultTableAndMissingConfiguration) {
  Record(21, 0x1504FC04, 1024, "Ostrel 2");
  bus_.Add(0x15042004, {0x19, 0x00, 14, 0x06, 0, 0, 0, 0});
  bus_.Add(0x15042444, {0x01, 0, 0, 0, 0x01, 0, 0, 0});  // now: mag fault, hardware fault
  bus_.Add(0x15042484, {0x00, 0, 0, 0, 0x01, 0, 0, 0});  // sticky: hardware fault
  // 0x4000 is 16384, printed both raw and as 1.00 g. The 0x04 in the last byte is the lock flag.
  bus_.Add(0x15041D44, {0x40, 0x00, 0, 0, 0, 0, 0, 0x04});
  // A zero length stands for a configuration that was not read, and the mount angles are then left
  // out rather than printed as zeros.
  record_.configBlock->length = 0;
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  EXPECT_EQ(text.find("FIRMWARE MUST BE UPDATED!"), std::string::npos);
  const char* lines[] = {"Mount Oriented Values:", "Non-Mount Oriented Values:", "  Accel: (16384, 0, 0) units",
                         "  Accel: (   1.00,    0.00,    0.00) g", "        (Fault)         (Now)   (Sticky) ",
                         "\t  Hardware Fault :       1        1", "        Mag Fault :       1        0",
                         "FRC Locked:1"};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  EXPECT_EQ(text.find("Mount Orientation Angles"), std::string::npos);  // no stored block

  // Index 2 is the sticky frame because of the order of the Add calls above. The current faults
  // remain on the bus, so this shows that they alone do not bring up the table.
  bus_.frames.erase(bus_.frames.begin() + 2);  // nothing sticky: no table
  Report(text);
  EXPECT_EQ(text.find("(Fault)"), std::string::npos);
}

// --- I/O device, encoder, LED controller ------------------------------------------------------

TEST_F(LegacySelfTestReport, IoDeviceWithoutStatusTwoWritesWhatItHasThenTheHelp) {
  Record(3, 0x0304FC01, 0x0500);
  // The first ten bits, 0xFF and the top of 0xC0, are 1023, or 100 percent. Byte 5 is the battery,
  // and its 160 means 20.00 V here, not the 12.00 V it gives for a motor controller.
  bus_.Add(0x03041401, {0xFF, 0xC0, 0x00, 0x03, 0, 160, 0, 0});  // A raw 1023, polarity and enable
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::NormalModeMsgNotPresent);
  EXPECT_TRUE(Has(text, "Battery(V):  20.00")) << text;
  EXPECT_TRUE(Has(text, "A(%):100.0  |  B(%):0.0  |  C(%):0.0")) << text;
  EXPECT_TRUE(Has(text, "ZeroQuadOnIdxEn:1"));
  EXPECT_NE(text.find("Device 3 : Didn't receive any status frames."), std::string::npos);
}

TEST_F(LegacySelfTestReport, IoDevicePwmInput) {
  Record(3, 0x0304FC01, 0x0500);
  bus_.Add(0x03041401, {0, 0, 0, 0, 0, 0, 0, 0});
  bus_.Add(0x03041441, {0, 0, 0, 0, 0, 0x04, 0x01, 0x08});  // pins SPI_CLK and QuadIdx, locked
  // Each PWM input has a frame of its own, and an input whose frame did not arrive gets no
  // section, as the missing input 0 shows.
  bus_.Add(0x03041501, {0, 0, 10, 0, 0, 0x20, 0, 0});       // input 2: period raw 1
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  const char* lines[] = {"Pin SPI_CLK_PWM0:1", "Pin QuadIdx:1", "Pin LIMF:0", "PWM Input 2", "  Period: 0.3 us",
                         "  PosEncodedPulse Pos: 10u   |   Vel: 0u/100ms", "FRC Locked:1"};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  EXPECT_EQ(text.find("PWM Input 0"), std::string::npos);
}

TEST_F(LegacySelfTestReport, EncoderDefaultsWithoutUnitFrames) {
  Record(5, 0x0504FC02, 5120);
  // Position 2 counts; signed absolute raw 4095; magnet ideal; robot enabled; no faults.
  bus_.Add(0x05041402, {0, 0, 0, 0x40, 0, 0x02, 0xFF, 0xF0});
  // The battery byte gives 120 * 0.05 + 4 = 10.00 V.
  bus_.Add(0x05041442, {120, 0xD0, 0x80, 0, 0, 0, 0, 0});
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  // A turn is 4096 counts: position 2 is 2 * 360 / 4096 = 0.176 degrees, and the signed raw 4095
  // is -1, or -0.088 degrees. Degrees are the fallback because neither unit frame was sent.
  // Version 5120 is 20.0, just under the 20.1 that the magnet line asks for.
  const char* lines[] = {"Snapshot missing some frames from Rotalis",
                         "Defaulting to units of Degrees and Velocity Scalar of Seconds",
                         "Integrated Sensor:0.176 degrees",
                         "  Absolute Position (signed):-0.088 degrees",
                         ("  On power cycle, sensor position syncs to the \"Absolute Position\", currently: -0.088 "
                          "degrees."),
                         "  Magnet Field Strength: Ideal",
                         "Battery:10.00 V",
                         "Robot is enabled:1",
                         "        (Fault)         (Now)   (Sticky) ",
                         "  Magnet Too Weak : Firmware < 20.1.0.0, too old for feature"};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

TEST_F(LegacySelfTestReport, EncoderUnitKeyOfEightBytesIsTakenWhole) {
  Record(5, 0x0504FC02, 5121);
  // 0x20 in byte 3 is one count, half of the 0x40 that meant two counts above.
  bus_.Add(0x05041402, {0, 0, 0, 0x20, 0, 0, 0, 0});
  bus_.Add(0x05041442, {0, 0, 0, 0, 0, 0, 0, 0});
  // The unit name fills the frame and leaves no room for a terminating zero, so it has to be taken
  // by length; reading it as a C string would run past the data.
  bus_.Add(0x05042482, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
  bus_.Add(0x050424C2, {0x40, 0, 0, 0, 0, 0, 0, 0});  // coefficient 2^27: one unit per count
  std::string text;
  Report(text);
  EXPECT_TRUE(Has(text, "Integrated Sensor:1.000 ABCDEFGH")) << text;
  EXPECT_EQ(text.find("Snapshot missing"), std::string::npos);
  EXPECT_EQ(text.find("(Fault)"), std::string::npos);  // 20.1 prints nothing there
}

TEST_F(LegacySelfTestReport, LedControllerText) {
  Record(22, 0x1604FC01, 5120);
  // The battery word comes low byte first in millivolts: 0xE0, 0x2E is 0x2EE0 = 12000, or 12.00 V.
  bus_.Add(0x16041401, {0xE0, 0x2E, 50, 30, 156, 0, 0, 0});  // 12.0 V, 3.20 A, 30 'C, 4.99 V
  bus_.Add(0x160414C1, {0, 0, 0, 0, 0, 0, 0x20, 0x80});        // capacity 1, output on, locked
  bus_.Add(0x16041501, {0, 0, 0, 0, 0, 4, 0, 0});
  // Four 16-bit colours, low byte first, with red in the low five bits, green in the middle six
  // and blue in the top five: 0x001F, 0x07E0 and 0xF800. Full values are widened to 255. The
  // fourth word is zero, so LED3 is listed as dark, and there is no LED4 without a further frame.
  bus_.Add(0x16041541, {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8, 0, 0});  // red 31, green 63, blue 31
  bus_.Add(0x16041C01, {0x60, 5, 0x14, 0, 0, 0, 0, 0});              // rainbow at 5 for 10
  bus_.Add(0x16041C41, {0x69, 0, 0, 0, 0, 0, 0, 0});                 // unknown kind
  std::string text;
  EXPECT_EQ(Report(text), StatusCode::OK);
  const char* lines[] = {"Battery:12.00 V", "Output Current:3.20 A", "5V Line Voltage:4.99 V",
                         "Device Temperature:30 'C", "VBat output is on", "Maximum LED Capacity: 1",
                         "  Gnd +----------------------+ CAN H",
                         "Animation slot 0 running Rainbow at offset        5 for 10 Pixels",
                         "  LED0  255      0      0    ", "  LED1    0    255      0    ",
                         "  LED2    0      0    255    ", "  LED3    0      0      0    ", "FRC Locked:1",
                         "Robot is enabled:0", "        (Fault)         (Now)   (Sticky) ",
                         "Firmware < 20.1.0.0, too old for feature",
                         "Maximum number of simultaneous animations: 4"};
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  // The frame with the unknown kind did arrive for slot 1, yet it adds no line to the report.
  EXPECT_EQ(text.find("Animation slot 1"), std::string::npos);
  EXPECT_EQ(text.find("  LED4"), std::string::npos);
}

// --- the "selftest" action --------------------------------------------------------------------

TEST_F(LegacySelfTestReport, SelfTestActionThroughTheRequestHandler) {
  KyvoDeviceInterface backEnd;
  // The record belongs to the back end. No discovery runs here, so the test fills in by hand the
  // fields that the request is matched on and the report needs.
  DeviceRecord* record = backEnd.FindOrCreateDeviceRecord("can0", 0x0904FC01, 0);
  ASSERT_NE(record, nullptr);
  record->deviceType = 9;
  record->firmwareMajor = 1;
  CopyText(record->descriptor.modelName, "VAD");
  CopyText(record->descriptor.displayName, "VAD 1");
  CopyText(record->descriptor.busName, "can0");
  bus_.Add(0x09041401, {0, 0, 0, 0, 0, 0x04, 0, 0});
  bus_.Add(0x09041441, {0, 0, 0, 0, 0, 0, 0, 0});

  // Copied after the record is filled in, because the request's model, bus and number are looked
  // up in the server's list.
  DeviceDescriptor listed = record->descriptor;
  DeviceDescriptor paged = listed;
  paged.key = 0x0904FC02;
  // Marks device 2 as one that offers the decorated self-test; the legacy action refuses it with
  // -144 instead of printing a report.
  paged.supportsDecoratedSelfTest = 1;
  JsonServer server(&backEnd);
  server.SetDeviceList({listed, paged}, 0.0);
  auto ask = [&](int id) {
    HttpRequestState state;
    std::stringstream body;
    bool send = false;
    const std::string request = "GET /?action=selftest&model=VAD&canbus=can0&id=" + std::to_string(id) +
                                " HTTP/1.1\r\n\r\n";
    server.HandleRequest(request.data(), static_cast<uint32_t>(request.size()), body, send, state);
    // Parsed without exceptions, so a malformed reply becomes a discarded value and fails the
    // object check below instead of throwing out of the test.
    return nlohmann::json::parse(body.str(), nullptr, false);
  };
  const nlohmann::json reply = ask(1);
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  const std::string text = reply["SelfTest"];
  EXPECT_TRUE(Has(text, "VAD is enabled.")) << text;
  // The closing line is 26 characters long with its line break, so nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - 26), "Press \"Refresh\" to close.\n");

  const int opens = bus_.opens;
  const nlohmann::json refused = ask(2);
  EXPECT_EQ(refused["GeneralReturn"]["Error"], -144);
  EXPECT_FALSE(refused.contains("SelfTest"));
  EXPECT_EQ(bus_.opens, opens);  // never contacted
  backEnd.Stop();
}

TEST_F(LegacySelfTestReport, RunSelfTestOfAnUnknownDevice) {
  KyvoDeviceInterface backEnd;
  DeviceDescriptor gone;
  gone.key = 0x0904FC09;
  CopyText(gone.busName, "can0");
  // A marker text: a refused call has to leave the caller's string as it was, not empty it.
  std::string report = "untouched";
  EXPECT_EQ(backEnd.RunSelfTest(gone, report), StatusCode::InvalidDeviceSpec);
  EXPECT_EQ(report, "untouched");
  std::vector<_ConfigAllElement> elements;
  // The element form of the self-test looks the device up as well and refuses an unknown one with
  // the same code.
  EXPECT_EQ(backEnd.GetSelfTestElements(gone, elements), StatusCode::InvalidDeviceSpec);
  backEnd.Stop();
}

}  // namespace
}  // namespace kyvo::test::legacy_selftest_test
