// The legacy motor controller in the simulation build, driven by raw control frames that go
// out through the simulated bus's exports and its bus manager, reports its output in the
// status frames the robot side receives; a second one follows it from its status frame.
#include "control_frames.h"
#include "ferrikb_plugin.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/network_state_manager.h"
#include "stepped_engine_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace can = kyvo::vireon::platform::can;
namespace lf = legacy_frames;
using simdevices::ferrikb::FindFerrikBDevice;

class FerrikBBusTest : public SteppedEngineTest {
 protected:
  void TearDown() override {
    can::NetworkStateManager::DisposeInstance();
    SteppedEngineTest::TearDown();
  }

  static void SendOnBus(uint32_t arbId, const lf::Data& data) {
    int status = -1;
    can::CANComm_SendMessage(arbId, data.data(), 8, &status, "", false);
    EXPECT_EQ(status, 0);
  }

  // `ms` engine steps; the robot program sends the enable frame every 40 ms and each of the
  // control words every 10 ms.
  static void Drive(const std::vector<std::pair<uint32_t, lf::Data>>& words, int ms) {
    for (int t = 0; t < ms; ++t) {
      if (t % 40 == 0) SendOnBus(lf::kEnable, lf::kEnableData);
      if (t % 10 == 0) {
        for (const auto& [id, data] : words) SendOnBus(id, data);
      }
      g_steppedNowNs += kMs;
      Engine().Step();
    }
  }

  // Waits for the robot side to hold a general status frame of `device` reporting `applied`.
  static bool ReportsOutput(uint32_t device, int32_t applied) {
    return WaitUntil([&] {
      can::canframe_t frame{};
      int status = -1;
      can::CANComm_ReceiveMessage(lf::kGeneralStatus | device, frame, &status, "", false);
      return status == 0 && frame.len == 8 && lf::AppliedOutputOf(frame.data) == applied;
    });
  }
};

TEST_F(FerrikBBusTest, RawControlFramesOnTheSimulatedBusShowInTheStatusFrames) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 31), 0);
  Drive({{lf::kNewerControl | 31, lf::DutyWord(512)}}, 60);
  EXPECT_TRUE(ReportsOutput(31, 512));
  EXPECT_EQ(FindFerrikBDevice(31)->output.appliedOutput, 512);
  double percent = 0;
  ASSERT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 31, "PercentOutput", &percent), 0);
  EXPECT_DOUBLE_EQ(percent, 512 / 1023.0);

  Drive({{lf::kNewerControl | 31, lf::DutyWord(-250)}}, 30);
  EXPECT_TRUE(ReportsOutput(31, -250));

  // Without control words the device stops driving within 100 ms.
  Drive({}, 130);
  EXPECT_TRUE(ReportsOutput(31, 0));
}

TEST_F(FerrikBBusTest, AFollowerDrivesWhatItsLeaderReports) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 32), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 33), 0);
  lf::Data follow = lf::ControlWord(5);
  follow[2] = 32;  // the leader's device number
  Drive({{lf::kNewerControl | 32, lf::DutyWord(300)}, {lf::kNewerControl | 33, follow}}, 80);
  EXPECT_EQ(FindFerrikBDevice(33)->listenIds[0], lf::kGeneralStatus | 32);
  EXPECT_EQ(FindFerrikBDevice(33)->output.appliedOutput, 300);
  EXPECT_TRUE(ReportsOutput(33, 300));
}

}  // namespace
}  // namespace kyvo::test
