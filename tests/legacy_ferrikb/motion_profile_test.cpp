// The motion-profile generator of control mode 7, stepped directly, and the attached-IMU link's
// status frame through the exported table.
#include <algorithm>
#include <vector>

#include "firmware_control.h"
#include "firmware_services.h"
#include "legacy_device_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
namespace at = simdevices::ferrikb::param_at;

class FerrikBProfileTest : public LegacyDeviceTest {
 protected:
  // A move from 0 to `target` with the given acceleration, cruise velocity and smoothing.
  simdevices::ferrikb::ProfileGenerator& Move(int32_t target, uint32_t accel, uint32_t cruise, uint8_t smoothing) {
    // S() also selects the device. The firmware routines below take no device argument, so they
    // must come after it.
    SimDeviceState& s = S();
    fw::SetParamU32(at::kProfile410, accel);
    fw::SetParamU32(at::kProfile411, cruise);
    fw::SetParamU8(at::kProfile412, smoothing);
    // The parameters are stored before the restart and the target is given after it. When Move
    // returns, the acceleration and cruise limit have already been derived from the parameters,
    // without a step in between.
    fw::RestartProfile();
    fw::SetProfileTarget(target);
    // A reference to the live state: later steps show through it, and a second Move changes what
    // the first reference sees.
    return s.profile;
  }
  // Advances the selected device's generator by 1 ms, so Move must have run before. Outputs that
  // are not wanted are passed as null.
  static int32_t Step() {
    int32_t position = 0;
    fw::ProfileStep(1, &position, nullptr, nullptr);
    return position;
  }
};

TEST_F(FerrikBProfileTest, AThousandUnitMoveEndsExactlyAtTheTargetWithoutOvershoot) {
  auto& p = Move(1000, 4000, 400, 0);
  int32_t peak = 0;
  int32_t last = 0;
  bool reachedCruise = false;
  // Ends on arrival, with the plan at 1000 * 16 = 16000 and at rest; the 5000 ms limit only bounds
  // a move that never settles.
  for (int ms = 0; ms < 5000 && !(p.planPosition == 16000 && p.planVelocity == 0); ++ms) {
    const int32_t position = Step();
    EXPECT_GE(position, last) << "moves one way";
    EXPECT_LE(p.planPosition, 16000);
    last = position;
    peak = std::max(peak, p.planVelocity);
    reachedCruise = reachedCruise || p.planVelocity == p.cruiseLimit;
  }
  EXPECT_EQ(p.planPosition, 16000);
  EXPECT_EQ(p.planVelocity, 0);
  EXPECT_TRUE(reachedCruise);
  // The plan works in sixteenths of a unit: 400 * 16 / 10 = 640.
  EXPECT_EQ(peak, 400 * 16 / 10);
  EXPECT_EQ(Step(), 1000);
}

TEST_F(FerrikBProfileTest, ASmoothedMoveNeverPassesTheTarget) {
  auto& p = Move(1000, 4000, 400, 4);
  // Runs the full time without an early exit, because the smoothed position is what must settle
  // here, not the plan.
  for (int ms = 0; ms < 6000; ++ms) {
    Step();
    ASSERT_LE(p.smoothPosition, 16000) << ms;
  }
  EXPECT_EQ(p.smoothPosition, 16000);
  EXPECT_EQ(p.smoothingFilter.length, 16);
  // Starts at -1 so that a step that writes nothing cannot pass for a velocity of 0.
  int32_t velocity = -1;
  fw::ProfileStep(1, nullptr, &velocity, nullptr);
  EXPECT_EQ(velocity, 0);
}

TEST_F(FerrikBProfileTest, TargetsRepeatBetweenUpdatesAndAZeroAccelerationCountsAsOne) {
  auto& p = Move(1000, 0, 0, 0);
  // An acceleration of 0 is taken as 1, and 1 * 16 gives 16. The cruise limit does not fall to 0
  // either.
  EXPECT_EQ(p.profileAccel, 16);
  EXPECT_EQ(p.cruiseLimit, 1);
  Move(-1000, 3000, 300, 0);
  int32_t position[10] = {};
  int32_t velocity[10] = {};
  // Gets the move under way first; at rest the next update might change nothing.
  for (int ms = 0; ms < 25; ++ms) Step();
  for (int ms = 0; ms < 10; ++ms) fw::ProfileStep(1, &position[ms], &velocity[ms], nullptr);
  // One update falls among the ten milliseconds: two runs of equal targets.
  int changes = 0;
  // The whole `||` expression adds 0 or 1, so a millisecond in which position and velocity both
  // change counts once.
  for (int ms = 1; ms < 10; ++ms) changes += position[ms] != position[ms - 1] || velocity[ms] != velocity[ms - 1];
  EXPECT_EQ(changes, 1);
  EXPECT_LT(velocity[9], 0) << "a move down";
}

TEST_F(FerrikBProfileTest, TheAuxiliaryTargetFollowsTheMoveAndTheStatusReportsIt) {
  auto& p = Move(0, 4000, 400, 0);
  fw::SetProfileTargetWithAux(1000, 200);
  uint8_t status[8] = {};
  // Stops at the first output at or past 8000, which is 500 of the 1000 units. The auxiliary
  // target covers 200 over the same move, so about 100 is due.
  for (int ms = 0; ms < 5000 && p.positionOut < 8000; ++ms) Step();
  ASSERT_GE(p.positionOut, 8000);
  fw::ProfileStatus(1, status);
  // Three bytes, high byte first, without sign extension: this works only because the values here
  // are not negative.
  const int32_t aux = status[0] << 16 | status[1] << 8 | status[2];
  EXPECT_GE(aux, 100);
  EXPECT_LE(aux, 102);
  fw::ProfileStatus(0, status);
  EXPECT_EQ(status[0] << 16 | status[1] << 8 | status[2], p.positionOut / 16);
  // The cast to int16_t restores the sign of the two-byte velocity.
  EXPECT_EQ(static_cast<int16_t>(status[3] << 8 | status[4]), p.velocityOut / 16);
  EXPECT_EQ(status[7] & 0x02, 0);
}

TEST_F(FerrikBProfileTest, ControlModeSevenDrivesTheClosedLoopTowardTheTarget) {
  WriteParam(410, 0, 4000);
  WriteParam(411, 0, 400);
  Hold(legacy_frames::ControlWord(7, 1000), 200);
  SimDeviceState& s = S();
  EXPECT_EQ(s.profile.profileTarget, 16000);
  EXPECT_GT(s.profile.planPosition, 0);
  // The loop is given the moving position of the profile in whole units, not the final target of
  // 1000.
  EXPECT_EQ(s.control.loopRecord0.target, s.profile.positionOut / 16);
}

class FerrikBImuLinkTest : public LegacyDeviceTest {
 protected:
  static constexpr uint32_t kLinkStatus = 0x02041680 | kN;
  static std::vector<std::vector<uint8_t>> LinkFrames() {
    std::vector<std::vector<uint8_t>> out;
    for (const SentFrame& f : sent) {
      if (f.arbId == kLinkStatus) out.push_back(f.data);
    }
    return out;
  }
};

TEST_F(FerrikBImuLinkTest, TheLinkStatusIsSentOnlyWhileAnImuIsAttached) {
  // The unattached half has to come first, since setting OstrelAttached back to 0 does not detach
  // it. Its empty result also proves that the frames found later were sent after attaching.
  Passes(600);
  EXPECT_TRUE(LinkFrames().empty());
  ASSERT_EQ(Set(h, "OstrelAttached", 1.0), 0);
  Passes(600);
  const auto frames = LinkFrames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back(), (std::vector<uint8_t>{0x01, 0x15, 0x27, 0x10, 0x01, 0x01, 0x01, 0x01}));
}

}  // namespace
}  // namespace kyvo::test
