// The legacy IMU's boot and pass, and two IMUs of one process kept apart: every value of an
// IMU's firmware is its own.
#include <cstdlib>

#include "imu_fixture.h"

namespace kyvo::test {
namespace {

TEST_F(OstrelImuTest, APassWithoutElapsedTimeHandlesFramesButRunsNoTimer) {
  void* imu = Started(5);
  SimDeviceState& s = State(imu);
  EXPECT_EQ(s.stateCode, 0) << "until the first pass";
  Step(imu, 1, 30);
  const auto counters = s.schedule.entries;
  const uint16_t ms = s.msCounter;
  const uint16_t handshakeTicks = s.renumber.tickCount;
  Robot(0x15042C85, Param(171, 1));
  Step(imu, 0);
  EXPECT_EQ(s.stateCode, 14);
  EXPECT_EQ(s.settingsFlags & 0x04, 0x04) << "the frame was handled";
  EXPECT_EQ(s.msCounter, ms);
  EXPECT_EQ(s.renumber.tickCount, handshakeTicks);
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(s.schedule.entries[i].counter, counters[i].counter) << i;
}

TEST_F(OstrelImuTest, UptimeCountsWholeSecondsOfElapsedTime) {
  void* imu = Started(5);
  SimDeviceState& s = State(imu);
  Step(imu, 20, 49);
  Step(imu, 19);
  EXPECT_EQ(s.msCounter, 999);
  EXPECT_EQ(s.uptimeSeconds, 0);
  Step(imu, 1);
  EXPECT_EQ(s.uptimeSeconds, 1);
  EXPECT_EQ(s.temperatureCalibration, -1);
  // One pass of 20 ms is one send pass: at most one status frame.
  sent.clear();
  Step(imu, 20);
  Step(imu, 0);
  EXPECT_LE(sent.size(), 2u);
}

TEST_F(OstrelImuTest, ADeviceAnnouncesItselfAfterAbout300Ms) {
  std::srand(11);
  void* imu = Started(5);
  int at = -1;
  for (int ms = 1; ms <= 400 && at < 0; ++ms) {
    Step(imu, 1);
    if (!SentWith(0x1504F805).empty()) at = ms;
  }
  EXPECT_GE(at, 300);
  EXPECT_LE(at, 304) << "the threshold was set while the number was still 0, not 350 ms";
}

// The state of one IMU is its own: headings, settings, the control word, status periods and
// the boot count do not leak to another IMU of the same plug-in, and each sends its status
// frames at the full rate.
TEST_F(OstrelImuTest, TwoImusAreIndependent) {
  void* a = Started(1);
  ASSERT_EQ(Set(a, "FusedHeading", 45.0), 0);
  ParamExchange(a, 1, Param(171, 1));
  ParamExchange(a, 1, Param(164, 0));
  void* b = Started(2);
  EXPECT_EQ(Read(a, "FusedHeading"), 45.0) << "starting another IMU leaves this one alone";
  EXPECT_EQ(State(a).settingsFlags, 0x05);
  EXPECT_EQ(Read(b, "FusedHeading"), 0.0);
  EXPECT_EQ(State(b).settingsFlags, 0);

  ASSERT_EQ(Set(b, "FusedHeading", 90.0), 0);
  EXPECT_EQ(Read(a, "FusedHeading"), 45.0);
  ASSERT_EQ(Set(a, "HeadingRaw", 10.0), 0);
  ASSERT_EQ(Set(a, "HeadingRaw", 20.0), 0);
  EXPECT_EQ(Read(a, "Yaw"), 10.0);
  EXPECT_EQ(Read(b, "Yaw"), 0.0);
  EXPECT_EQ(Read(b, "HeadingRaw"), 0.0);

  // Read-backs, control word and periods.
  EXPECT_EQ(ParamExchange(b, 2, Param(171, 0), false)[5], 0);
  EXPECT_EQ(ParamExchange(a, 1, Param(171, 0), false)[5], 1);
  Robot(0x15042801, {0x80, 0, 0, 0});
  ParamExchange(a, 1, Param(300, 0x15042200, 50));
  sent.clear();
  for (int ms = 0; ms < 480; ++ms) {
    Step(a, 1);
    Step(b, 1);
  }
  EXPECT_TRUE(SentWith(0x15042301).empty()) << "entry 14 stopped on the addressed IMU";
  EXPECT_EQ(SentWith(0x15042302).size(), 2u) << "every 160 ms on the other";
  EXPECT_NEAR(static_cast<int>(SentWith(0x15042201).size()), 480 / 50, 1);
  EXPECT_NEAR(static_cast<int>(SentWith(0x15042202).size()), 480 / 10, 1) << "not halved by the other IMU";
  EXPECT_NEAR(static_cast<int>(SentWith(0x15042142).size()), 480 / 10, 1);
  // Each sent its own boot frame with its own count.
  EXPECT_EQ(State(a).frames.bootCount, 1u);
  EXPECT_EQ(State(b).frames.bootCount, 1u);
}

TEST_F(OstrelImuTest, ADeviceStartedAgainStartsFromPowerOn) {
  void* imu = Started(12);
  ASSERT_EQ(Set(imu, "HeadingRaw", 33.0), 0);
  ParamExchange(imu, 12, Param(300, 0x15042200, 50));
  void* again = Started(12);
  EXPECT_EQ(again, imu);
  EXPECT_EQ(Read(imu, "HeadingRaw"), 0.0);
  EXPECT_EQ(State(imu).schedule.entries[3].periodMs, 10);
  sent.clear();
  Step(imu, 1);
  Step(imu, 0);
  EXPECT_EQ(SentWith(0x1504210C), (std::vector<Bytes>{{0x00, 0x01, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00}}));
}

}  // namespace
}  // namespace kyvo::test
