// The legacy motor controller's status frames: their schedule through the exported table,
// and their payloads built on a selected device.
#include <array>
#include <climits>
#include <map>
#include <memory>

#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
using simdevices::ferrikb::OutputWords;
using simdevices::ferrikb::StatusFrames;
using simdevices::ferrikb::TimedMeasurements;
using Bytes = std::array<uint8_t, 8>;

constexpr uint32_t kEntry0 = 0x020401C0;
constexpr uint32_t kEntry1 = 0x02041440;
constexpr uint32_t kStartup = 0x02041500;

// A zeroed device block of its own, selected, for the encoders that need no booted device.
struct SimDeviceStateHolder {
  std::unique_ptr<simdevices::ferrikb::SimDeviceState> owned = std::make_unique<simdevices::ferrikb::SimDeviceState>();
  simdevices::ferrikb::SimDeviceState& state = *owned;
  SimDeviceStateHolder() { fw::SelectInstance(&state); }
};

// The status entry an id belongs to, or -1.
int EntryOf(uint32_t arbId) {
  for (size_t i = 0; i < simdevices::ferrikb::kStatusEntries; ++i) {
    if ((arbId & ~0x3Fu) == fw::StatusBaseId(i)) return static_cast<int>(i);
  }
  return -1;
}

class StatusFramesTest : public FerrikBPluginTest {
 protected:
  void TearDown() override { fw::SetStatusFrameFormat(0xFF); }

  // Runs `passes` updates of 1 ms and records, per status entry, the passes that sent it.
  std::map<int, std::vector<int>> RunAndRecord(void* h, int passes) {
    std::map<int, std::vector<int>> sentAt;
    for (int pass = 1; pass <= passes; ++pass) {
      sent.clear();
      api.Update(h, 1);
      for (const SentFrame& f : sent) {
        const int entry = EntryOf(f.arbId);
        if (entry >= 0) sentAt[entry].push_back(pass);
      }
    }
    return sentAt;
  }

  static Bytes Payload(size_t entry, uint8_t* length = nullptr) {
    Bytes out{};
    const uint8_t n = fw::BuildStatusPayload(entry, out.data());
    if (length != nullptr) *length = n;
    return out;
  }
};

TEST_F(StatusFramesTest, EntriesLeaveAtTheirPeriodsLowestIndexFirst) {
  void* h = Started(5);
  const auto sentAt = RunAndRecord(h, 300);
  // Entry 0 (10 ms) falls due on the 11th counting step and leaves on the next pass; entry 1
  // (20 ms) falls due with entry 0 and waits one pass behind it.
  ASSERT_FALSE(sentAt.at(0).empty());
  EXPECT_EQ(sentAt.at(0).front(), 12);
  for (size_t i = 1; i < sentAt.at(0).size(); ++i) EXPECT_EQ(sentAt.at(0)[i] - sentAt.at(0)[i - 1], 10);
  ASSERT_GE(sentAt.at(1).size(), 2u);
  EXPECT_EQ(sentAt.at(1).front(), 23);
  for (size_t i = 1; i < sentAt.at(1).size(); ++i) EXPECT_EQ(sentAt.at(1)[i] - sentAt.at(1)[i - 1], 20);
  // The 160 ms entries fall due together on step 161 with entries 0 and 1, and go out one
  // per pass in index order.
  const std::vector<std::pair<int, int>> firsts = {{2, 164}, {3, 165}, {6, 166}, {10, 167}, {11, 168}, {13, 169}};
  for (const auto& [entry, pass] : firsts) {
    ASSERT_TRUE(sentAt.count(entry)) << entry;
    EXPECT_EQ(sentAt.at(entry).front(), pass) << entry;
  }
  ASSERT_TRUE(sentAt.count(12));
  // Entry 9 falls due with them but has nothing to send; its pass is spent all the same.
  EXPECT_EQ(sentAt.at(12).front(), 254);
  for (int entry : {4, 5, 7, 8, 14, 15}) EXPECT_FALSE(sentAt.count(entry)) << "period 0: entry " << entry;
  EXPECT_FALSE(sentAt.count(9)) << "no attached IMU, no link status";
}

TEST_F(StatusFramesTest, FramesCarryTheDeviceNumberAndTheirLengths) {
  void* h = Started(33);
  RunAndRecord(h, 11);
  sent.clear();
  api.Update(h, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arbId, kEntry0 | 33);
  EXPECT_EQ(sent[0].data.size(), 8u);
  uint8_t length = 0;
  Select(h);
  Payload(13, &length);
  EXPECT_EQ(length, 4) << "version words";
  Payload(9, &length);
  EXPECT_EQ(length, 0) << "a builder result of 0 sends nothing";
}

TEST_F(StatusFramesTest, ALongStepWrapsTheCounterInsteadOfMakingTheEntryDue) {
  void* h = Started(1);
  SimDeviceState& s = Select(h);
  fw::CountStatusPeriods(300);
  EXPECT_EQ(s.status.statusPeriod[2].period, 160);
  EXPECT_EQ(s.status.statusPeriod[2].counter, 44) << "300 kept in 8 bits";
  EXPECT_EQ(s.status.statusDueMask & (1u << 2), 0u);
  EXPECT_EQ(s.status.statusPeriod[0].counter, 44);
  EXPECT_EQ(s.status.statusDueMask, 0) << "nothing due after one long step";
  EXPECT_EQ(s.status.statusPeriod[4].counter, 0) << "period 0 does not count";
  fw::CountStatusPeriods(0x7FFF);
  EXPECT_EQ(s.status.statusPeriod[2].counter, 255) << "a saturated sum stores as 255";
}

TEST_F(StatusFramesTest, ADueEntryWaitsWhileTheTransmitRingIsFull) {
  void* h = Started(2);
  SimDeviceState& s = Select(h);
  const uint8_t filler[1] = {0};
  while (!s.tx.TxFull()) s.tx.Queue(0x100, filler, 1);
  s.status.statusDueMask = (1u << 3) | (1u << 1);
  fw::SendDueStatusFrame();
  EXPECT_EQ(s.status.statusDueMask, (1u << 3) | (1u << 1));
  s.tx.Pop();
  fw::SendDueStatusFrame();
  EXPECT_EQ(s.status.statusDueMask, 1u << 3) << "the lowest due entry went";
  // A builder that returns 0 clears the due bit without queueing.
  s.status.statusDueMask = 1u << 9;
  const uint16_t queued = s.tx.Count();
  s.tx.Pop();
  fw::SendDueStatusFrame();
  EXPECT_EQ(s.status.statusDueMask, 0);
  EXPECT_EQ(s.tx.Count(), queued - 1);
}

TEST_F(StatusFramesTest, AResetRestoresTheDefaultsAndCountsTheSetup) {
  void* h = Started(4);
  SimDeviceState& s = Select(h);
  s.status.statusPeriod[4] = {17, 75};
  s.status.statusDueMask = 0x00FF;
  s.status.statusFlagsB = 0xFF;
  s.timed.supplyCurrentSum = 99;
  s.faults.stickyFaults = 0x0004;
  const uint32_t before = fw::SetupCount();
  fw::SetTxDeviceNumber(0x47);
  EXPECT_EQ(s.txDeviceNumber, 0x07);
  EXPECT_EQ(fw::SetupCount(), before + 1);
  for (size_t i = 0; i < simdevices::ferrikb::kStatusEntries; ++i) {
    EXPECT_EQ(s.status.statusPeriod[i].period, fw::StatusDefaultPeriod(i));
    EXPECT_EQ(s.status.statusPeriod[i].counter, 0);
  }
  EXPECT_EQ(s.status.statusFrameCount, 16);
  EXPECT_EQ(s.status.statusDueMask, 0);
  EXPECT_EQ(s.status.statusFlagsB, 0) << "the start-up frame is pending again";
  EXPECT_EQ(s.status.versionWord, 0x1600);
  EXPECT_EQ(s.timed.supplyCurrentSum, 0);
  EXPECT_EQ(s.ages.controlAge, 255);
  EXPECT_EQ(s.faults.stickyFaults, 0x0004) << "the fault record is left alone";
}

TEST_F(StatusFramesTest, StartupFramesCountTheSetupsOfAllDevices) {
  // The setup count the start-up frame of device `id` carried in `sent`, or -1.
  const auto startupCount = [](uint32_t id) {
    for (const SentFrame& f : sent) {
      if (f.arbId != (kStartup | id)) continue;
      EXPECT_EQ(f.data.size(), 8u);
      EXPECT_EQ(std::vector<uint8_t>(f.data.begin() + 2, f.data.end()), (std::vector<uint8_t>{0, 0, 0x16, 0x00, 0, 0}))
          << "reset cause, version word low byte first";
      return static_cast<int>(f.data[0] << 8 | f.data[1]);
    }
    return -1;
  };
  void* a = Started(10);
  api.Update(a, 1);
  api.Update(a, 1);
  const int countA = startupCount(10);
  ASSERT_GE(countA, 0);
  ASSERT_LT(countA, 0x80) << "7 bits, calibration flag clear";

  // A host start sets the CAN state up twice: at boot and at start.
  void* b = Started(11);
  sent.clear();
  api.Update(b, 1);
  api.Update(b, 1);
  EXPECT_EQ(startupCount(11), (countA + 2) & 0x7F);

  // One more set-up of the first device counts one more.
  Select(a);
  fw::SetTxDeviceNumber(10);
  sent.clear();
  api.Update(a, 1);
  EXPECT_EQ(startupCount(10), -1) << "queued in the millisecond step, sent on the next pass";
  EXPECT_NE(State(a).status.statusFlagsB & StatusFrames::kStartupSent, 0);
  api.Update(a, 1);
  EXPECT_EQ(startupCount(10), (countA + 3) & 0x7F);

  // Two devices set up in turn before either has stepped: each frame carries its own setup.
  Select(a);
  fw::SetTxDeviceNumber(10);
  Select(b);
  fw::SetTxDeviceNumber(11);
  sent.clear();
  for (int pass = 0; pass < 2; ++pass) {
    api.Update(a, 1);
    api.Update(b, 1);
  }
  EXPECT_EQ(startupCount(10), (countA + 4) & 0x7F);
  EXPECT_EQ(startupCount(11), (countA + 5) & 0x7F);

  // Two devices created together: the first one's frame is not the second one's count.
  void* c = Started(12);
  void* d = Started(13);
  sent.clear();
  for (int pass = 0; pass < 2; ++pass) {
    api.Update(c, 1);
    api.Update(d, 1);
  }
  EXPECT_EQ(startupCount(12), (countA + 7) & 0x7F);
  EXPECT_EQ(startupCount(13), (countA + 9) & 0x7F);
}

TEST(LegacyStatusEncodings, Position24ScalesWhatDoesNotFitInto24Bits) {
  struct Case {
    int32_t position;
    uint32_t wire;
    bool scaled;
  };
  const Case cases[] = {
      {0x7FFFFF, 0x7FFFFF, false},     {-0x800000, 0x800000, false},   {-9, 0xFFFFF7, false},
      {0x800000, 0x100000, true},      {0x1000000, 0x200000, true},    {-0x800001, 0xF00000, true},
      {INT32_MAX, 0x7FFFFF, true},     {INT32_MIN, 0x800000, true},    {-0x800009, 0xEFFFFF, true},
  };
  SimDeviceStateHolder holder;
  for (const Case& c : cases) {
    uint8_t out[3] = {};
    EXPECT_EQ(fw::Position24(c.position, out), c.scaled) << c.position;
    EXPECT_EQ(static_cast<uint32_t>(out[0] << 16 | out[1] << 8 | out[2]), c.wire) << c.position;
    EXPECT_EQ((holder.state.status.statusFlagsB & StatusFrames::kPositionScaled) != 0, c.scaled);
  }
}

TEST(LegacyStatusEncodings, Velocity16SendsTheLowSixteenBitsOfTheScaledValue) {
  struct Case {
    int32_t velocity;
    bool divideAlways;  // configFlags bit 14
    uint16_t wire;
    bool scaled;
  };
  const Case cases[] = {
      {0x7FFF, false, 0x7FFF, false}, {-0x8000, false, 0x8000, false}, {40000, false, 5000, true},
      {0x8000, false, 0x1000, true},  {-0x8001, false, 0xF000, true},  {-40007, false, 0xEC78, true},
      {80, true, 10, true},           {-9, true, 0xFFFF, true},
      // Beyond the scaled range the sign changes on the wire: the device's own behaviour.
      {0x40000, false, 0x8000, true},
  };
  SimDeviceStateHolder holder;
  for (const Case& c : cases) {
    holder.state.sensorSelect.configFlags = c.divideAlways ? 1u << 14 : 0u;
    uint8_t out[2] = {};
    EXPECT_EQ(fw::Velocity16(c.velocity, out), c.scaled) << c.velocity;
    EXPECT_EQ(static_cast<uint16_t>(out[0] << 8 | out[1]), c.wire) << c.velocity;
    EXPECT_EQ((holder.state.status.statusFlagsB & StatusFrames::kVelocityScaled) != 0, c.scaled);
  }
}

TEST(LegacyStatusEncodings, LoopTermsInBothLayouts) {
  struct Case {
    uint8_t format;
    std::array<int32_t, 3> terms;
    Bytes wire;
    bool cScaled;
  };
  const Case cases[] = {
      {0xFF, {0x123456, -2, 0xFFF}, {0x12, 0x34, 0x56, 0x1F, 0xFF, 0xFE, 0x7F, 0xFC}, false},
      {0xFF, {0x200000, -0x100001, 0x1000}, {0x04, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x10, 0x04}, true},
      {0xFF, {INT32_MAX, 0, -1}, {0x1F, 0xFF, 0xFF, 0x20, 0x00, 0x00, 0xFF, 0xFC}, false},
      {0x00, {0, 0, -0x1001}, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xF0, 0x04}, true},
      {1, {-1, INT32_MAX, -40000}, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x80, 0x00}, false},
      {1, {0x800000, -0x800001, 0x7FFF}, {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x7F, 0xFF}, false},
  };
  SimDeviceStateHolder holder;
  for (const Case& c : cases) {
    Bytes out{};
    fw::EncodeLoopTerms(c.format, c.terms.data(), out.data());
    EXPECT_EQ(out, c.wire) << c.terms[0] << " " << c.terms[1] << " " << c.terms[2];
    if (c.format != 1) {
      EXPECT_EQ((holder.state.status.statusFlagsB & StatusFrames::kPositionScaled) != 0, c.cScaled);
    }
  }
}

TEST_F(StatusFramesTest, GoldenPayloads) {
  void* h = Started(3);
  SimDeviceState& s = Select(h);
  fw::ClearStickyFaults();

  // Entry 0: faults, applied output (11 bits), limit pins, brake, flags, enabled.
  s.faults.faultFlags = (1u << 4) | (1u << 2) | (1u << 1) | (1u << 6) | (1u << 10) | (1u << 12);
  s.output.appliedOutput = -5;
  s.output.outputFlags = OutputWords::kBrakeMode;
  s.output.driveRegion = 1;
  s.inputPins = simdevices::ferrikb::kPinForwardLimit;
  s.sensorSelect.configFlags = (1u << 7) | (1u << 6);
  s.status.statusFlagsB = StatusFrames::kVoltageCompensation;
  s.timed.enableToken = TimedMeasurements::kEnabledMarker;
  EXPECT_EQ(Payload(0), (Bytes{0x8A, 0x00, 0x00, 0xAF, 0xFB, 0xC0, 0x30, 0x01}));
  s.output.driveRegion = 0;
  EXPECT_EQ(Payload(0), (Bytes{0x8A, 0x00, 0x00, 0xA8, 0x00, 0xC0, 0x30, 0x01})) << "inside the deadband";

  // Entry 1: supply current and sticky faults.
  s.faults.stickyFaults = (1u << 6) | (1u << 2) | (1u << 13) | (1u << 9) | (1u << 7);
  s.timed.supplyCurrent8 = 0x1FF;
  EXPECT_EQ(Payload(1), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xF1, 0xC4}));

  // Entry 2: quadrature position beyond 24 bits.
  s.sensorSelect.configFlags = 1u << 5;
  s.quad.quadPosition = 0x1000000;
  EXPECT_EQ(Payload(2), (Bytes{0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x04}));
  EXPECT_NE(s.status.statusFlagsB & StatusFrames::kPositionScaled, 0);
  s.quad.quadPosition = 0x7FFFFF;
  EXPECT_EQ(Payload(2), (Bytes{0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x04}));
  EXPECT_EQ(s.status.statusFlagsB & StatusFrames::kPositionScaled, 0);

  // Entry 3: bus voltage byte, feedback select, analog position, temperature.
  s.sensorSelect.configFlags = 0x0C;
  s.sensorSelect.selection = 0x5A;
  s.timed.busVoltageByte = 160;
  s.analog.analogPosition = 1023;
  s.adc.adcTemperature.fill(300);
  EXPECT_EQ(Payload(3), (Bytes{0xA0, 0x3A, 0x00, 0x03, 0xFF, 0x00, 0x00, 0x17}));
  s.timed.busVoltageByte = 300;
  EXPECT_EQ(Payload(3)[0], 255) << "at most 255";

  // Entry 4: raw 10-bit words.
  s.timed.supplyCurrentSum = 0xABCD;
  s.adc.adcSupplyCurrent.fill(0x3A5);
  s.adc.adcTemperature.fill(0x1C3);
  s.timed.busVoltageRaw = 411;
  EXPECT_EQ(Payload(4), (Bytes{0x02, 0xAF, 0xE9, 0xC3, 0x51, 0x9B, 0x03, 0xE8}));

  // Entry 5: parameter store and frame counters.
  s.paramStore.paramWriteCount = 0x13;
  s.paramStore.paramPageWrites = 0x0D;
  s.paramStore.paramDirty = 1;
  s.status.statusFlagsB = StatusFrames::kParamReplyLost;
  s.zeroIdFrameCount = 7;
  EXPECT_EQ(Payload(5), (Bytes{0xD3, 0x00, 0x40, 0x00, 0x00, 0x00, 0x07, 0x00}));

  // Entry 6: pulse-width position, period and velocity.
  s.pulseWidth.pwPosition = 0x123;
  s.pulseWidth.pwVelocity = 0x1234;
  EXPECT_EQ(Payload(6), (Bytes{0x00, 0x01, 0x23, 0x07, 0xA1, 0x22, 0x46, 0x80}));
  s.pulseWidth.pwVelocity = 40000;  // 5000 scaled
  EXPECT_EQ(Payload(6), (Bytes{0x00, 0x01, 0x23, 0x07, 0xA1, 0x22, 0x71, 0x08}));

  // Entry 10: auxiliary select nibble, sticky fault 1, layout flag.
  s.faults.stickyFaults = 1u << 1;
  EXPECT_EQ(Payload(10), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x10}));
  fw::SetStatusFrameFormat(1);
  EXPECT_EQ(Payload(10), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00}));

  // Entries 11 and 12 with idle loops: only the fixed bit of the default layout.
  fw::SetStatusFrameFormat(0xFF);
  EXPECT_EQ(Payload(11), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x04}));
  fw::SetStatusFrameFormat(1);
  EXPECT_EQ(Payload(12), (Bytes{}));

  // Entry 13: version word and build-record word, low bytes first.
  EXPECT_EQ(Payload(13), (Bytes{0x16, 0x00, 0x01, 0x07, 0, 0, 0, 0}));

  // Entry 14: nothing accumulated.
  EXPECT_EQ(Payload(14), (Bytes{}));
}

TEST_F(StatusFramesTest, TemperatureByteStartsAbove24Degrees) {
  void* h = Started(3);
  SimDeviceState& s = Select(h);
  const std::pair<uint16_t, uint8_t> cases[] = {{0, 0}, {155, 0}, {162, 1}, {300, 23}, {1023, 63}};
  for (const auto& [raw, byte] : cases) {
    s.adc.adcTemperature.fill(raw);
    EXPECT_EQ(Payload(3)[7], byte) << raw;
  }
}

TEST_F(StatusFramesTest, ProfileControlGivesItsEntriesPeriodsWhereTheyHaveNone) {
  void* h = Started(3);
  SimDeviceState& s = Select(h);
  s.status.statusPeriod[8].period = 20;
  fw::ApplyProfileStatusPeriods(false);
  EXPECT_EQ(s.status.statusPeriod[7].period, 50);
  EXPECT_EQ(s.status.statusPeriod[8].period, 20) << "a period set before stays";
  EXPECT_EQ(s.status.statusPeriod[15].period, 0);
  fw::ApplyProfileStatusPeriods(true);
  EXPECT_EQ(s.status.statusPeriod[15].period, 160);
}

}  // namespace
}  // namespace kyvo::test
