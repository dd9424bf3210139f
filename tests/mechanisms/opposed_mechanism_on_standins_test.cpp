// The differential mechanisms with their motors opposed, on the simulation build: the mechanism
// configures its follower inverted against its leader and has it follow the leader's differential
// output opposed, and the pair holds its average and differential targets as an aligned one does.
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

namespace kyvo::test::opposed_mechanisms {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace mechanisms = vireon6::mechanisms;
using mechanisms::MechanismState;
using vireon6::hardware::FerrikQ;
using Constants = mechanisms::DifferentialMotorConstants<configs::FerrikQConfiguration>;

// Generous bounds for a loaded two-core machine; passes end as soon as the condition holds.
constexpr double kFirstSecond = 1.0;
constexpr double kSettleSeconds = 30.0;
constexpr double kHoldSeconds = 1.0;
constexpr double kAverageTarget = 1.0;
constexpr double kDifferentialTarget = 0.25;
constexpr double kTolerance = 0.02;

constexpr int kEnableFeedMs = 1000;

// The robot program's loop: every 20 ms it feeds enable, runs Periodic and sends the request.
template <typename M>
class Program {
 public:
  Program(M& arm, std::function<StatusCode(M&)> send) : arm_(arm), send_(std::move(send)) {}

  StatusCode Pass() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A loaded machine can hold this thread back for a few hundred milliseconds between two
    // passes: the feed outlasts that, so the devices stay enabled and a hold is not a lapse.
    c_kyvo_vireon6_unmanaged_feed_enable(kEnableFeedMs);
    arm_.Periodic();
    return send_(arm_);
  }
  // Passes while `holds` holds after each, for `seconds` of passes at most; true when it held
  // after every pass (`untilFirst`: until it first holds).
  bool Run(const std::function<bool()>& holds, double seconds, bool untilFirst) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      static_cast<void>(Pass());
      if (holds() == untilFirst) return untilFirst;
    }
    return !untilFirst;
  }
  double Average() { return arm_.GetAveragePosition().GetValue().value(); }
  double Differential() { return arm_.GetDifferentialPosition().GetValue().value(); }
  bool AtTargets() {
    return std::fabs(Average() - kAverageTarget) < kTolerance &&
           std::fabs(Differential() - kDifferentialTarget) < kTolerance;
  }
  std::string State() {
    std::ostringstream out;
    out << "state " << static_cast<int>(arm_.GetMechanismState()) << " average " << Average() << " differential "
        << Differential() << " leader " << arm_.GetLeader().GetPosition().GetValue().value() << " at "
        << arm_.GetLeader().GetMotorVoltage().GetValue().value() << " V, follower "
        << arm_.GetFollower().GetPosition().GetValue().value() << " at "
        << arm_.GetFollower().GetMotorVoltage().GetValue().value() << " V";
    return out.str();
  }

 private:
  M& arm_;
  std::function<StatusCode(M&)> send_;
};

class OpposedMechanismOnStandins : public DeviceApiSim {
 protected:
  static Constants OpposedConstants(int leader, int follower) {
    Constants k;
    k.LeaderId = leader;
    k.FollowerId = follower;
    k.Alignment = vireon6::signals::MotorAlignmentValue::Opposed;
    k.LeaderConfigs.Slot0.kP = 4;
    k.LeaderConfigs.Slot1.kP = 4;
    return k;
  }

  // Usable from the first pass, at its targets, and it stays there.
  template <typename M>
  static void HoldTargets(M& arm, const std::function<StatusCode(M&)>& send) {
    Program<M> program{arm, send};
    const auto firstSecond = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFirstSecond);
    while (std::chrono::steady_clock::now() < firstSecond) {
      ASSERT_EQ(program.Pass(), StatusCode::OK) << program.State();
      ASSERT_EQ(arm.GetMechanismState(), MechanismState::OK) << program.State();
    }
    ASSERT_TRUE(program.Run([&] { return program.AtTargets(); }, kSettleSeconds, true)) << program.State();
    EXPECT_TRUE(program.Run([&] { return program.AtTargets(); }, kHoldSeconds, false)) << program.State();
    EXPECT_EQ(arm.GetMechanismState(), MechanismState::OK) << program.State();
    // Each motor reports its own side of the pair, in its own direction.
    EXPECT_NEAR(arm.GetLeader().GetPosition().GetValue().value(), kAverageTarget + kDifferentialTarget,
                2 * kTolerance);
    EXPECT_NEAR(arm.GetFollower().GetPosition().GetValue().value(), kAverageTarget - kDifferentialTarget,
                2 * kTolerance);
    EXPECT_EQ(arm.GetFollower().GetControlMode().GetValue(), vireon6::signals::ControlModeValue::Follower);
    arm.SetNeutralOut();
  }
};

TEST_F(OpposedMechanismOnStandins, AnOpposedDifferentialMechanismHoldsItsTargets) {
  mechanisms::DifferentialMechanism<FerrikQ> arm{OpposedConstants(5, 6)};
  HoldTargets<mechanisms::DifferentialMechanism<FerrikQ>>(arm, [](auto& m) {
    return m.SetControl(controls::PositionVoltage{kAverageTarget}, controls::PositionVoltage{kDifferentialTarget});
  });
}

TEST_F(OpposedMechanismOnStandins, AnOpposedSimpleDifferentialMechanismHoldsItsTargets) {
  mechanisms::SimpleDifferentialMechanism<FerrikQ> arm{OpposedConstants(7, 8)};
  HoldTargets<mechanisms::SimpleDifferentialMechanism<FerrikQ>>(arm, [](auto& m) {
    return m.SetControl(controls::DifferentialPositionVoltage{kAverageTarget, kDifferentialTarget});
  });
}

}  // namespace kyvo::test::opposed_mechanisms
