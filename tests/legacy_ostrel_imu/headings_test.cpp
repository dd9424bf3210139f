// The legacy IMU's physics values and parameter commands: yaw, raw heading and fused heading,
// the settings and calibration words, and the tuning read-back.
#include <cmath>

#include "imu_fixture.h"

namespace kyvo::test {
namespace {

TEST_F(OstrelImuTest, PhysicsValuesMoveYawRawHeadingAndFusedHeading) {
  void* imu = Started(1);
  EXPECT_EQ(Read(imu, "FusedHeading"), 0.0);
  ASSERT_EQ(Set(imu, "HeadingRaw", 10.0), 0);
  EXPECT_EQ(Read(imu, "HeadingRaw"), 10.0);
  EXPECT_EQ(Read(imu, "FusedHeading"), 10.0);
  EXPECT_EQ(Read(imu, "Yaw"), 0.0) << "the first change only starts the yaw";
  ASSERT_EQ(Set(imu, "HeadingRaw", 15.0), 0);
  EXPECT_EQ(Read(imu, "Yaw"), 5.0);
  EXPECT_EQ(Read(imu, "FusedHeading"), 15.0);
  ASSERT_EQ(Set(imu, "HeadingAdd", 2.0), 0);
  EXPECT_EQ(Read(imu, "HeadingRaw"), 17.0);
  EXPECT_EQ(Read(imu, "Yaw"), 7.0);
  EXPECT_EQ(Read(imu, "FusedHeading"), 17.0);

  ASSERT_EQ(Set(imu, "FusedHeading", 370.0), 0);
  EXPECT_EQ(Read(imu, "FusedHeading"), 370.0) << "not wrapped";
  ASSERT_EQ(Set(imu, "Yaw", -725.0), 0);
  EXPECT_EQ(Read(imu, "Yaw"), -725.0);
  ASSERT_EQ(Set(imu, "OstrelAttached", 0.5), 0);
  EXPECT_EQ(Read(imu, "OstrelAttached"), 1.0);
  ASSERT_EQ(Set(imu, "OstrelAttached", 0.0), 0);
  EXPECT_EQ(Read(imu, "OstrelAttached"), 0.0);
  // Single precision: 0.1 reads back as the float nearest to it.
  ASSERT_EQ(Set(imu, "FusedHeading", 0.1), 0);
  EXPECT_EQ(Read(imu, "FusedHeading"), static_cast<double>(0.1f));
  // A value beyond the float range saturates to it.
  ASSERT_EQ(Set(imu, "FusedHeading", 1e300), 0);
  EXPECT_EQ(Read(imu, "FusedHeading"), static_cast<double>(std::numeric_limits<float>::max()));
}

TEST_F(OstrelImuTest, NamesResolveExactlyAndUnknownNamesAreRecorded) {
  void* imu = Started(1);
  ASSERT_EQ(Set(imu, "Yaw", 1.0), 0);
  ASSERT_EQ(Set(imu, "Yaw", 30.0), 0);
  ASSERT_EQ(Set(imu, ":yaw", 45.0), 0);
  EXPECT_EQ(Read(imu, "FusedHeading"), 45.0) << "the alias :yaw is the fused heading";
  EXPECT_EQ(Read(imu, "Yaw"), 30.0);
  EXPECT_EQ(Read(imu, "OstrelIMU[1]/Yaw"), 30.0);
  EXPECT_EQ(Read(imu, "[1]Yaw"), 30.0);
  ASSERT_EQ(Set(imu, ":rawYawInput", 4.0), 0);
  EXPECT_EQ(Read(imu, ":rawHeadingInput"), 4.0);

  double v = 99.0;
  EXPECT_EQ(Get(imu, "yaw", &v), 1201);
  EXPECT_EQ(Get(imu, "HeadingAdd", &v), 1201) << "set only";
  EXPECT_EQ(Get(imu, "Pitch", &v), 1201);
  EXPECT_EQ(v, 99.0) << "left untouched";
  EXPECT_EQ(api.GetLastError(), 1201);
  EXPECT_EQ(Set(imu, "Pitch", 1.0), 1201);
  EXPECT_EQ(api.GetLastError(), 1201) << "a setter never changes the last error";
  EXPECT_EQ(Get(imu, "Yaw", &v), 0);
  EXPECT_EQ(api.GetLastError(), 0);
  EXPECT_EQ(Get(imu, "Yawn", &v), 1201);

  // Unknown handles.
  int dummy = 0;
  EXPECT_EQ(api.SetPhysicsInput(&dummy, 3, "Yaw", 1.0), 1200);
  EXPECT_EQ(api.GetPhysicsValue(&dummy, 3, "Yaw", &v), 1200);
  std::vector<uint32_t> ids{7};
  EXPECT_EQ(api.GetWantedArbIds(&dummy, &ids), 1200);
  EXPECT_EQ(api.GetWantedArbIds(imu, &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7})) << "the IMU asks for no foreign frames";
  EXPECT_EQ(api.GetArbIdFilter(imu, nullptr, nullptr), -10005);
  void* other = nullptr;
  EXPECT_EQ(api.Create(63, &other), 1202);
  EXPECT_EQ(api.Create(1, &other), 1202);
}

// Parameter writes over CAN, each followed by the answer's read-back in bytes 2-5.
TEST_F(OstrelImuTest, ParameterCommandsMoveYawAndFusedHeading) {
  void* imu = Started(5);
  auto write = [&](uint16_t key, int32_t value, uint8_t op = 0) { return ParamExchange(imu, 5, Param(key, value, op)); };
  write(160, 640);  // 10.0: only starts the yaw
  EXPECT_EQ(Read(imu, "Yaw"), 0.0);
  write(160, 640);
  EXPECT_EQ(Read(imu, "Yaw"), 10.0);
  write(160, 160, 1);  // add 2.5
  EXPECT_EQ(Read(imu, "Yaw"), 12.5);
  write(160, 0, 2);  // to the compass heading, 0
  EXPECT_EQ(Read(imu, "Yaw"), 0.0);
  write(160, 640, 7);  // unknown op
  EXPECT_EQ(Read(imu, "Yaw"), 0.0);

  write(166, 370 * 64);
  EXPECT_EQ(Read(imu, "FusedHeading"), 370.0);
  write(166, -64, 1);
  EXPECT_EQ(Read(imu, "FusedHeading"), 369.0);
  write(166, 0, 2);
  EXPECT_EQ(Read(imu, "FusedHeading"), 0.0);
  // The accumulated angle stays 0 while no scale is known: no division by zero.
  write(170, 640);
  write(170, 0);
  EXPECT_EQ(State(imu).accumCounts[2], 0);
}

TEST_F(OstrelImuTest, SettingsCalibrationAndTuningReadBack) {
  void* imu = Started(5);
  SimDeviceState& s = State(imu);
  auto readBack = [&](uint16_t key) {
    const Bytes a = ParamExchange(imu, 5, Param(key, 0), false);
    EXPECT_EQ(a.size(), 8u) << key;
    return a.size() < 8 ? -1 : static_cast<int32_t>(a[2] << 24 | a[3] << 16 | a[4] << 8 | a[5]);
  };
  // A booted device: 163 and 164 read 1, 165 and 171 read 0, 172 to 180 the defaults.
  struct Expect {
    uint16_t key;
    int32_t value;
  };
  const Expect fresh[] = {{163, 1}, {164, 1}, {165, 0}, {171, 0}, {172, 250}, {175, 1}, {177, 500}, {180, 10},
                          {161, 0}, {168, 0}, {181, 0}};
  for (const Expect& e : fresh) EXPECT_EQ(readBack(e.key), e.value) << e.key;

  // 171: the answer reads back the new value, the general status reports it.
  Bytes a = ParamExchange(imu, 5, Param(171, 1));
  EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 6), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(readBack(171), 1);
  uint8_t out[8];
  simdevices::ostrelimu::BuildStatusPayload(s, 2, out);
  EXPECT_EQ(out[5] & 0x04, 0x04);

  // 163: compass off when 0.
  ParamExchange(imu, 5, Param(163, 0));
  EXPECT_EQ(readBack(163), 0);
  // 164 with 0 twice: the first turns no-motion calibration off, the second changes nothing.
  ParamExchange(imu, 5, Param(164, 0));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x02);
  EXPECT_EQ(readBack(164), 0);
  s.calibrationBits |= 0x01;
  ParamExchange(imu, 5, Param(164, 0));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x03) << "unchanged";
  // 165: 2 starts a calibration, 0 afterwards keeps bit 0 and sets the mode to 0.
  ParamExchange(imu, 5, Param(165, 2));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x01);
  EXPECT_EQ(readBack(165), 2);
  ParamExchange(imu, 5, Param(165, 0));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x01);
  EXPECT_EQ(s.calibrationMode, 0);
  ParamExchange(imu, 5, Param(165, 1));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x03);
  ParamExchange(imu, 5, Param(165, 5));
  EXPECT_EQ(s.calibrationBits & 0x07, 0x05);
  // A calibration in progress turns on entry 0 (calibration status) at the next timer pass.
  Step(imu, 1);
  EXPECT_EQ(s.schedule.entries[0].periodMs, 100);
  simdevices::ostrelimu::BuildStatusPayload(s, 0, out);
  EXPECT_EQ(out[0], 0x50);
  // 175 set to 7: the active value changes, the read-back stays the stored default.
  a = ParamExchange(imu, 5, Param(175, 7));
  EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 6), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(s.activeTuning[3], 7);
  // Accepted ids that change nothing.
  const SimDeviceState before = s;
  for (uint16_t key : {161, 162, 167, 168}) ParamExchange(imu, 5, Param(key, 1234));
  EXPECT_EQ(s.settingsFlags, before.settingsFlags);
  EXPECT_EQ(s.calibrationBits, before.calibrationBits);
  EXPECT_EQ(s.yaw.sum, before.yaw.sum);
}

}  // namespace
}  // namespace kyvo::test
