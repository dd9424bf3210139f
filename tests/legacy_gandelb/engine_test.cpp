// The legacy follower behind the simulation engine of the simulation build, which the test
// steps itself: a legacy follower follows a legacy motor controller's frames, device to
// device, and answers its physics values by the state classes' long names.
#include <vector>

#include "control_frames.h"
#include "ferrikb_plugin.h"
#include "gandelb_plugin.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace engine_test {

namespace lf = legacy_frames;
using kyvo::vireon::platform::can::canframe_t;
using simdevices::ferrikb::FindFerrikBDevice;
using simdevices::gandelb::FindGandelBDevice;

constexpr uint32_t kLeader = 1;
constexpr uint32_t kFollower = 2;

class GandelBEngineTest : public SteppedEngineTest {
 protected:
  // `ms` steps of 1 ms with the robot side's frames: enable every 40 ms; every 10 ms the
  // leader's duty and the follower's follow word naming the leader.
  static void Drive(int ms, int16_t leaderDuty) {
    lf::Data follow = lf::ControlWord(5);
    follow[0] = 0x02;
    follow[1] = 0x04;
    follow[2] = kLeader;
    const lf::Data duty = lf::DutyWord(leaderDuty);
    for (int t = 0; t < ms; ++t) {
      if (t % 40 == 0) Engine().SendFrame(lf::kEnable, lf::kEnableData.data(), 8);
      if (t % 10 == 0) {
        Engine().SendFrame(lf::kNewerControl | kLeader, duty.data(), 8);
        Engine().SendFrame(0x01040200 | kFollower, follow.data(), 8);
      }
      Run(1, false);
    }
  }
};

TEST_F(GandelBEngineTest, ALegacyFollowerFollowsALegacyLeadersFrames) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, kLeader), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::GandelB, kFollower), 0);
  EXPECT_EQ(Engine().CreateDevice(DeviceType::GandelB, kFollower), 1202);
  const auto* leader = FindFerrikBDevice(kLeader);
  const auto* follower = FindGandelBDevice(kFollower);
  ASSERT_NE(leader, nullptr);
  ASSERT_NE(follower, nullptr);

  Drive(100, 300);
  EXPECT_EQ(leader->output.appliedOutput, 300);
  EXPECT_EQ(follower->listenIds[0], 0x020401C0u | kLeader);
  EXPECT_EQ(follower->output.appliedOutput, 300);
  Drive(60, -500);
  EXPECT_EQ(follower->output.appliedOutput, -500);

  // The robot side sees the follower's general status with the followed output.
  Drive(20, -500);
  int32_t reported = 0;
  int followerStatus = 0;
  for (const canframe_t& f : Drain()) {
    if (f.arbId != (0x010401C0u | kFollower)) continue;
    ++followerStatus;
    reported = lf::AppliedOutputOf(f.data);
  }
  EXPECT_GT(followerStatus, 0);
  EXPECT_EQ(reported, -500);

  // The leader falls silent to the follower: the follower goes neutral.
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikB, kLeader), 0);
  Drive(150, -500);
  EXPECT_EQ(follower->output.appliedOutput, 0);
}

TEST_F(GandelBEngineTest, PhysicsValuesByTheLongNames) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::GandelB, 7), 0);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::GandelB, 7, "GandelB[7]/:busVoltage", 12.0), 0);
  double v = 0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::GandelB, 7, "BusVoltage", &v), 0);
  EXPECT_DOUBLE_EQ(v, 419 * 14.72 / 514);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::GandelB, 7, "PercentOutput", 1.0), 1201);
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::GandelB, 7, "QuadEncPos", &v), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::GandelB, 7), 1201);
}

}  // namespace engine_test
}  // namespace kyvo::test
