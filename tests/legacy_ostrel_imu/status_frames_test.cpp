// The legacy IMU's frames on the bus: the boot frame, the fifteen status entries at their
// periods with one frame per pass, their payloads, the control frame and the status-period
// parameter.
#include <cmath>
#include <map>

#include "imu_fixture.h"

namespace kyvo::test {
namespace {

using simdevices::ostrelimu::BuildStatusPayload;
using simdevices::ostrelimu::StatusArbId;
namespace Schedules = simdevices::ostrelimu::ImuStatusSchedules;

constexpr uint32_t kYawFrame = 0x15042200;
constexpr uint32_t kFusedFrame = 0x15042140;
constexpr uint32_t kGeneralFrame = 0x15042000;
constexpr uint32_t kVersionFrame = 0x15042300;

TEST_F(OstrelImuTest, TheFirstTimedPassSendsTheBootFrame) {
  void* imu = Started(5);
  Step(imu, 0, 3);
  EXPECT_TRUE(SentWith(0x15042105).empty()) << "passes without elapsed time run no timer";
  Step(imu, 1);
  Step(imu, 0);
  const auto boot = SentWith(0x15042105);
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(boot[0], (Bytes{0x00, 0x01, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00}));
  Step(imu, 1, 50);
  EXPECT_EQ(SentWith(0x15042105).size(), 1u) << "once per frame-state reset";
}

TEST_F(OstrelImuTest, StatusEntriesGoOutAtTheirPeriodsOneFramePerPass) {
  void* imu = Started(3);
  Step(imu, 1, 2);  // past the boot frame
  sent.clear();
  // Count per pass: never more than one status frame.
  std::map<uint32_t, int> count;
  for (int pass = 0; pass < 800; ++pass) {
    const size_t before = sent.size();
    Step(imu, 1);
    size_t status = 0;
    for (size_t i = before; i < sent.size(); ++i) status += (sent[i].arbId & 0xF800u) != 0xF800u ? 1 : 0;
    EXPECT_LE(status, 1u) << "pass " << pass;
  }
  for (const ImuFrame& f : sent) ++count[f.arbId];
  // 800 ms: period p gives about 800 / p frames.
  const std::map<uint32_t, int> expected = {
      {0x15042203, 80}, {0x15042143, 80}, {0x15042283, 40}, {0x15040CC3, 40}, {0x15042003, 8},
      {0x15041C43, 8},  {0x15041CC3, 8},  {0x15041D43, 8},  {0x15042043, 8},  {0x15042083, 8},
      {0x15042243, 8},  {0x150422C3, 4},  {0x15042303, 5}};
  for (const auto& [id, n] : expected) EXPECT_NEAR(count[id], n, 1) << std::hex << id;
  EXPECT_EQ(count[0x15042343], 0) << "entry 0 is off while no calibration runs";
  EXPECT_EQ(count[0x15042383], 0) << "entry 1 is off";
}

TEST_F(OstrelImuTest, EntriesDueTogetherLeaveInIndexOrder) {
  void* imu = Started(3);
  Step(imu, 1, 2);
  sent.clear();
  Step(imu, 1, 200);
  // At 100 ms entries 2 to 12 come due in one pass; they leave one per pass, lowest first,
  // interleaved with entries 3 and 4 that are due again.
  std::vector<uint32_t> order;
  for (const ImuFrame& f : sent) {
    const uint32_t base = f.arbId & ~0x3Fu;
    if (base == 0x15041C40 || base == 0x15041CC0 || base == 0x15041D40 || base == 0x15042040 || base == 0x15042080) {
      order.push_back(base);
    }
  }
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], 0x15041C40u);
  EXPECT_EQ(order[1], 0x15041CC0u);
  EXPECT_EQ(order[2], 0x15041D40u);
  EXPECT_EQ(order[3], 0x15042040u);
  EXPECT_EQ(order[4], 0x15042080u);
}

// With long passes the counters count per pass: entry 3 (10 ms) on every second pass of
// 20 ms, entry 2 (100 ms) on every sixth; a period of 250 ms still comes due (the counter
// holds at its top instead of wrapping past the period).
TEST_F(OstrelImuTest, TimersCountElapsedTimePerPass) {
  struct Case {
    size_t entry;
    uint8_t period;
    int16_t dt;
    std::vector<int> duePasses;
  };
  const Case cases[] = {
      {3, 10, 20, {2, 4, 6, 8}},
      {2, 100, 20, {6, 12, 18}},
      {3, 10, 1, {11, 21, 31}},
      {5, 250, 20, {14, 28, 42}},
      {13, 255, 20, {14, 28}},
  };
  for (const Case& c : cases) {
    SimDeviceState s;
    Schedules::Init(s.schedule);
    s.frames.bootSent = true;
    s.schedule.entries[c.entry].periodMs = c.period;
    std::vector<int> due;
    for (int pass = 1; pass <= c.duePasses.back() && due.size() < c.duePasses.size() + 1; ++pass) {
      Schedules::TimerPass(s, c.dt);
      if ((s.schedule.pending >> c.entry) & 1u) due.push_back(pass);
      s.schedule.pending = 0;
    }
    EXPECT_EQ(due, c.duePasses) << "entry " << c.entry << " period " << int(c.period) << " dt " << c.dt;
  }
}

TEST_F(OstrelImuTest, PayloadsCarryTheHeadingsInFrameUnits) {
  void* imu = Started(2);
  SimDeviceState& s = State(imu);
  uint8_t out[8];
  ASSERT_EQ(Set(imu, "Yaw", 90.0), 0);  // only starts the yaw accumulator
  ASSERT_EQ(BuildStatusPayload(s, 3, out), 8);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 0}));
  ASSERT_EQ(Set(imu, "Yaw", 90.0), 0);
  BuildStatusPayload(s, 3, out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x00, 0x08, 0x00, 0, 0, 0, 0, 0}));
  ASSERT_EQ(Set(imu, "Yaw", -0.01), 0);
  BuildStatusPayload(s, 3, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 0})) << "cut toward zero";

  ASSERT_EQ(Set(imu, "FusedHeading", -1.0), 0);
  ASSERT_EQ(BuildStatusPayload(s, 4, out), 8);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xFF, 0xFE, 0xA0}));
  // Out-of-range headings saturate instead of wrapping.
  ASSERT_EQ(Set(imu, "FusedHeading", 1e30), 0);
  BuildStatusPayload(s, 4, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xFF, 0xFF, 0xF0}));
  ASSERT_EQ(Set(imu, "FusedHeading", std::nan("")), 0);
  BuildStatusPayload(s, 4, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 0})) << "NaN reads 0";

  // Entry 14: version word then identity bytes 14-15.
  ASSERT_EQ(BuildStatusPayload(s, 14, out), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x16, 0x00, 0x01, 0x00}));

  // Sent payloads carry state code 14 and the uptime.
  Step(imu, 1, 1000);
  const auto general = SentWith(kGeneralFrame + 2);
  ASSERT_FALSE(general.empty());
  for (const Bytes& g : general) EXPECT_EQ(g[2] & 0x1F, 14);
  EXPECT_EQ(general.back()[7], 0) << "uptime is 0 until 1000 ms";
  EXPECT_EQ(general.back()[5] & 0x03, 3) << "no temperature calibration";
  EXPECT_EQ(general.back()[3], 0x02) << "no-motion biasing on, no calibration";
}

TEST_F(OstrelImuTest, AControlFrameWithBit7StopsTheVersionFrameUntilCleared) {
  void* imu = Started(4);
  Step(imu, 1, 400);
  EXPECT_FALSE(SentWith(kVersionFrame + 4).empty());
  Robot(0x15042804, {0x80, 0, 0, 0});
  Step(imu, 0);
  sent.clear();
  Step(imu, 1, 400);
  EXPECT_TRUE(SentWith(kVersionFrame + 4).empty());
  EXPECT_FALSE(SentWith(kYawFrame + 4).empty()) << "other entries go on";
  Robot(0x15042804, {});  // length 0: ignored
  Robot(0x15042804, {0x00});
  Step(imu, 0);
  sent.clear();
  Step(imu, 1, 400);
  EXPECT_FALSE(SentWith(kVersionFrame + 4).empty());
}

TEST_F(OstrelImuTest, AStatusPeriodWriteChangesTheEntryAndIsAnswered) {
  void* imu = Started(6);
  // Entry 3 every 50 ms.
  Bytes write = Param(300, static_cast<int32_t>(kYawFrame), 50);
  Bytes answer = ParamExchange(imu, 6, write);
  ASSERT_EQ(answer.size(), 8u);
  EXPECT_EQ(answer, (Bytes{0x12, 0xC0, 0x15, 0x04, 0x22, 0x00, 0x00, 50}));
  Step(imu, 1, 2);
  sent.clear();
  Step(imu, 1, 500);
  EXPECT_NEAR(static_cast<int>(SentWith(kYawFrame + 6).size()), 10, 1);

  // Byte 7 = 0 means 1 ms; the device number bits of the target are ignored.
  answer = ParamExchange(imu, 6, Param(300, static_cast<int32_t>(kYawFrame + 6), 0));
  EXPECT_EQ(answer[7], 1);
  EXPECT_EQ(State(imu).schedule.entries[3].periodMs, 1);

  // Entry 0's period is recomputed by the next timer pass.
  answer = ParamExchange(imu, 6, Param(300, 0x15042340, 70));
  EXPECT_EQ(answer[7], 70);
  Step(imu, 1);
  EXPECT_EQ(State(imu).schedule.entries[0].periodMs, 0);

  // No entry with that id: nothing changes, byte 7 = 0.
  answer = ParamExchange(imu, 6, Param(300, 0x15049900, 70));
  EXPECT_EQ(answer, (Bytes{0x12, 0xC0, 0x15, 0x04, 0x99, 0x00, 0x00, 0x00}));

  // A read of the period, and requests for another number or the broadcast number.
  answer = ParamExchange(imu, 6, Param(300, static_cast<int32_t>(kFusedFrame), 0), false);
  EXPECT_EQ(answer[7], 10);
  EXPECT_TRUE(ParamExchange(imu, 7, Param(300, static_cast<int32_t>(kFusedFrame), 0), false).empty());
  EXPECT_TRUE(ParamExchange(imu, 63, Param(300, static_cast<int32_t>(kFusedFrame), 0), false).empty());
  // Manufacturer 4, device type 2, the IMU's number: not for the IMU.
  sent.clear();
  Robot(0x02042C06, Param(171, 1));
  Step(imu, 0, 2);
  EXPECT_TRUE(SentWith(0x02042C46).empty());
  EXPECT_TRUE(SentWith(0x15042C46).empty());
  EXPECT_EQ(ParamExchange(imu, 6, Param(171, 0), false)[5], 0) << "the foreign frame changed nothing";
}

TEST_F(OstrelImuTest, StickyFaultsAreReadAndClearedByKey390) {
  void* imu = Started(8);
  simdevices::ostrelimu::ImuFaults::Set(State(imu), 3);
  simdevices::ostrelimu::ImuFaults::Set(State(imu), 0);
  Bytes answer = ParamExchange(imu, 8, Param(390, 0x11223344, 9), false);
  EXPECT_EQ(answer, (Bytes{0x18, 0x60, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}));
  answer = ParamExchange(imu, 8, Param(390, 0));
  EXPECT_EQ(answer, (Bytes{0x18, 0x60, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(State(imu).stickyFaults, 0);
  // A key no service knows: bytes 2-5 and 7 zero, 0, 1 and 6 kept.
  Bytes unknown = Param(500, 77, 5);
  unknown[6] = 0x42;
  answer = ParamExchange(imu, 8, unknown);
  EXPECT_EQ(answer, (Bytes{0x1F, 0x40, 0, 0, 0, 0, 0x42, 0}));
}

TEST_F(OstrelImuTest, AFullTransmitPathKeepsTheDueFrameAndRetriesTheBootFrame) {
  void* imu = Started(9);
  refuse = true;
  // The transmit queue fills up (500 frames) while the host refuses.
  Step(imu, 1, 2000);
  EXPECT_TRUE(State(imu).tx.TxFull());
  refuse = false;
  Step(imu, 1, 5);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().arbId, 0x15042109u) << "the boot frame was queued first";
}

}  // namespace
}  // namespace kyvo::test
