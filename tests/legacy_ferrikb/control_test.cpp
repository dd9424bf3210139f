// Control and the motor output stage of the legacy motor controller, driven through its
// exported table by raw frames: the enable rule, duty cycle and its status, the follower's
// leader ids, the limit switches, the ramp, the closed loop, the output shaping and
// compensation, the deadband and inversion of the bridge, and the current limiter.
#include <array>
#include <cstdint>
#include <cstring>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "legacy_device_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
namespace lf = legacy_frames;
namespace param_at = simdevices::ferrikb::param_at;
using simdevices::ferrikb::OutputWords;
using simdevices::ferrikb::TimedMeasurements;

class LegacyControlTest : public LegacyDeviceTest {
 protected:
  // The payload of the newest general status frame the device sent.
  std::vector<uint8_t> LastGeneralStatus() {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->arbId == (lf::kGeneralStatus | kN)) return it->data;
    }
    return {};
  }
};

TEST_F(LegacyControlTest, OutputNeedsAControlWordAndAnEnableFrameBothYoungerThan100Ms) {
  Send(lf::kNewerControl, lf::DutyWord(512));
  Passes(1);
  EXPECT_EQ(S().output.appliedOutput, 0) << "a control word without an enable frame drives nothing";

  Drive(lf::DutyWord(512));
  EXPECT_EQ(S().output.appliedOutput, 512);
  // Enable keeps coming every 40 ms, the control word does not.
  for (int ms = 1; ms < 100; ++ms) {
    if (ms % 40 == 0) Enable();
    Passes(1);
  }
  EXPECT_EQ(S().output.appliedOutput, 512) << "100 passes after the control word it still drives";
  Passes(1);
  EXPECT_EQ(S().output.appliedOutput, 0) << "the control word is 100 ms old";
  EXPECT_EQ(S().control.controlTimeoutCount, 1);

  // Control words keep coming every 10 ms, the enable frame does not.
  Drive(lf::DutyWord(-300));
  EXPECT_EQ(S().output.appliedOutput, -300);
  for (int ms = 1; ms <= 100; ++ms) {
    if (ms % 10 == 0) Send(lf::kNewerControl, lf::DutyWord(-300));
    Passes(1);
  }
  EXPECT_EQ(S().output.appliedOutput, 0) << "the enable frame is 100 ms old";
  EXPECT_NE(S().timed.enableToken, TimedMeasurements::kEnabledMarker);
}

// The frame ages are milliseconds: an update of several (a late simulation step taken in one
// piece) ages them by all of them, so a program that stops sending times out 100 ms after its last
// control word, as on time, not after 100 updates.
TEST_F(LegacyControlTest, AnUpdateOfSeveralMillisecondsAgesTheFramesByAllOfThem) {
  for (const uint16_t updateMs : {1, 21, 50, 150}) {
    SCOPED_TRACE(testing::Message() << "updates of " << updateMs << " ms");
    h = Started(kN);
    Drive(lf::DutyWord(512));
    ASSERT_EQ(S().output.appliedOutput, 512);
    int elapsed = 0;
    // An update decides the output at its start: the one that starts once the word is 100 ms old
    // drives nothing.
    while (elapsed + updateMs < 100) {
      api.Update(h, updateMs);
      elapsed += updateMs;
      EXPECT_EQ(S().output.appliedOutput, 512) << elapsed << " ms after the control word";
    }
    while (elapsed < 100 + updateMs) {
      api.Update(h, updateMs);
      elapsed += updateMs;
    }
    EXPECT_EQ(S().output.appliedOutput, 0) << elapsed << " ms after the control word";
    EXPECT_EQ(S().control.controlTimeoutCount, 1) << "one time-out";
  }
}

TEST_F(LegacyControlTest, AModeZeroDutyShowsInStatusEntryZeroAndThePhysicsValues) {
  Drive(lf::DutyWord(512));
  Passes(20);
  const std::vector<uint8_t> status = LastGeneralStatus();
  ASSERT_EQ(status.size(), 8u);
  EXPECT_EQ(lf::AppliedOutputOf(status.data()), 512);
  EXPECT_EQ(status[5] & 0x0F, 0) << "control mode 0";
  EXPECT_EQ(status[7] & 0x01, 1) << "enabled";
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), 512 / 1023.0);
  EXPECT_DOUBLE_EQ(Read(h, "MotorOutputLeadVoltage"), 12.0 * 512 / 1023.0);
}

TEST_F(LegacyControlTest, DutyPatternsAndTheAdditiveDemand) {
  struct Case {
    uint8_t byte1, byte2;
    bool aux;
    int32_t demand18;
    int16_t applied;
  };
  const Case cases[] = {
      {0x04, 0x00, false, 0, -1023},  // the -1024 pattern drives -1023
      {0x03, 0xFF, false, 0, 1023},   {0x00, 0x64, false, 0, 100},
      {0x03, 0xE8, true, 100, 1023},  // 1000 + 100, clamped before shaping
      {0x03, 0xE8, true, -100, 900},  {0x07, 0x9C, false, 0, -100},
  };
  for (const Case& c : cases) {
    lf::Data d = lf::DutyWord(0);
    d[1] = c.byte1;
    d[2] = c.byte2;
    if (c.aux) {
      lf::SetDemand18(d, c.demand18);
      lf::SetBit(d, 54);
    }
    Drive(d);
    EXPECT_EQ(S().output.appliedOutput, c.applied) << int{c.byte1} << " " << int{c.byte2} << " aux " << c.demand18;
  }
}

TEST_F(LegacyControlTest, AFollowerListensToItsLeadersGeneralStatus) {
  struct Case {
    std::array<uint8_t, 3> bytes;
    uint32_t leader;
  };
  const Case cases[] = {
      {{0x02, 0x04, 0x05}, 0x020401C5}, {{0x00, 0x00, 0x05}, 0x020401C5},
      {{0x01, 0x04, 0x05}, 0x010401C5}, {{0x03, 0x04, 0x05}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    lf::Data d = lf::ControlWord(5);
    std::copy(c.bytes.begin(), c.bytes.end(), d.begin());
    Drive(d);
    EXPECT_EQ(S().listenIds[0], c.leader) << int{c.bytes[0]} << " " << int{c.bytes[1]};
    std::vector<uint32_t> wanted;
    ASSERT_EQ(api.GetWantedArbIds(h, &wanted), 0);
    EXPECT_EQ(std::count(wanted.begin(), wanted.end(), c.leader), c.leader == 0xFFFFFFFF ? 0 : 1);
  }
}

TEST_F(LegacyControlTest, AFollowerDrivesItsLeadersOutputAndStopsWithoutControlWords) {
  lf::Data follow = lf::ControlWord(5);
  follow[2] = 9;
  Drive(follow);
  // The leader's general status: applied output -200 in byte 3 bits 2-0 and byte 4, invert bit 47.
  lf::Data leader{};
  leader[3] = static_cast<uint8_t>((static_cast<uint16_t>(-200) >> 8) & 0x07);
  leader[4] = static_cast<uint8_t>(static_cast<uint16_t>(-200));
  leader[5] = 0x80;
  api.DeviceFrameIn(0x020401C9, 8, leader.data(), kN);
  Passes(1);
  EXPECT_EQ(S().output.appliedOutput, -200);
  EXPECT_EQ(S().control.leaderInvert, -1);
  EXPECT_EQ(S().ages.followerAge, 1);
  // Leader frames keep coming, control words do not: disabled after 100 ms.
  for (int ms = 0; ms < 101; ++ms) {
    if (ms % 40 == 0) Enable();
    if (ms % 10 == 0) api.DeviceFrameIn(0x020401C9, 8, leader.data(), kN);
    Passes(1);
  }
  EXPECT_EQ(S().output.appliedOutput, 0);
  EXPECT_NE(S().timed.enableToken, TimedMeasurements::kEnabledMarker);
}

TEST_F(LegacyControlTest, ANormallyOpenForwardLimitStopsForwardRequestsOnly) {
  ASSERT_EQ(Set(h, "LimitFwd", 1.0), 0);  // closed: the pin reads 0
  Drive(lf::DutyWord(500));
  EXPECT_EQ(S().output.appliedOutput, 0);
  EXPECT_NE(S().faults.faultFlags & (1u << 3), 0u);
  EXPECT_EQ(S().output.outputRequest, 500) << "the request is kept, so the block lasts";
  Drive(lf::DutyWord(-500));
  EXPECT_EQ(S().output.appliedOutput, -500);
  EXPECT_EQ(S().faults.faultFlags & (1u << 3), 0u);
  ASSERT_EQ(Set(h, "LimitFwd", 0.0), 0);
  Drive(lf::DutyWord(500));
  EXPECT_EQ(S().output.appliedOutput, 500);
  EXPECT_NE(S().faults.stickyFaults & (1u << 3), 0u) << "sticky";

  // A normally-closed reverse switch (limit kinds, high nibble 1) is active while open.
  WriteParam(422, 1, 1);
  Drive(lf::DutyWord(-500));
  EXPECT_EQ(S().output.appliedOutput, 0);
  EXPECT_NE(S().faults.faultFlags & (1u << 4), 0u);
}

TEST_F(LegacyControlTest, AMissingRemoteForwardLimitBlocksForwardUnlessTreatedAsOpen) {
  Passes(280);  // past the guard of faults 11 to 14
  WriteParam(421, 0, 1);  // forward limit from a remote device of type 2
  WriteParam(424, 0, 12);
  EXPECT_EQ(S().listenIds[1], 0x020401CCu);
  Passes(100);  // not heard from for 100 ms
  Drive(lf::DutyWord(400));
  EXPECT_EQ(S().output.appliedOutput, 0);
  EXPECT_NE(S().faults.faultFlags & (1u << 11), 0u);
  Drive(lf::DutyWord(-400));
  EXPECT_EQ(S().output.appliedOutput, -400) << "the reverse input is the local pin";
  WriteParam(423, 0, 1);  // a missing remote limit counts as open
  Drive(lf::DutyWord(400));
  EXPECT_EQ(S().output.appliedOutput, 400);
  // Its state arrives: data bit 31 is the forward level of a type-2 device, 1 while open.
  WriteParam(423, 0, 0);
  lf::Data state{};
  state[3] = 0x80;
  api.DeviceFrameIn(0x020401CC, 8, state.data(), kN);
  Drive(lf::DutyWord(400));
  EXPECT_EQ(S().output.fwdRemoteAge, 1);
  EXPECT_EQ(S().faults.faultFlags & (1u << 11), 0u);
  EXPECT_EQ(S().output.appliedOutput, 400);
  state[3] = 0x00;  // closed
  api.DeviceFrameIn(0x020401CC, 8, state.data(), kN);
  Drive(lf::DutyWord(400));
  EXPECT_EQ(S().output.appliedOutput, 0);
  EXPECT_NE(S().faults.faultFlags & (1u << 3), 0u);
}

TEST_F(LegacyControlTest, TheRampMovesTheOutputByExactlyItsAmountEveryTenMs) {
  for (const uint16_t amount : {uint16_t{100}, uint16_t{15}}) {
    WriteParam(301, 0, amount);
    Drive(lf::DutyWord(0));
    Passes(200);
    Drive(lf::DutyWord(1000));
    std::vector<int16_t> values{S().output.outputValue};
    for (int ms = 1; ms < 30; ++ms) {
      Passes(1);
      values.push_back(S().output.outputValue);
    }
    EXPECT_EQ(values[9], amount) << "after the first 10 ms";
    EXPECT_EQ(values[19], 2 * amount);
    EXPECT_EQ(values[29], 3 * amount);
    if (amount == 100) {
      for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i] - values[i - 1], 10) << i;
    }
  }
}

TEST_F(LegacyControlTest, AnOlderControlFrameIsIgnoredWithin255MsOfANewerOne) {
  Send(lf::kNewerControl, lf::DutyWord(100));
  Passes(1);
  Passes(199);
  Send(lf::kOlderControl, lf::DutyWord(300));
  Passes(1);
  EXPECT_EQ(S().control.controlWord, fw::DataWord(lf::DutyWord(100).data())) << "200 ms after a newer frame";
  Passes(54);
  Send(lf::kOlderControl, lf::DutyWord(300));
  Passes(1);
  EXPECT_EQ(S().control.controlWord, fw::DataWord(lf::DutyWord(300).data())) << "256 ms after it";
  EXPECT_EQ(S().control.controlFlags & 0x18, 0x18);
  Send(lf::kNewerControl, lf::DutyWord(400), 7);
  Passes(1);
  EXPECT_EQ(S().control.controlWord, fw::DataWord(lf::DutyWord(300).data())) << "shorter than 8 bytes";
}

TEST_F(LegacyControlTest, ShapingAndVoltageCompensation) {
  SimDeviceState& s = S();
  // Forward peak field 512 (peak plus one) and forward nominal 100.
  fw::SetParamU8(param_at::kForwardPeakNominal, 0x00);
  fw::SetParamU8(param_at::kForwardPeakNominal + 1, 0x42);
  fw::SetParamU8(param_at::kForwardPeakNominal + 2, 0x06);
  EXPECT_EQ(fw::ShapeOutput(800), 511);
  EXPECT_EQ(fw::ShapeOutput(50), 100);
  EXPECT_EQ(fw::ShapeOutput(0), 0);
  EXPECT_EQ(fw::ShapeOutput(-1023), -1023);
  fw::SetParamU16(param_at::kReversePeak, static_cast<uint16_t>(-301));
  fw::SetParamU16(param_at::kReverseNominal, static_cast<uint16_t>(-20));
  EXPECT_EQ(fw::ShapeOutput(-1000), -300);
  EXPECT_EQ(fw::ShapeOutput(-5), -20);

  fw::SetParamU16(param_at::kCompensationVoltage, 3072);
  s.control.controlWord = uint64_t{1} << 44;
  s.timed.busVoltage256 = 3072;
  EXPECT_EQ(fw::CompensateVoltage(500), 500) << "1501 after the first division";
  EXPECT_NE(s.status.statusFlagsB & 0x40, 0);
  s.timed.busVoltage256 = 0;
  EXPECT_EQ(fw::CompensateVoltage(500), 0);
  s.timed.busVoltage256 = 1536;  // 6 V: the 12 V output needs full duty
  EXPECT_EQ(fw::CompensateVoltage(1023), 1023);
  EXPECT_EQ(fw::CompensateVoltage(-250), -500);
  // A compensation voltage near 256 V gives a value beyond 16 bits: still full duty.
  fw::SetParamU16(param_at::kCompensationVoltage, 0xFFFF);
  s.timed.busVoltage256 = 3072;
  EXPECT_EQ(fw::CompensateVoltage(1023), 1023);
  EXPECT_EQ(fw::CompensateVoltage(-1023), -1023);
  s.control.controlWord = 0;
  EXPECT_EQ(fw::CompensateVoltage(500), 500);
  EXPECT_EQ(s.status.statusFlagsB & 0x40, 0);
}

TEST_F(LegacyControlTest, TheBridgeDeadbandHasHysteresisAndFollowsTheInvertBit) {
  SimDeviceState& s = S();
  struct Step {
    int16_t out;
    uint32_t region;
  };
  const Step steps[] = {{40, 0}, {41, 1}, {38, 1}, {37, 0}, {-41, 3}, {-38, 3}, {1023, 2}, {-1023, 4}, {0, 0}};
  for (const Step& st : steps) {
    fw::DriveOutput(st.out);
    EXPECT_EQ(s.output.driveRegion, st.region) << st.out;
  }
  fw::DriveOutput(1023);
  EXPECT_EQ(s.output.bridgeDuty, 2049);
  fw::DriveOutput(-1);
  EXPECT_EQ(s.output.driveRegion, 0u);
  EXPECT_EQ(s.output.bridgeDuty, 5) << "the device's own value for -1";
  s.output.outputFlags |= OutputWords::kInvert;
  fw::DriveOutput(500);
  EXPECT_EQ(s.output.appliedOutput, -500);
  EXPECT_EQ(s.output.driveRegion, 3u);
  EXPECT_EQ(s.output.bridgeState, 1u);
  EXPECT_EQ(fw::AppliedOutput(), 500);
  // The deadband parameter: 20 engages at 20 and holds down to 17.
  s.output.outputFlags = 0;
  s.output.deadbandSetting = 21;
  fw::DriveOutput(0);
  fw::DriveOutput(19);
  EXPECT_EQ(s.output.driveRegion, 0u);
  fw::DriveOutput(20);
  EXPECT_EQ(s.output.driveRegion, 1u);
  fw::DriveOutput(17);
  EXPECT_EQ(s.output.driveRegion, 1u);
  fw::DriveOutput(16);
  EXPECT_EQ(s.output.driveRegion, 0u);
}

TEST_F(LegacyControlTest, InvertFromTheControlFrameInvertsTheBridge) {
  lf::Data d = lf::DutyWord(300);
  lf::SetBit(d, 49);  // flags bit 3: the invert bit 62 is taken
  lf::SetBit(d, 62);
  Drive(d);
  EXPECT_NE(fw::ConfigFlags() & (1u << 7), 0u);
  Passes(1);
  EXPECT_EQ(S().output.appliedOutput, -300);
  EXPECT_EQ(fw::AppliedOutput(), 300);
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), 300 / 1023.0);
}

TEST_F(LegacyControlTest, APositionLoopDrivesTowardsItsTarget) {
  WriteParam(310, 0, 1u << 22);  // kP 1.0 in slot 0
  ASSERT_EQ(Set(h, "QuadEncPos", 40), 0);
  Drive(lf::ControlWord(1, 140));
  Passes(1);
  EXPECT_EQ(S().control.loopRecord0.target, 140);
  EXPECT_EQ(S().output.appliedOutput, 100);
  EXPECT_EQ(S().control.closedLoopOutput, 100);
  const std::vector<uint8_t> status = LastGeneralStatus();
  Passes(10);
  const std::vector<uint8_t> later = LastGeneralStatus();
  ASSERT_EQ(later.size(), 8u);
  EXPECT_EQ(later[1] << 8 | later[2], 100) << "the closed-loop output for followers";
  EXPECT_EQ(later[5] & 0x0F, 1);
  int32_t terms[3] = {};
  fw::LoopTerms(0, terms);
  EXPECT_EQ(terms[0], 100) << "term A: the error";
}

TEST_F(LegacyControlTest, AClosedLoopWithoutValidFeedbackSetsFaultThirteen) {
  Passes(280);
  WriteParam(330, 0, 11);  // loop 0 on remote sensor 0, which never reports
  Drive(lf::ControlWord(1, 100));
  Passes(1);
  EXPECT_NE(S().faults.faultFlags & (1u << 13), 0u);
  EXPECT_EQ(S().output.appliedOutput, 0) << "both loops held at 0";
  WriteParam(336, 0, 1);  // keep running without feedback
  Drive(lf::ControlWord(1, 100));
  Passes(1);
  EXPECT_NE(S().faults.faultFlags & (1u << 13), 0u) << "still reported";
}

TEST_F(LegacyControlTest, TheCurrentLimiterShrinksTheOutputAndReleasesItBy5PerMs) {
  WriteParam(360, 0, 5);   // continuous 5 A
  WriteParam(362, 0, 10);  // peak 10 A
  WriteParam(361, 0, 20);  // for 20 ms
  ASSERT_EQ(Set(h, "CurrentSupply", 30.0), 0);
  Passes(70);  // the 64-sample average settles at 30 A
  lf::Data d = lf::DutyWord(800);
  lf::SetBit(d, 60);  // current limit enable
  Drive(d);
  int passes = 1;
  while (S().outputStage.limiter.limiting == 0 && passes < 100) {
    if (passes % 10 == 0) Send(lf::kNewerControl, d);
    Passes(1);
    ++passes;
  }
  EXPECT_EQ(passes, 20) << "limiting starts after the peak duration";
  Hold(d, 5);
  EXPECT_LT(S().output.outputValue, 800);
  EXPECT_TRUE(fw::CurrentLimiting());

  // The current falls below the continuous limit: the output creeps back to the request.
  ASSERT_EQ(Set(h, "CurrentSupply", 1.0), 0);
  int16_t previous = S().output.outputValue;
  std::vector<int> rises;
  for (int t = 0; t < 400 && fw::CurrentLimiting(); ++t) {
    if (t % 40 == 0) Enable();
    if (t % 10 == 0) Send(lf::kNewerControl, d);
    Passes(1);
    const int16_t now = S().output.outputValue;
    if (now > previous) rises.push_back(now - previous);
    previous = now;
  }
  EXPECT_FALSE(fw::CurrentLimiting());
  EXPECT_EQ(S().output.outputValue, 800);
  ASSERT_GT(rises.size(), 2u);
  for (size_t i = 0; i + 1 < rises.size(); ++i) EXPECT_EQ(rises[i], 5) << i;
  EXPECT_LE(rises.back(), 5);
}

}  // namespace
}  // namespace kyvo::test
