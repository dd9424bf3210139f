// A motor controller that follows another drives its leader's output in the direction its request
// names: a follower turns the way its leader turns (or against it) whatever the two inversions, a
// strict follower in its own configuration's direction whatever the leader's; of an open-loop and
// a closed-loop leader, of either model, reporting the Follower mode.
#include <functional>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "motor_test_support.h"

namespace kyvo::test::followers_test {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using vireon6::hardware::traits::CommonFerrik;
using namespace units::literals;

// A stand-in's supply: a duty cycle d applies d * 12 V.
constexpr double kSupply = 12.0;

// A motor controller of either model, and how its configuration is written.
struct Motor {
  CommonFerrik& device;
  int id;
  std::function<StatusCode(const configs::MotorOutputConfigs&)> applyOutput;
  std::function<StatusCode(const configs::Slot0Configs&)> applySlot0;
};

template <typename D>
Motor MotorOf(D& device) {
  return {device, device.GetDeviceID(),
          [&device](const configs::MotorOutputConfigs& c) { return device.GetConfigurator().Apply(c, kAnswer); },
          [&device](const configs::Slot0Configs& c) { return device.GetConfigurator().Apply(c, kAnswer); }};
}

configs::MotorOutputConfigs Output(bool inverted) {
  configs::MotorOutputConfigs c;
  c.Inverted =
      inverted ? signals::InvertedValue::Clockwise_Positive : signals::InvertedValue::CounterClockwise_Positive;
  return c;
}

class StandinFollowers : public StandinMotors {};

TEST_F(StandinFollowers, AFollowerDrivesItsLeadersOutputInTheDirectionItsRequestNames) {
  Start(kFerrikQKind, 1, "ferrik q");
  Start(kFerrikQEKind, 2, "ferrik qe");
  Start(kFerrikQKind, 3, "ferrik q");
  Start(kFerrikQEKind, 4, "ferrik qe");
  FerrikQ q1{1, ""};
  FerrikQE qe2{2, ""};
  FerrikQ q3{3, ""};
  FerrikQE qe4{4, ""};
  const Motor leaderQ = MotorOf(q1);
  const Motor leaderQE = MotorOf(qe2);
  const Motor followerQ = MotorOf(q3);
  const Motor followerQE = MotorOf(qe4);
  ASSERT_EQ(qe2.GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
  ASSERT_EQ(qe4.GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
  // The closed-loop leaders' velocity loop is all feed-forward: 0.5 V per rotation per second.
  configs::Slot0Configs feedForward;
  feedForward.kV = 0.5;
  ASSERT_EQ(leaderQ.applySlot0(feedForward), StatusCode::OK);
  ASSERT_EQ(leaderQE.applySlot0(feedForward), StatusCode::OK);

  const controls::VoltageOut sixVolts{6.0};
  const controls::DutyCycleOut halfDuty{0.5};
  const controls::VelocityVoltage fiveVoltLoop{10.0};  // kV * 10 rps
  constexpr auto kAligned = signals::MotorAlignmentValue::Aligned;
  constexpr auto kOpposed = signals::MotorAlignmentValue::Opposed;
  struct Case {
    const char* name;
    const Motor* leader;
    const Motor* follower;
    bool leaderInverted;
    bool followerInverted;
    const controls::ControlRequest* leads;
    std::function<StatusCode(const Motor& follower, int leaderId)> follow;
    double volts;  // the follower's output in its own direction
  };
  const auto follower = [](signals::MotorAlignmentValue alignment) {
    return [alignment](const Motor& m, int id) { return m.device.SetControl(controls::Follower{id, alignment}); };
  };
  const auto strict = [](const Motor& m, int id) { return m.device.SetControl(controls::StrictFollower{id}); };
  const auto differential = [](signals::MotorAlignmentValue alignment) {
    return [alignment](const Motor& m, int id) {
      return m.device.SetControl(controls::DifferentialFollower{id, alignment});
    };
  };
  const auto differentialStrict = [](const Motor& m, int id) {
    return m.device.SetControl(controls::DifferentialStrictFollower{id});
  };
  const std::vector<Case> cases = {
      {"aligned", &leaderQ, &followerQ, false, false, &sixVolts, follower(kAligned), 6.0},
      {"aligned, leader inverted", &leaderQ, &followerQ, true, false, &sixVolts, follower(kAligned), -6.0},
      {"aligned, follower inverted", &leaderQ, &followerQ, false, true, &sixVolts, follower(kAligned), -6.0},
      {"aligned, both inverted", &leaderQ, &followerQ, true, true, &sixVolts, follower(kAligned), 6.0},
      {"opposed", &leaderQ, &followerQ, false, false, &sixVolts, follower(kOpposed), -6.0},
      {"opposed, follower inverted", &leaderQ, &followerQ, false, true, &sixVolts, follower(kOpposed), 6.0},
      {"strict, leader inverted", &leaderQ, &followerQ, true, false, &sixVolts, strict, 6.0},
      {"strict, follower inverted", &leaderQ, &followerQ, false, true, &sixVolts, strict, 6.0},
      {"strict, both inverted", &leaderQ, &followerQ, true, true, &sixVolts, strict, 6.0},
      {"aligned behind a duty cycle, other model", &leaderQ, &followerQE, false, false, &halfDuty, follower(kAligned),
       0.5 * kSupply},
      {"opposed behind a closed loop, other model", &leaderQE, &followerQ, false, false, &fiveVoltLoop,
       follower(kOpposed), -5.0},
      {"aligned behind a closed loop, leader inverted", &leaderQE, &followerQE, true, false, &fiveVoltLoop,
       follower(kAligned), -5.0},
      {"strict behind a closed loop, follower inverted", &leaderQE, &followerQE, false, true, &fiveVoltLoop, strict,
       5.0},
      {"differential aligned, leader inverted", &leaderQ, &followerQ, true, false, &sixVolts, differential(kAligned),
       -6.0},
      {"differential opposed, follower inverted", &leaderQ, &followerQE, false, true, &sixVolts,
       differential(kOpposed), 6.0},
      {"differential strict, leader inverted", &leaderQE, &followerQ, true, false, &sixVolts, differentialStrict, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommonFerrik& f = c.follower->device;
    const auto volts = [&] { return f.GetMotorVoltage().GetValue().value(); };
    // From rest, so what the follower then applies is this case's.
    ASSERT_EQ(f.SetControl(controls::NeutralOut{}), StatusCode::OK);
    ASSERT_TRUE(Reaches(volts, 0.0, 1e-3));
    ASSERT_EQ(c.leader->applyOutput(Output(c.leaderInverted)), StatusCode::OK);
    ASSERT_EQ(c.follower->applyOutput(Output(c.followerInverted)), StatusCode::OK);
    ASSERT_EQ(c.leader->device.SetControl(*c.leads), StatusCode::OK);
    ASSERT_EQ(c.follow(*c.follower, c.leader->id), StatusCode::OK);

    EXPECT_TRUE(Reaches(volts, c.volts, 0.05));
    // It drives the kind of output its leader drives: a duty cycle stays a duty cycle.
    EXPECT_TRUE(Reaches([&] { return f.GetDutyCycle().GetValue().value(); }, c.volts / kSupply, 0.005));
    EXPECT_EQ(f.GetControlMode().GetValue(), signals::ControlModeValue::Follower);
  }
}

TEST_F(StandinFollowers, AFollowerWhoseLeaderIsNotHeardRests) {
  Start(kFerrikQKind, 5, "ferrik q");
  Start(kFerrikQEKind, 6, "ferrik qe");
  FerrikQ leader{5, ""};
  FerrikQE follower{6, ""};
  ASSERT_EQ(follower.GetConfigurator().Apply(ArrangedMotor(), kAnswer), StatusCode::OK);
  const auto volts = [&] { return follower.GetMotorVoltage().GetValue().value(); };
  ASSERT_EQ(leader.SetControl(controls::VoltageOut{6.0}), StatusCode::OK);
  ASSERT_EQ(follower.SetControl(controls::Follower{5, signals::MotorAlignmentValue::Aligned}), StatusCode::OK);
  ASSERT_TRUE(Reaches(volts, 6.0, 0.05));

  // The leader's stand-in goes: the follower rests, still a follower.
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, 5), 0);
  EXPECT_TRUE(Reaches(volts, 0.0, 1e-3));
  EXPECT_EQ(follower.GetControlMode().GetValue(), signals::ControlModeValue::Follower);
  // A leader number no device has: nothing to follow.
  ASSERT_EQ(follower.SetControl(controls::StrictFollower{40}), StatusCode::OK);
  EnabledFor(0.2);
  EXPECT_NEAR(volts(), 0.0, 1e-3);
  EXPECT_EQ(follower.GetControlMode().GetValue(), signals::ControlModeValue::Follower);
}

}  // namespace kyvo::test::followers_test
