// The legacy motor controller's plug-in behind the simulation engine of the simulation build,
// which the test steps itself: creation by device kind, robot frames in, device frames out,
// physics values, device-to-device frames by wanted ids, and a device created anew.
#include <vector>

#include "ferrikb_plugin.h"
#include "firmware_control.h"
#include "sim_firmware.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::platform::can::canframe_t;
using simdevices::ferrikb::FindFerrikBDevice;

using FerrikBEngineTest = SteppedEngineTest;

TEST_F(FerrikBEngineTest, ALegacyMotorControllerRunsBehindTheEngine) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 21), 0);
  EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 63), 1202);
  const auto* device = FindFerrikBDevice(21);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->deviceNumber, 21);
  EXPECT_NE(device->paramStore.paramStoreFlags & simdevices::ferrikb::ParamStore::kReady, 0);

  // Robot side to device: the enable frame.
  Run(1, true);
  EXPECT_EQ(device->ages.enableAge, 0);

  // Physics through the engine, by the long names of the state classes.
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 21, "FerrikB[21]/:busVoltage", 12.5), 0);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 21, "BusVoltage", &v), 0);
  EXPECT_DOUBLE_EQ(v, 428 * 12.0 / 411);
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 21, "FusedHeading", &v), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikB, 21), 1201);

  // Device to robot side: the renumbering exchange announces itself after 300 ms.
  Run(305, false);
  bool announced = false;
  for (const canframe_t& f : Drain()) announced = announced || f.arbId == (0x0204F800u | 21);
  EXPECT_TRUE(announced);
}

TEST_F(FerrikBEngineTest, ADeviceGetsTheFramesOfOthersItListensTo) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 22), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 23), 0);
  auto* listener = FindFerrikBDevice(23);
  ASSERT_NE(listener, nullptr);
  // Device 23's remote sensor 0 is device 22's sensor status (kind 1), sent every 20 ms.
  simdevices::ferrikb::SimFirmware::SelectInstance(listener);
  simdevices::ferrikb::SimFirmware::SetParamU8(simdevices::ferrikb::param_at::kRemoteSensorKind, 1);
  simdevices::ferrikb::SimFirmware::SetParamU8(simdevices::ferrikb::param_at::kRemoteSensorDevice, 22);
  const int32_t before = listener->rx.receivedTotal;
  Run(305, false);
  EXPECT_GT(listener->rx.receivedTotal, before) << "delivered at the step after it was sent";
}

TEST_F(FerrikBEngineTest, ADeviceCreatedAgainStartsFromPowerOn) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 24), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 24, "BusVoltage", 6.0), 0);
  Run(5, false);
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikB, 24), 0);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 24, "BusVoltage", &v), 1200) << "forgotten";
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 24), 0) << "the kept device is started anew";
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 24, "BusVoltage", &v), 0);
  EXPECT_EQ(v, 12.0);
  EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 24), 1202) << "a running device is left alone";
}

TEST_F(FerrikBEngineTest, StatusFramesReachTheRobotSide) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 25), 0);
  Run(45, false);
  int general = 0, startup = 0;
  for (const canframe_t& f : Drain()) {
    general += f.arbId == (0x020401C0u | 25) ? 1 : 0;
    startup += f.arbId == (0x02041500u | 25) ? 1 : 0;
  }
  EXPECT_GE(general, 3) << "every 10 ms";
  EXPECT_LE(general, 4);
  EXPECT_EQ(startup, 1);
}

}  // namespace
}  // namespace kyvo::test
