// The legacy follower's plug-in through its exported table with raw frames: its frame ids and
// status frames, its bus-voltage input and physics values, its sensor codes, its follow
// decoding and its diagnostic answers.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "control_frames.h"
#include "firmware_control.h"
#include "firmware_services.h"
#include "gandelb_plugin.h"
#include "legacy_device_fixture.h"
#include "sim_firmware.h"

namespace kyvo::test {
namespace follower_test {

namespace lf = legacy_frames;
namespace fw = simdevices::ferrikb::SimFirmware;
using simdevices::ferrikb::OutputWords;

struct GandelBPluginKind {
  static int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    return SIMULATION_GandelB_InitLibrary(host, api);
  }
  static simdevices::ferrikb::SimDeviceState* Find(uint32_t id) { return simdevices::gandelb::FindGandelBDevice(id); }
  static simdevices::legacy::SimDeviceRegistry& Registry() { return simdevices::gandelb::GandelBPlugin::Registry(); }

  static constexpr uint32_t OwnId(uint32_t id) { return (id & 0x00FFFFFFu) | 0x01000000u; }
};

class GandelBTest : public LegacyDeviceTestOf<GandelBPluginKind> {
 protected:
  // Payloads the device sent with `id`, oldest first.
  static std::vector<std::vector<uint8_t>> SentWith(uint32_t id) {
    std::vector<std::vector<uint8_t>> out;
    for (const SentFrame& f : sent) {
      if (f.arbId == id) out.push_back(f.data);
    }
    return out;
  }
  // A follow control word naming the leader by its first two bytes and its number.
  static lf::Data FollowWord(uint16_t w, uint8_t id) {
    lf::Data d = lf::ControlWord(5);
    d[0] = static_cast<uint8_t>(w >> 8);
    d[1] = static_cast<uint8_t>(w);
    d[2] = id;
    return d;
  }
};

TEST_F(GandelBTest, TheFollowerSendsOnlyItsOwnFramesAtTheirPeriods) {
  Passes(1000);
  std::map<uint32_t, int> count;
  for (const SentFrame& f : sent) ++count[f.arbId];
  for (const auto& [id, n] : count) {
    EXPECT_EQ(id >> 24, 0x01u) << std::hex << id << " carries device type 1";
    EXPECT_EQ(id & 0x3Fu, kN) << std::hex << id;
  }
  struct Slot {
    uint32_t id;
    int period;
  };
  const Slot slots[] = {{0x010401C0, 10},  {0x01041440, 20},  {0x010414C0, 160}, {0x010416C0, 160},
                        {0x01041700, 160}, {0x01041740, 250}, {0x01041780, 160}};
  for (const Slot& s : slots) {
    const int n = count[s.id | kN];
    EXPECT_GE(n, 1000 / (s.period + 1) - 1) << std::hex << s.id;
    EXPECT_LE(n, 1000 / s.period + 1) << std::hex << s.id;
  }
  // Slots of period 0 stay silent; the motor controller's sensor-port frames do not exist.
  for (const uint32_t id : {0x01041540u, 0x01041580u, 0x01041600u, 0x01041640u, 0x01041C00u, 0x01041480u,
                            0x010415C0u, 0x01041680u, 0x010417C0u}) {
    EXPECT_EQ(count[id | kN], 0) << std::hex << id;
  }
  // The start-up frame once: no stored block, reset count, boot result 0, version 0x0016.
  const auto startup = SentWith(0x01041500 | kN);
  ASSERT_EQ(startup.size(), 1u);
  EXPECT_EQ(startup[0][0] & 0x80, 0);
  EXPECT_EQ(startup[0][2], 0);
  EXPECT_EQ(startup[0][3], 0);
  EXPECT_EQ(startup[0][4], 0x16);
  EXPECT_EQ(startup[0][5], 0x00);
  // The device-id handshake announces the follower about 300 ms in (300 + 10 x number).
  EXPECT_EQ(SentWith(0x0104F800 | kN).size() >= 1, true);
  // Both limit-switch bits always read 1 in the general status.
  for (const auto& p : SentWith(0x010401C0 | kN)) ASSERT_EQ(p[3] & 0xC0, 0xC0);
}

TEST_F(GandelBTest, BusVoltagePhysicsValues) {
  EXPECT_NEAR(Read(h, "BusVoltage"), 411 * 14.72 / 514, 1e-12) << "the boot's 11.77 V";
  ASSERT_EQ(Set(h, "BusVoltage", 12.0), 0);
  EXPECT_TRUE(std::all_of(S().adc.adcBusVoltage.begin(), S().adc.adcBusVoltage.end(),
                          [](uint16_t v) { return v == 419; }));
  EXPECT_NEAR(Read(h, "BusVoltage"), 419 * 14.72 / 514, 1e-12);
  EXPECT_NEAR(Read(h, ":busVoltage"), 419 * 14.72 / 514, 1e-12);
  EXPECT_NEAR(Read(h, "GandelB[7]/:busVoltage"), 419 * 14.72 / 514, 1e-12);
  ASSERT_EQ(Set(h, "Follower/:busVoltage", -3.0), 0);
  EXPECT_EQ(S().adc.adcBusVoltage[0], 0) << "negative volts give 0";
  ASSERT_EQ(Set(h, "BusVoltage", 2000.0), 0);
  EXPECT_EQ(S().adc.adcBusVoltage[0], 69836 & 0xFFFF) << "only the low 16 bits of the count";
  ASSERT_EQ(Set(h, "BusVoltage", std::nan("")), 0);
  EXPECT_EQ(S().adc.adcBusVoltage[0], 0);

  // Only the bus voltage is an input; unknown names are recorded by the getter only.
  S().lastError = 77;
  EXPECT_EQ(Set(h, "PercentOutput", 0.5), 1201);
  EXPECT_EQ(api.GetLastError(), 77);
  double v = -1;
  EXPECT_EQ(Get(h, "QuadEncPos", &v), 1201);
  EXPECT_EQ(v, -1) << "left untouched";
  EXPECT_EQ(api.GetLastError(), 1201);
  EXPECT_EQ(Set(h, "QuadEncPos", 1.0), 1201);
  EXPECT_EQ(Get(h, "FusedHeading", &v), 1201);
}

TEST_F(GandelBTest, OutputValuesUndoTheInversionForTheUser) {
  ASSERT_EQ(Set(h, "BusVoltage", 12.0), 0);
  const double bus = 419 * 14.72 / 514;
  S().output.appliedOutput = 1023;
  S().output.outputFlags |= OutputWords::kInvert;
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), -1.0);
  EXPECT_DOUBLE_EQ(Read(h, "MotorOutputLeadVoltage"), bus);
  S().output.outputFlags &= static_cast<uint8_t>(~OutputWords::kInvert);
  S().output.appliedOutput = -512;
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), -512 / 1023.0);
  EXPECT_DOUBLE_EQ(Read(h, "MotorOutputLeadVoltage"), bus * -512 / 1023.0);
}

TEST_F(GandelBTest, TheBusVoltageIsAveragedConvertedAndReported) {
  ASSERT_EQ(Set(h, "BusVoltage", 12.0), 0);
  Passes(40);
  EXPECT_EQ(S().timed.busVoltageRaw, 419);
  EXPECT_EQ(S().timed.busVoltage256, 3072);
  EXPECT_EQ(S().timed.busVoltageByte, 160);
  EXPECT_EQ(simdevices::gandelb::BusVoltage::ToQ8Volts(419), 3072);
  EXPECT_EQ(simdevices::gandelb::BusVoltage::ToQ8Volts(0), 0);
  EXPECT_EQ(simdevices::gandelb::BusVoltage::Channel(6), 0) << "no other analog input";
  Passes(200);
  const auto supply = SentWith(0x010414C0 | kN);
  ASSERT_FALSE(supply.empty());
  EXPECT_EQ(supply.back()[0], 160);
  EXPECT_TRUE(std::all_of(supply.back().begin() + 2, supply.back().end(), [](uint8_t b) { return b == 0; }));
  // Slot 3 carries only the averaged raw bus voltage (419 = 0x1A3).
  uint8_t raw[8];
  Select(h);
  ASSERT_EQ(fw::BuildStatusPayload(3, raw), 8);
  EXPECT_EQ(raw[4], 0x01);
  EXPECT_EQ(raw[5], 0xA3);
  EXPECT_EQ(raw[0] | raw[1] | raw[2] | raw[3] | raw[6] | raw[7], 0);

  // A low supply: below 4 V the status byte is 0; after the settling passes the
  // under-voltage counter runs below 6.5 V.
  ASSERT_EQ(Set(h, "BusVoltage", 3.0), 0);
  Passes(300);
  EXPECT_EQ(S().timed.busVoltageByte, 0);
  EXPECT_GT(S().timed.undervoltageMs, 0);
  EXPECT_EQ(S().faults.faultFlags & (1u << 10), 0u) << "a clean boot result";
  ASSERT_EQ(Set(h, "BusVoltage", 12.0), 0);
  Passes(40);
  EXPECT_EQ(S().timed.undervoltageMs, 0);
}

TEST_F(GandelBTest, AnUncleanBootResultRaisesFaultTenWhileTheVoltageSettles) {
  S().status.resetCause = 5;
  Passes(1);
  EXPECT_NE(S().faults.faultFlags & (1u << 10), 0u);
  S().status.resetCause = 131;
  Passes(1);
  EXPECT_EQ(S().faults.faultFlags & (1u << 10), 0u);
}

TEST_F(GandelBTest, FollowTargetsByTheirFirstTwoBytes) {
  struct Case {
    uint16_t w;
    uint32_t leader;
  };
  const Case cases[] = {{0x0204, 0x020401C3}, {0x0104, 0x010401C3}, {0x0000, 0x010401C3}};
  for (const Case& c : cases) {
    Drive(FollowWord(c.w, 3));
    EXPECT_EQ(S().listenIds[0], c.leader) << std::hex << c.w;
    std::vector<uint32_t> wanted;
    ASSERT_EQ(api.GetWantedArbIds(h, &wanted), 0);
    EXPECT_EQ(std::count(wanted.begin(), wanted.end(), c.leader), 1);
  }
  Drive(FollowWord(0x0304, 3));
  EXPECT_NE(S().listenIds[0], 0x030401C3u) << "no leader of an unknown kind";
}

TEST_F(GandelBTest, TheLeadersElevenBitOutputDrivesTheFollower) {
  struct Case {
    uint8_t byte3;
    uint8_t byte4;
    int16_t applied;
  };
  const Case cases[] = {{0x04, 0x00, -1023}, {0x07, 0xFF, -1}, {0x01, 0x2C, 300}, {0x03, 0xFF, 1023}};
  for (const Case& c : cases) {
    Drive(FollowWord(0x0204, 9));
    lf::Data leader{};
    leader[3] = c.byte3;
    leader[4] = c.byte4;
    api.DeviceFrameIn(0x020401C9, 8, leader.data(), kN);
    Passes(1);
    EXPECT_EQ(S().output.appliedOutput, c.applied) << int{c.byte3} << " " << int{c.byte4};
  }
  // Without control frames the leader's frames disable the drive.
  lf::Data leader{};
  leader[4] = 100;
  for (int ms = 0; ms < 120; ++ms) {
    if (ms % 40 == 0) Enable();
    if (ms % 10 == 0) api.DeviceFrameIn(0x020401C9, 8, leader.data(), kN);
    Passes(1);
  }
  EXPECT_EQ(S().output.appliedOutput, 0);
}

TEST_F(GandelBTest, SensorNibblesSelectRemoteAndVirtualSensorsOnly) {
  // Remote sensor 0 is a legacy motor controller's sensor frame (source type 1) of device 4.
  WriteParam(333, 0, 1);
  WriteParam(334, 0, 4);
  Passes(1);
  EXPECT_EQ(S().listenIds[3], 0x02041444u);
  WriteParam(330, 0, 13);  // remote sensor 0
  EXPECT_EQ(S().sensorSelect.selection & 0x0F, 11) << "kinds are the codes minus 2";
  const lf::Data remote = {0x00, 0x04, 0xD2, 0x00, 0x38, 0, 0, 0};  // position 1234, velocity 56
  api.DeviceFrameIn(0x02041444, 8, remote.data(), kN);
  Passes(1);
  Select(h);
  EXPECT_EQ(fw::FeedbackPosition(nullptr), 1234);
  EXPECT_EQ(fw::FeedbackVelocity(nullptr), 56);
  api.DeviceFrameIn(0x02041444, 8, remote.data(), kN);
  Passes(100);
  api.DeviceFrameIn(0x02041444, 8, remote.data(), kN);
  Passes(70);
  const auto feedback = SentWith(0x01041440 | kN);
  ASSERT_FALSE(feedback.empty());
  EXPECT_EQ(feedback.back()[1] << 8 | feedback.back()[2], 1234);
  const auto supply = SentWith(0x010414C0 | kN);
  ASSERT_FALSE(supply.empty());
  EXPECT_EQ(supply.back()[1] & 0x0F, 11) << "the status frames report the kind";

  // The motor controller's sensor-port kinds read 0 here, whatever their words hold.
  S().quad.quadPosition = 500;
  S().analog.analogPosition = 600;
  for (const uint32_t nibble : {0u, 2u, 4u, 6u, 10u}) {
    WriteParam(330, 0, nibble);
    Select(h);
    EXPECT_EQ(fw::FeedbackPosition(nullptr), 0) << nibble;
  }
  // The virtual sensor (nibble 1) is the only one whose position can be set.
  WriteParam(330, 0, 1);
  Send(lf::kParamWrite, lf::ParamData(331, 0, 77));
  Passes(1);
  Select(h);
  EXPECT_EQ(fw::FeedbackPosition(nullptr), 77);
  EXPECT_EQ(S().sensorSelect.virtualPosition, 77 * 32);

  // Sensor parameters other than 331 do nothing.
  WriteParam(400, 0, 99);
  WriteParam(401, 0, 99);
  EXPECT_EQ(S().analog.analogPosition, 600);
  EXPECT_EQ(S().quad.quadPosition, 500);
  EXPECT_EQ(S().sensorSelect.analogOffset, 0);
  EXPECT_EQ(fw::ParamValue(400, 0), 0u);

  // Source type 13 of device 4.
  WriteParam(333, 1, 13);
  WriteParam(334, 1, 4);
  Passes(1);
  EXPECT_EQ(S().listenIds[4], 0x05041404u);
}

TEST_F(GandelBTest, AMissingRemoteSensorRaisesFaultTwelveFor120Ms) {
  Passes(280);  // past the guard of faults 11 to 14
  WriteParam(333, 0, 1);
  WriteParam(334, 0, 4);
  WriteParam(330, 0, 13);
  Passes(130);  // never heard of: invalid
  Select(h);
  int32_t flag = 0;
  fw::FeedbackPosition(&flag);
  EXPECT_EQ(flag & 1, 1) << "the remote-sensor-missing flag";
  Passes(1);
  EXPECT_NE(S().faults.faultFlags & (1u << 12), 0u);
  WriteParam(330, 0, 1);  // the status frames stop reading it
  Passes(125);
  EXPECT_EQ(S().faults.faultFlags & (1u << 12), 0u) << "120 ms after the last read";
}

TEST_F(GandelBTest, ParametersAndDiagnosticsAnswerOnTheFollowersIds) {
  Send(lf::kParamRead, lf::ParamData(330, 0, 0));
  Passes(1);
  EXPECT_EQ(SentWith(0x01041840 | kN).size(), 1u);
  // A status-period request naming the general status alias.
  Send(lf::kParamWrite, lf::ParamData(300, 0, 0x01041400 | kN, 0, 5));
  Passes(1);
  EXPECT_EQ(S().status.statusPeriod[0].period, 5);

  // Single-frame requests on the main channel: tester present and service 187.
  const auto ask = [this](uint8_t service) {
    const lf::Data request = {0x01, service, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    sent.clear();
    api.RobotFrameIn(0x0104FC00 | kN, 8, request.data());
    Passes(3);
    const auto answers = SentWith(0x0104FC40 | kN);
    return answers.empty() ? std::vector<uint8_t>{} : answers.front();
  };
  EXPECT_EQ(ask(0x3E), (std::vector<uint8_t>{0x06, 0x7E, 0x01, 0x04, 0xFC, 0x47, 0xFF, 0xAA}));
  EXPECT_EQ(ask(0xBB), (std::vector<uint8_t>{0x06, 0xFB, 0x01, 0x63, 0x00, 0x00, 0x00, 0xAA}));
  // The identity the follower's boot wrote.
  Select(h);
  const uint8_t* record = fw::BuildRecord();
  EXPECT_EQ(record[10], 0x01);
  EXPECT_EQ(record[12], 0xE1);
  EXPECT_EQ(record[16], 0x10);
}

TEST_F(GandelBTest, AMotionProfileRunsOnTheFollowersPointFrames) {
  WriteParam(330, 0, 1);  // virtual sensor
  // Sequence 1 then 2: 10 ms points at positions 100 and 200, the second one last.
  const lf::Data p1 = {0x40, 10, 0, 0, 0, 0x00, 0x00, 100};
  const lf::Data p2 = {0x80, 0x80 | 10, 0, 0, 0, 0x00, 0x00, 200};
  Send(0x02040140, p1);
  Send(0x02040140, p2);
  Passes(2);
  EXPECT_EQ(S().profilePoints.count, 2);
  EXPECT_FALSE(SentWith(0x01041600 | kN).empty()) << "a received point is announced";
  lf::Data run = lf::ControlWord(6);
  run[2] = 1;  // run
  Drive(run);
  Passes(200);
  EXPECT_EQ(S().control.loopRecord0.target, 200);
  EXPECT_FALSE(SentWith(0x01041640 | kN).empty()) << "the active point at its profile period";
}

}  // namespace follower_test
}  // namespace kyvo::test
