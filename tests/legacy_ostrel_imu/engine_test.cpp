// The legacy IMU behind the simulation engine of the simulation build, which the test steps
// itself: a stand-alone IMU (device kind 2) on its own identifiers, and an IMU attached to a
// legacy motor controller (kind 3) that the robot side reaches through the controller's
// identifiers.
#include <vector>

#include "ferrikb_plugin.h"
#include "imu_plugin.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::platform::can::canframe_t;
using simdevices::ostrelimu::FindOstrelImuDevice;
using Bytes = std::vector<uint8_t>;

using OstrelImuEngineTest = SteppedEngineTest;

Bytes ParamBytes(uint16_t key, int32_t value, uint8_t byte7 = 0) {
  const auto u = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(key >> 4), static_cast<uint8_t>((key & 0x0F) << 4), static_cast<uint8_t>(u >> 24),
          static_cast<uint8_t>(u >> 16),   static_cast<uint8_t>(u >> 8),           static_cast<uint8_t>(u),
          0,                               byte7};
}

std::vector<canframe_t> With(const std::vector<canframe_t>& frames, uint32_t arbId) {
  std::vector<canframe_t> out;
  for (const canframe_t& f : frames) {
    if (f.arbId == arbId) out.push_back(f);
  }
  return out;
}

TEST_F(OstrelImuEngineTest, AStandAloneImuAnswersOnItsOwnIdentifiers) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::OstrelIMU, 41), 0);
  ASSERT_NE(FindOstrelImuDevice(41), nullptr);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::OstrelIMU, 41, "OstrelIMU[41]/:fusedHeading", 12.5), 0);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::OstrelIMU, 41, "FusedHeading", &v), 0);
  EXPECT_EQ(v, 12.5);
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::OstrelIMU, 41, "BusVoltage", &v), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::OstrelIMU, 41), 1201);
  Run(25, false);
  const auto frames = Drain();
  ASSERT_EQ(With(frames, 0x15042129).size(), 1u) << "boot frame";
  const auto fused = With(frames, 0x15042169);
  ASSERT_GE(fused.size(), 2u);
  // 12.5 degrees = 284 units: 0x00 0x11 0xC0.
  EXPECT_EQ(Bytes(fused.back().data, fused.back().data + 3), (Bytes{0x00, 0x11, 0xC0}));
}

// Ids 40 and up: the tests of the exported table use the lower ones in the same plug-in.
// The robot program talks to the attached IMU with the motor controller's identifiers of
// the remapped API classes; the IMU answers under them too. The motor controller of the same
// number keeps its own frames.
TEST_F(OstrelImuEngineTest, AnAttachedImuIsReachedThroughTheMotorControllersIdentifiers) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 44), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::AttachedOstrelIMU, 44), 0);
  EXPECT_EQ(Engine().CreateDevice(DeviceType::OstrelIMU, 44), 1202) << "one IMU library, one id";
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::AttachedOstrelIMU, 44, "OstrelAttached", 1.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 44, "OstrelAttached", 1.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::AttachedOstrelIMU, 44, "Yaw", 0.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::AttachedOstrelIMU, 44, "Yaw", 90.0), 0);
  Run(30, false);
  auto frames = Drain();
  // Status frames of the IMU arrive under the controller's type byte.
  const auto yaw = With(frames, 0x0204222C);
  ASSERT_FALSE(yaw.empty());
  EXPECT_EQ(Bytes(yaw.back().data, yaw.back().data + 3), (Bytes{0x00, 0x08, 0x00}));
  EXPECT_EQ(With(frames, 0x0204212C).size(), 1u) << "the IMU's boot frame";
  EXPECT_FALSE(With(frames, 0x020401EC).empty()) << "the controller's own status goes on";

  // A parameter write with the controller's identifier reaches the IMU.
  const Bytes write = ParamBytes(160, 45 * 64);
  Engine().SendFrame(0x02042CAC, write.data(), 8);
  Run(3, false);
  frames = Drain();
  const auto answer = With(frames, 0x02042C6C);
  ASSERT_EQ(answer.size(), 1u);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::AttachedOstrelIMU, 44, "Yaw", &v), 0);
  EXPECT_EQ(v, 45.0);
  // The control frame with bit 7 stops the IMU's version frame.
  const uint8_t control[4] = {0x80, 0, 0, 0};
  Engine().SendFrame(0x0204282C, control, 4);
  Run(400, false);
  frames = Drain();
  EXPECT_TRUE(With(frames, 0x0204232C).empty());
  EXPECT_FALSE(With(frames, 0x0204222C).empty());
  ASSERT_NE(FindOstrelImuDevice(44), nullptr);
  EXPECT_EQ(FindOstrelImuDevice(44)->frames.controlWord[0], 0x80);
  EXPECT_TRUE(FindOstrelImuDevice(44)->ostrelAttached);

  // Destroying the attached IMU ends the mapping: its identifiers are the controller's again.
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::AttachedOstrelIMU, 44), 0);
  Engine().SendFrame(0x02042CAC, write.data(), 8);
  Run(3, false);
  EXPECT_TRUE(With(Drain(), 0x02042C6C).empty());
}

}  // namespace
}  // namespace kyvo::test
