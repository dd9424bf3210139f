// A differential mechanism used as a robot program uses it on the simulation build: the
// mechanism makes its devices (each device object starts its stand-in), the program calls
// Periodic and SetControl every 20 ms from the first pass, the stand-ins run the average and the
// differential loops, the mechanism reads the pair back, and a follower that disappears and
// comes back is seen as the mechanism's states say.
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "device_api_sim/device_api_fixture.h"
#include "hardware/ferrik_q.h"
#include "mechanisms/differential_mechanism.h"
#include "mechanisms/simple_differential_mechanism.h"
#include "platform/runtime_state.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace mechanisms = vireon6::mechanisms;
using mechanisms::DisabledReason;
using mechanisms::MechanismState;
using mechanisms::RequiresUserReason;
using vireon6::hardware::FerrikQ;
using Constants = mechanisms::DifferentialMotorConstants<configs::FerrikQConfiguration>;

// Generous bounds for a loaded two-core machine; passes end as soon as the condition holds.
constexpr double kFirstSecond = 1.0;
constexpr double kSettleSeconds = 30.0;
constexpr double kAverageTarget = 2.0;
constexpr double kDifferentialTarget = 0.25;
constexpr double kTolerance = 0.02;

constexpr int kEnableFeedMs = 1000;

// The robot program's loop: every 20 ms it feeds enable, runs Periodic and sends the request.
template <typename M>
class ArmProgram {
 public:
  ArmProgram(M& arm, std::function<StatusCode(M&)> send) : arm_(arm), send_(std::move(send)) {}

  // One pass of the loop; the status SetControl answered.
  StatusCode Pass() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A loaded machine can hold this thread back for a few hundred milliseconds between two
    // passes: the feed outlasts that, so the devices stay enabled and a hold is not a lapse.
    c_kyvo_vireon6_unmanaged_feed_enable(kEnableFeedMs);
    arm_.Periodic();
    return send_(arm_);
  }
  // Passes until `done` holds after one, for at most `seconds` of passes; true when it held.
  bool RunUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      static_cast<void>(Pass());
      if (done()) return true;
    }
    return false;
  }
  double Average() { return arm_.GetAveragePosition().GetValue().value(); }
  double Differential() { return arm_.GetDifferentialPosition().GetValue().value(); }
  double Leader() { return arm_.GetLeader().GetPosition().GetValue().value(); }
  double Follower() { return arm_.GetFollower().GetPosition().GetValue().value(); }
  bool AtTargets() {
    return std::fabs(Average() - kAverageTarget) < kTolerance &&
           std::fabs(Differential() - kDifferentialTarget) < kTolerance;
  }
  std::string State() {
    std::ostringstream out;
    out << "state " << static_cast<int>(arm_.GetMechanismState()) << " disabled "
        << static_cast<int>(arm_.GetDisabledReason()) << " user " << static_cast<int>(arm_.GetRequiresUserReason())
        << " average " << Average() << " differential " << Differential() << " leader " << Leader() << " follower "
        << Follower();
    return out.str();
  }

 private:
  M& arm_;
  std::function<StatusCode(M&)> send_;
};

class MechanismOnStandins : public DeviceApiSim {
 protected:
  // As a first-day program writes it: two ids and the gains of slots 0 and 1.
  static Constants ArmConstants(int leader, int follower) {
    Constants k;
    k.LeaderId = leader;
    k.FollowerId = follower;
    k.LeaderConfigs.Slot0.kP = 4;
    k.LeaderConfigs.Slot1.kP = 4;
    return k;
  }

  // The whole road: usable from the first pass, at its targets, read back, a missing follower
  // seen and recovered from.
  template <typename M>
  void DriveArm(M& arm, int followerId, const std::function<StatusCode(M&)>& send) {
    ArmProgram<M> program{arm, send};
    const auto firstSecond = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFirstSecond);
    while (std::chrono::steady_clock::now() < firstSecond) {
      const StatusCode status = program.Pass();
      ASSERT_EQ(status, StatusCode::OK) << program.State();
      ASSERT_EQ(arm.GetMechanismState(), MechanismState::OK) << program.State();
    }

    ASSERT_TRUE(program.RunUntil([&] { return program.AtTargets(); }, kSettleSeconds)) << program.State();
    // The pair's average and half difference are what the two motors report.
    EXPECT_TRUE(program.RunUntil(
        [&] {
          const double leader = program.Leader();
          const double follower = program.Follower();
          return std::fabs(program.Average() - (leader + follower) / 2.0) < kTolerance &&
                 std::fabs(program.Differential() - (leader - follower) / 2.0) < kTolerance;
        },
        kSettleSeconds))
        << program.State();
    EXPECT_NEAR(program.Leader(), kAverageTarget + kDifferentialTarget, 2 * kTolerance);
    EXPECT_NEAR(program.Follower(), kAverageTarget - kDifferentialTarget, 2 * kTolerance);
    // The follower runs as a follower and says so.
    EXPECT_EQ(arm.GetFollower().GetControlMode().GetValue(), vireon6::signals::ControlModeValue::Follower);

    // The follower's stand-in goes away: the leader raises its missing-follower fault.
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, followerId), 0);
    ASSERT_TRUE(program.RunUntil(
        [&] { return arm.GetDisabledReason() == DisabledReason::MissingDifferentialFerrikQ; }, kSettleSeconds))
        << program.State();
    EXPECT_EQ(arm.GetMechanismState(), MechanismState::Disabled);
    EXPECT_EQ(program.Pass(), StatusCode::MechanismFaulted);

    // Back again: its start is a reset, latched until the program clears it. Once the leader
    // hears its follower again, the missing follower is no longer the reason given.
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, followerId), 0);
    ASSERT_TRUE(program.RunUntil(
        [&] {
          return arm.GetMechanismState() == MechanismState::RequiresUserAction &&
                 arm.GetRequiresUserReason() == RequiresUserReason::DeviceHasReset &&
                 !arm.GetLeader().GetFault_MissingDifferentialFerrikQ(false).GetValue();
        },
        kSettleSeconds))
        << program.State();
    EXPECT_EQ(arm.GetDisabledReason(), DisabledReason::DeviceHasReset) << program.State();
    EXPECT_EQ(program.Pass(), StatusCode::MechanismFaulted);
    EXPECT_EQ(arm.GetDisabledReason(), DisabledReason::DeviceHasReset) << program.State();
    arm.ClearUserRequirement();
    ASSERT_TRUE(program.RunUntil([&] { return arm.GetMechanismState() == MechanismState::OK; }, kSettleSeconds))
        << program.State();
    EXPECT_EQ(program.Pass(), StatusCode::OK);
    EXPECT_TRUE(program.RunUntil([&] { return program.AtTargets(); }, kSettleSeconds)) << program.State();
    arm.SetNeutralOut();
  }
};

TEST_F(MechanismOnStandins, ADifferentialMechanismMadeWithItsDevicesHoldsItsTargetsAndSeesItsFollowerGo) {
  mechanisms::DifferentialMechanism<FerrikQ> arm{ArmConstants(1, 2)};
  DriveArm<mechanisms::DifferentialMechanism<FerrikQ>>(arm, 2, [](auto& m) {
    return m.SetControl(controls::PositionVoltage{kAverageTarget}, controls::PositionVoltage{kDifferentialTarget});
  });
}

TEST_F(MechanismOnStandins, ASimpleDifferentialMechanismMadeWithItsDevicesHoldsItsTargetsAndSeesItsFollowerGo) {
  mechanisms::SimpleDifferentialMechanism<FerrikQ> arm{ArmConstants(3, 4)};
  DriveArm<mechanisms::SimpleDifferentialMechanism<FerrikQ>>(arm, 4, [](auto& m) {
    return m.SetControl(controls::DifferentialPositionVoltage{kAverageTarget, kDifferentialTarget});
  });
}

TEST_F(MechanismOnStandins, ALeaderThatResetsBeforeTheFirstPeriodicRequiresTheUser) {
  // The program makes its mechanism, the leader's device restarts before the loop begins (its
  // start and its restart both come before the first look of Periodic), and the loop runs.
  mechanisms::DifferentialMechanism<FerrikQ> arm{ArmConstants(5, 6)};
  const uint32_t leader = arm.GetLeader().GetDeviceHash();
  ASSERT_TRUE(WaitUntil([&] { return Received(leader, vireon6::hardware::ParentDevice::kResetFlagsSpn); }))
      << "the leader's start is heard";
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, 5), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, 5), 0);
  ArmProgram<mechanisms::DifferentialMechanism<FerrikQ>> program{arm, [](auto& m) {
    return m.SetControl(controls::PositionVoltage{kAverageTarget}, controls::PositionVoltage{kDifferentialTarget});
  }};
  // The restart's reset flags reach the robot side before the creation returns in this build;
  // the bound only lets a loaded machine catch up.
  ASSERT_TRUE(program.RunUntil(
      [&] { return arm.GetMechanismState() == MechanismState::RequiresUserAction; }, kSettleSeconds))
      << program.State();
  EXPECT_EQ(arm.GetRequiresUserReason(), RequiresUserReason::DeviceHasReset);
  EXPECT_EQ(arm.GetDisabledReason(), DisabledReason::DeviceHasReset);
  EXPECT_EQ(program.Pass(), StatusCode::MechanismFaulted) << "the leader lost its configuration";

  arm.ClearUserRequirement();
  ASSERT_TRUE(program.RunUntil([&] { return arm.GetMechanismState() == MechanismState::OK; }, kSettleSeconds))
      << program.State();
  EXPECT_EQ(arm.GetDisabledReason(), DisabledReason::None);
  EXPECT_EQ(arm.GetRequiresUserReason(), RequiresUserReason::None);
  EXPECT_EQ(program.Pass(), StatusCode::OK);
  arm.SetNeutralOut();
}

TEST_F(MechanismOnStandins, ALeaderThatGoesSilentStopsTheMechanismUntilItComesBack) {
  // The leader's stand-in goes away (a cut cable, a tripped breaker): its last "no fault"
  // must not keep the mechanism running with a follower that follows nothing.
  mechanisms::DifferentialMechanism<FerrikQ> arm{ArmConstants(7, 8)};
  ArmProgram<mechanisms::DifferentialMechanism<FerrikQ>> program{arm, [](auto& m) {
    return m.SetControl(controls::PositionVoltage{kAverageTarget}, controls::PositionVoltage{kDifferentialTarget});
  }};
  for (int pass = 0; pass < 10; ++pass) ASSERT_EQ(program.Pass(), StatusCode::OK) << program.State();

  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, 7), 0);
  // Each pass, the leader's fault flags as Periodic read them: disabled in the pass they first
  // read unheard (stale), or at the latest within three passes of it.
  int pass = 0;
  int firstUnheard = -1;
  const bool disabled = program.RunUntil(
      [&] {
        ++pass;
        const StatusCode status = arm.GetLeader().GetFault_MissingDifferentialFerrikQ(false).GetStatus();
        if (firstUnheard < 0 && (status.IsError() || status == StatusCode::CanMessageStale)) firstUnheard = pass;
        return arm.GetDisabledReason() == DisabledReason::MissingDifferentialFerrikQ;
      },
      kSettleSeconds);
  ASSERT_TRUE(disabled) << program.State();
  ASSERT_GE(firstUnheard, 1) << "disabled before the leader was found silent";
  EXPECT_LE(pass - firstUnheard, 2) << "passes from the first silent read to the state";
  EXPECT_EQ(arm.GetMechanismState(), MechanismState::Disabled);
  EXPECT_EQ(program.Pass(), StatusCode::MechanismFaulted);
  EXPECT_EQ(arm.GetDisabledReason(), DisabledReason::MissingDifferentialFerrikQ) << "still silent";

  // Back: its start is a reset, latched until the program clears it, as today.
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, 7), 0);
  ASSERT_TRUE(program.RunUntil(
      [&] {
        return arm.GetMechanismState() == MechanismState::RequiresUserAction &&
               arm.GetDisabledReason() == DisabledReason::DeviceHasReset;
      },
      kSettleSeconds))
      << program.State();
  EXPECT_EQ(arm.GetRequiresUserReason(), RequiresUserReason::DeviceHasReset);
  EXPECT_EQ(program.Pass(), StatusCode::MechanismFaulted);
  arm.ClearUserRequirement();
  ASSERT_TRUE(program.RunUntil([&] { return arm.GetMechanismState() == MechanismState::OK; }, kSettleSeconds))
      << program.State();
  EXPECT_EQ(program.Pass(), StatusCode::OK);
  arm.SetNeutralOut();
}

}  // namespace
}  // namespace kyvo::test
