// Stand-in motor controllers stepped together in the combinations a robot program puts their
// parts in: a follower behind a leader whose output stage clamps and ramps what it is asked; a
// profiled leader on a remote encoder with soft limits and a remote limit switch, whose step
// (every 1 ms for every device) allocates nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capi/control_encoders.h"
#include "standin_bus.h"
#include "support/alloc_counter.h"

namespace kyvo::simdevices::standins::combinations {
namespace {

namespace capi = vireon6::capi;
using stepped::Bus;
using stepped::FloatRaw;
using Encode = std::function<int32_t(uint8_t*, uint8_t, uint8_t*)>;

// The current limits off: what the output stage applies is what it is asked, however much
// current a starting motor draws.
constexpr _ConfigAllElement kStatorLimitOff{1907, 0};
constexpr _ConfigAllElement kSupplyLimitOff{1909, 0};
// The follower, a motor controller for external motors, drives the motor its arrangement selects
// (MotorArrangement Tavik_JST); without one it drives nothing.
constexpr _ConfigAllElement kArrangement{2366, 1};

// A follower drives what its leader's output stage applies, not what the leader was asked: the
// leader's peaks hold both, and the follower comes up along the leader's ramp. (Each still limits
// its own current.)
TEST(MotorCombinations, AFollowerDrivesWhatItsLeadersOutputStageApplies) {
  struct Case {
    const char* name;
    std::vector<_ConfigAllElement> leaderConfig;
    const char* request;
    Encode encode;
    int alignment;  // 0 aligned, 1 opposed
    int ms;
    uint16_t signal;  // read on both
    double leader;    // what the leader applies then, in its own direction
  };
  const auto volts = [](double v) -> Encode {
    return [v](uint8_t* d, uint8_t c, uint8_t* l) {
      return capi::EncodeVoltageOut(d, c, l, true, false, false, false, false, false, v, false);
    };
  };
  const Encode duty = [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDutyCycleOut(d, c, l, true, false, false, false, false, false, 0.8, false);
  };
  const Encode amperes = [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeTorqueCurrentFOC(d, c, l, false, false, false, false, false, false, 50.0, 1.0, 0.0);
  };
  const std::vector<Case> cases = {
      {"the forward voltage peak", {{1912, FloatRaw(4.0f)}}, "VoltageOut", volts(10.0), 0, 50, motor::kMotorVoltage,
       4.0},
      {"the reverse voltage peak, opposed", {{1913, FloatRaw(-3.0f)}}, "VoltageOut", volts(-10.0), 1, 50,
       motor::kMotorVoltage, -3.0},
      {"the forward duty-cycle peak", {{1910, FloatRaw(0.3f)}}, "DutyCycleOut", duty, 0, 50, motor::kDutyCycle, 0.3},
      {"the forward torque-current peak", {{1914, FloatRaw(20.0f)}}, "TorqueCurrentFOC", amperes, 0, 50,
       motor::kTorqueCurrent, 20.0},
      // 1 s from 0 V to 12 V: 1.2 V after 0.1 s.
      {"the open-loop voltage ramp", {{1923, FloatRaw(1.0f)}}, "VoltageOut", volts(12.0), 0, 100,
       motor::kMotorVoltage, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinDevice leader(*FindModelTraits(4), 1);
    StandinDevice follower(*FindModelTraits(7), 2);
    Bus bus{{&leader, &follower}};
    std::vector<_ConfigAllElement> config = c.leaderConfig;
    config.push_back(kStatorLimitOff);
    config.push_back(kSupplyLimitOff);
    stepped::Configure(leader, config);
    stepped::Configure(follower, {kStatorLimitOff, kSupplyLimitOff, kArrangement});
    const int alignment = c.alignment;
    bus.Send(follower, "Follower",
             [alignment](uint8_t* d, uint8_t n, uint8_t* l) { return capi::EncodeFollower(d, n, l, 1, alignment); });
    bus.Send(leader, c.request, c.encode);
    bus.Run(c.ms);
    const double direction = c.alignment == 0 ? 1.0 : -1.0;
    EXPECT_NEAR(leader.Signals().Get(c.signal), c.leader, 0.02);
    EXPECT_NEAR(follower.Signals().Get(c.signal), direction * c.leader, 0.02);
  }
}

// Every part at once: a profile on a remote encoder, soft limits, a limit switch read from a
// second encoder that sets the position as it asserts, a follower. The steps allocate nothing,
// the step in which the switch asserts and those in which the feedback encoder's data is invalid
// included.
TEST(MotorCombinations, TheStepOfEveryPartAtOnceAllocatesNothing) {
  StandinDevice encoder(*FindModelTraits(5), 3);
  StandinDevice switchEncoder(*FindModelTraits(5), 4);
  StandinDevice leader(*FindModelTraits(4), 1);
  StandinDevice follower(*FindModelTraits(7), 2);
  Bus bus{{&encoder, &switchEncoder, &leader, &follower}};
  ASSERT_EQ(switchEncoder.SetPhysicsInput("MagnetHealth", 0.0), 0);  // no magnet: the switch open
  stepped::Configure(leader, {{1877, FloatRaw(2.0f)},  // kP
                              {1920, 1},               // the remote encoder
                              {1921, 3},
                              {1944, FloatRaw(10.0f)},  // cruise, acceleration, jerk
                              {1945, FloatRaw(20.0f)},
                              {1946, FloatRaw(100.0f)},
                              {1940, 1},  // soft limits at ±50
                              {1941, 1},
                              {1942, FloatRaw(50.0f)},
                              {1943, FloatRaw(-50.0f)},
                              {1929, 1},  // the forward switch: the second encoder's magnet, setting 2.5
                              {1930, FloatRaw(2.5f)},
                              {1932, 4},
                              {1933, 4}});
  stepped::Configure(follower, {kArrangement});
  bus.Send(follower, "Follower", [](uint8_t* d, uint8_t n, uint8_t* l) { return capi::EncodeFollower(d, n, l, 1, 1); });
  bus.Send(leader, "KinetraVoltage", [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeKinetraVoltage(d, c, l, true, 0, false, false, false, false, 10.0, 0.0, false, false);
  });
  bus.Run(50);
  ASSERT_EQ(leader.Signals().Get(motor::kKinetraIsRunning), 1.0);
  {
    test::AllocationScope scope;
    bus.Run(200);
    EXPECT_EQ(scope.Count(), 0u) << "profile, feedback, limits, follower";
  }
  // The switch asserts: the leader's next step sets its position.
  ASSERT_EQ(switchEncoder.SetPhysicsInput("MagnetHealth", 3.0), 0);
  {
    test::AllocationScope scope;
    bus.Run(10);
    EXPECT_EQ(scope.Count(), 0u) << "the step in which the switch asserts";
  }
  EXPECT_NEAR(leader.Signals().Get(motor::kPosition), 2.5, 1e-9) << "the position the switch set";
  // The feedback encoder sees no magnet: the leader's loop rests on the position held.
  ASSERT_EQ(encoder.SetPhysicsInput("MagnetHealth", 0.0), 0);
  {
    test::AllocationScope scope;
    bus.Run(10);
    EXPECT_EQ(scope.Count(), 0u) << "the steps in which the feedback's data is invalid";
  }
  EXPECT_EQ(leader.Signals().Get(motor::kKinetraIsRunning), 0.0);
}

}  // namespace
}  // namespace kyvo::simdevices::standins::combinations
