// The motion profiles of the stand-in motor controllers when the world under them is not the plain
// one: a mechanism that turns on and on (the loop's ContinuousWrap), a supply that reads 0 V when
// the profile is asked, and a position set anew (a position write, a limit switch's autoset) while
// the profile runs. Each row sends its request through the device class and reads what the
// mechanism did through its status signals; the rows of a table run side by side, each on a device
// of its own.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

namespace kyvo::test::profile_world {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using vireon6::BaseStatusSignal;
using vireon6::hardware::FerrikQ;
using namespace units::literals;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// A row's mechanism has come to rest on its profile's target once it has stood there this long.
constexpr double kRestSeconds = 0.3;

// One row's motor, and what the program reads of it.
class Watched {
 public:
  explicit Watched(int number) : motor_(number, ""), state_(motor_, sim::ChassisReference::Aligned) {}

  FerrikQ& Motor() { return motor_; }
  sim::FerrikQSimState& State() { return state_; }

  // The latest frames' values; false while one is missing.
  bool Read() {
    auto& position = motor_.GetPosition(false);
    auto& velocity = motor_.GetVelocity(false);
    auto& rotor = motor_.GetRotorPosition(false);
    auto& running = motor_.GetKinetraIsRunning(false);
    auto& atTarget = motor_.GetKinetraAtTarget(false);
    auto& error = motor_.GetClosedLoopError(false);
    if (BaseStatusSignal::RefreshAll(position, velocity, rotor, running, atTarget, error) != StatusCode::OK) {
      return false;
    }
    position_ = position.GetValue().value();
    velocity_ = velocity.GetValue().value();
    rotor_ = rotor.GetValue().value();
    running_ = running.GetValue();
    atTarget_ = atTarget.GetValue();
    error_ = error.GetValue();
    lowest_ = std::min(lowest_, position_);
    highest_ = std::max(highest_, position_);
    // At rest on its target: the profile has ended there and the mechanism stands.
    const auto now = std::chrono::steady_clock::now();
    if (!atTarget_ || running_ || std::fabs(velocity_) > 0.02) restingSince_ = now;
    rested_ = now - restingSince_ >= std::chrono::duration<double>(kRestSeconds);
    return true;
  }
  // From here on the extent counts afresh.
  void StartWatching() {
    lowest_ = position_;
    highest_ = position_;
    restingSince_ = std::chrono::steady_clock::now();
    rested_ = false;
  }

  double position_ = 0.0, velocity_ = 0.0, rotor_ = 0.0, error_ = 0.0;
  bool running_ = false, atTarget_ = false;
  // The lowest and highest position read since StartWatching, and whether it has come to rest.
  double lowest_ = 0.0, highest_ = 0.0;
  bool rested_ = false;

 private:
  FerrikQ motor_;
  sim::FerrikQSimState state_;
  std::chrono::steady_clock::time_point restingSince_ = std::chrono::steady_clock::now();
};

class ProfileWorld : public StandinMotors {
 protected:
  // What a row sets up beside the gains: the loops' wrap, the profile's cruise velocity and
  // acceleration, and the limit switches.
  struct Setup {
    bool wrap = false;
    bool differentialWrap = false;
    double cruise = 5.0;
    double acceleration = 10.0;
    std::function<void(configs::HardwareLimitSwitchConfigs&)> hard = nullptr;
  };

  // Gains that follow a position reference closely, the brake in neutral (a limit that holds the
  // motor back stops it where it is), and `setup`.
  static testing::AssertionResult Configure(FerrikQ& motor, const Setup& setup) {
    configs::Slot0Configs gains;
    gains.kP = 4.0;
    gains.kD = 0.3;
    gains.kV = 0.12;
    configs::KinetraConfigs profile;
    profile.KinetraCruiseVelocity = setup.cruise;
    profile.KinetraAcceleration = setup.acceleration;
    profile.KinetraExpo_kV = 1.2;
    profile.KinetraExpo_kA = 0.6;
    configs::ClosedLoopGeneralConfigs general;
    general.ContinuousWrap = setup.wrap;
    general.DifferentialContinuousWrap = setup.differentialWrap;
    configs::MotorOutputConfigs output;
    output.NeutralMode = signals::NeutralModeValue::Brake;
    configs::HardwareLimitSwitchConfigs limits;
    if (setup.hard) setup.hard(limits);
    auto& c = motor.GetConfigurator();
    if (c.Apply(gains, kAnswer) != StatusCode::OK || c.Apply(profile, kAnswer) != StatusCode::OK ||
        c.Apply(general, kAnswer) != StatusCode::OK || c.Apply(output, kAnswer) != StatusCode::OK ||
        c.Apply(limits, kAnswer) != StatusCode::OK) {
      return testing::AssertionFailure() << "configuration not taken";
    }
    return testing::AssertionSuccess();
  }

  // Starts `count` stand-in motors (numbers from 1), each watched.
  static std::vector<std::unique_ptr<Watched>> StartMotors(size_t count) {
    std::vector<std::unique_ptr<Watched>> motors;
    for (size_t i = 0; i < count; ++i) {
      const int number = static_cast<int>(i) + 1;
      Start(kFerrikQKind, number, "ferrik q");
      motors.push_back(std::make_unique<Watched>(number));
    }
    return motors;
  }

  // Sets each motor's position to `positions[i]` and waits until it reads so.
  static testing::AssertionResult Place(std::vector<std::unique_ptr<Watched>>& motors,
                                        const std::vector<double>& positions) {
    for (size_t i = 0; i < motors.size(); ++i) {
      if (motors[i]->Motor().SetPosition(units::angle::turn_t{positions[i]}, kAnswer) != StatusCode::OK) {
        return testing::AssertionFailure() << "position " << positions[i] << " not written";
      }
      const testing::AssertionResult placed =
          Reaches([&] { return motors[i]->Motor().GetPosition().GetValue().value(); }, positions[i], 1e-3);
      if (!placed) return placed;
    }
    return testing::AssertionSuccess();
  }

  // Reads every motor while enable is fed, `each(i)` after every read of motor i, until every
  // motor has come to rest on its profile's target.
  static bool UntilAllRest(std::vector<std::unique_ptr<Watched>>& motors,
                           const std::function<void(size_t)>& each = nullptr) {
    return WhileEnabled([&] {
      bool all = true;
      for (size_t i = 0; i < motors.size(); ++i) {
        if (motors[i]->Read() && each) each(i);
        all = all && motors[i]->rested_;
      }
      return all;
    });
  }
};

// What a row asks for.
enum class Ask { Kinetra, SCurve, Expo, DynamicExpo };

const char* NameOf(Ask ask, bool differential) {
  switch (ask) {
    case Ask::Kinetra: return differential ? "DifferentialKinetraVoltage" : "KinetraVoltage";
    case Ask::SCurve: return "DynamicKinetraVoltage with jerk";
    case Ask::Expo: return differential ? "DifferentialKinetraExpoVoltage" : "KinetraExpoVoltage";
    case Ask::DynamicExpo: return "DynamicKinetraExpoVoltage";
  }
  return "";
}

// `ask` to `target`: a differential request holds the pair's average there (the motor's own
// position, with no partner) and its difference at 0.
StatusCode Send(FerrikQ& motor, Ask ask, bool differential, double target) {
  switch (ask) {
    case Ask::Kinetra:
      return differential ? motor.SetControl(controls::DifferentialKinetraVoltage{target, 0.0})
                          : motor.SetControl(controls::KinetraVoltage{target});
    case Ask::SCurve:
      return motor.SetControl(controls::DynamicKinetraVoltage{target, 5.0, 10.0, 80.0});
    case Ask::Expo:
      return differential ? motor.SetControl(controls::DifferentialKinetraExpoVoltage{target, 0.0})
                          : motor.SetControl(controls::KinetraExpoVoltage{target});
    case Ask::DynamicExpo:
      return motor.SetControl(controls::DynamicKinetraExpoVoltage{target, 1.2, 0.6, 5.0});
  }
  return StatusCode::InvalidParamValue;
}

// With the wrap on, a profile goes where the loop it feeds goes: the shorter way round to the
// target's equivalent nearest where the mechanism stands, however many rotations either lies from
// 0, and no further than there on the way. A request's average loop wraps by ContinuousWrap, also
// in a differential request; without it the profile goes where it is asked.
TEST_F(ProfileWorld, WithTheWrapOnAProfileGoesTheShorterWayRound) {
  struct Row {
    Ask ask;
    bool differential;
    double start, target;
    bool wrap, differentialWrap;
    double end;  // the distance travelled is end - start
  };
  const std::vector<Row> rows = {
      {Ask::Kinetra, false, 0.45, -0.45, true, false, 0.55},
      {Ask::Kinetra, false, -0.45, 0.45, true, false, -0.55},
      {Ask::Kinetra, false, 3.45, 0.45, true, false, 3.45},
      {Ask::Kinetra, false, -2.3, 0.4, true, false, -2.6},
      {Ask::Kinetra, false, 0.2, 5.1, true, false, 0.1},
      {Ask::SCurve, false, 0.45, -0.45, true, false, 0.55},
      {Ask::Expo, false, 0.45, -0.45, true, false, 0.55},
      {Ask::Expo, false, 3.45, 0.45, true, false, 3.45},
      {Ask::DynamicExpo, false, 1.2, 0.0, true, false, 1.0},
      {Ask::Kinetra, true, 0.45, -0.45, true, false, 0.55},
      {Ask::Expo, true, -1.55, 0.5, true, false, -1.5},
      // No wrap of the loop the profile feeds: where it is asked.
      {Ask::Kinetra, false, 0.45, -0.45, false, false, -0.45},
      {Ask::Kinetra, true, 0.45, -0.45, false, true, -0.45},
  };
  auto motors = StartMotors(rows.size());
  std::vector<double> starts;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(Configure(motors[i]->Motor(), {.wrap = rows[i].wrap, .differentialWrap = rows[i].differentialWrap}))
        << i;
    starts.push_back(rows[i].start);
  }
  ASSERT_TRUE(Place(motors, starts));
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(motors[i]->Read() || WaitUntil([&] { return motors[i]->Read(); }));
    motors[i]->StartWatching();
    ASSERT_EQ(Send(motors[i]->Motor(), rows[i].ask, rows[i].differential, rows[i].target), StatusCode::OK);
  }
  EXPECT_TRUE(UntilAllRest(motors));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const Watched& m = *motors[i];
    std::ostringstream row;
    row << NameOf(r.ask, r.differential) << " " << r.target << " from " << r.start
        << (r.wrap ? ", ContinuousWrap" : "") << (r.differentialWrap ? ", DifferentialContinuousWrap" : "")
        << ": to " << r.end << " (" << r.end - r.start << " rotation); went from " << m.lowest_ << " to "
        << m.highest_;
    SCOPED_TRACE(row.str());
    EXPECT_NEAR(m.position_, r.end, 0.01);
    EXPECT_GE(m.lowest_, std::min(r.start, r.end) - 0.05);
    EXPECT_LE(m.highest_, std::max(r.start, r.end) + 0.05);
    EXPECT_TRUE(m.atTarget_);
  }
  for (auto& m : motors) static_cast<void>(m->Motor().SetControl(controls::NeutralOut{}));
}

// An exponential profile's velocity is what the supply gives: asked while the supply reads 0 V it
// cannot move, and holds where the mechanism is, neither running nor at its target. Once the
// supply returns it runs, from there, to its target.
TEST_F(ProfileWorld, AProfileAskedWithoutSupplyRunsOnceTheSupplyReturns) {
  struct Row {
    const char* name;
    std::function<StatusCode(FerrikQ&)> send;
  };
  constexpr double kTarget = 2.0;
  const std::vector<Row> rows = {
      {"KinetraExpoVoltage", [](FerrikQ& m) { return m.SetControl(controls::KinetraExpoVoltage{kTarget}); }},
      {"DynamicKinetraExpoVoltage",
       [](FerrikQ& m) { return m.SetControl(controls::DynamicKinetraExpoVoltage{kTarget, 1.2, 0.6, 0.0}); }},
      {"DifferentialKinetraExpoVoltage",
       [](FerrikQ& m) { return m.SetControl(controls::DifferentialKinetraExpoVoltage{kTarget, 0.0}); }},
  };
  auto motors = StartMotors(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(Configure(motors[i]->Motor(), {})) << rows[i].name;
    ASSERT_EQ(motors[i]->State().SetSupplyVoltage(0_V), StatusCode::OK);
    ASSERT_EQ(rows[i].send(motors[i]->Motor()), StatusCode::OK) << rows[i].name;
  }
  EnabledFor(kRestSeconds);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    Watched& m = *motors[i];
    ASSERT_TRUE(WhileEnabled([&] { return m.Read(); }));
    EXPECT_NEAR(m.position_, 0.0, 1e-3);
    EXPECT_FALSE(m.running_);
    EXPECT_FALSE(m.atTarget_);
    m.StartWatching();
  }
  for (auto& m : motors) ASSERT_EQ(m->State().SetSupplyVoltage(12_V), StatusCode::OK);
  EXPECT_TRUE(UntilAllRest(motors));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_NEAR(motors[i]->position_, kTarget, 0.01);
    EXPECT_TRUE(motors[i]->atTarget_);
  }
  for (auto& m : motors) static_cast<void>(m->Motor().SetControl(controls::NeutralOut{}));
}

// A position write, or a limit switch's autoset, while a profile runs changes the coordinates the
// mechanism is read in, nothing else: the profile moves with the position, so the loop's error
// stays what it was (the output does not jump) and the mechanism travels as far as it was asked
// to. A switch that stops a homing move with an autoset leaves the motor held against it, never
// pushed away. The profiles cruise at 1 rps: a step of the engine that a loaded machine holds back
// (at most 0.5 s) opens the error by half a rotation, far less than the coordinates change.
TEST_F(ProfileWorld, APositionSetWhileAProfileRunsMovesNothing) {
  struct Row {
    const char* name;
    std::function<StatusCode(FerrikQ&)> send;
    std::function<void(configs::HardwareLimitSwitchConfigs&)> hard;
    double mark;  // the position is set anew once the mechanism passes this
    std::function<StatusCode(Watched&)> set;
    double travel;  // what the rotor turns in all (kNone: not checked)
    double away;    // the direction away from a switch that holds the motor back (0: none)
  };
  const auto kinetra = [](double target) {
    return [target](FerrikQ& m) { return m.SetControl(controls::KinetraVoltage{target}); };
  };
  // The program keeps the robot enabled while it waits for the write's answer: a lapse would end
  // the profile, and the next would start in the new coordinates.
  const auto write = [](double position) {
    return [position](Watched& m) {
      c_kyvo_vireon6_unmanaged_feed_enable(static_cast<int32_t>(kAnswer.value() * 1000.0));
      return m.Motor().SetPosition(units::angle::turn_t{position}, kAnswer);
    };
  };
  const std::vector<Row> rows = {
      {"a position write to -5 during KinetraVoltage 3", kinetra(3.0), nullptr, 1.5, write(-5.0), 3.0, 0.0},
      {"a position write to -5 during DynamicKinetraExpoVoltage 3",
       [](FerrikQ& m) { return m.SetControl(controls::DynamicKinetraExpoVoltage{3.0, 1.2, 0.6, 1.0}); }, nullptr,
       1.5, write(-5.0), 3.0, 0.0},
      {"an autoset to 10 of a forward switch whose limit is not enabled", kinetra(3.0),
       [](configs::HardwareLimitSwitchConfigs& hard) {
         hard.ForwardLimitEnable = false;
         hard.ForwardLimitAutosetPositionEnable = true;
         hard.ForwardLimitAutosetPositionValue = 10.0;
       },
       1.5, [](Watched& m) { return m.State().SetForwardLimit(true); }, 3.0, 0.0},
      {"homing: an autoset to -4 of the reverse switch that stops it", kinetra(-3.0),
       [](configs::HardwareLimitSwitchConfigs& hard) {
         hard.ReverseLimitAutosetPositionEnable = true;
         hard.ReverseLimitAutosetPositionValue = -4.0;
       },
       -1.5, [](Watched& m) { return m.State().SetReverseLimit(true); }, kNone, 1.0},
  };
  auto motors = StartMotors(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(Configure(motors[i]->Motor(), {.cruise = 1.0, .acceleration = 2.0, .hard = rows[i].hard}))
        << rows[i].name;
    ASSERT_TRUE(motors[i]->Read() || WhileEnabled([&] { return motors[i]->Read(); }));
  }
  // What each row saw from the moment its position was set.
  struct Seen {
    bool set = false;
    bool runningThen = false;
    double worstError = 0.0;
    // How far the rotor has come, and come back, away from the switch since.
    double nearest = std::numeric_limits<double>::infinity();
    double retreat = 0.0;
  };
  std::vector<Seen> seen(rows.size());
  std::vector<double> rotorAtStart;
  for (size_t i = 0; i < rows.size(); ++i) {
    rotorAtStart.push_back(motors[i]->rotor_);
    motors[i]->StartWatching();
    ASSERT_EQ(rows[i].send(motors[i]->Motor()), StatusCode::OK) << rows[i].name;
  }
  EXPECT_TRUE(UntilAllRest(motors, [&](size_t i) {
    const Row& r = rows[i];
    Watched& m = *motors[i];
    Seen& s = seen[i];
    if (!s.set && (r.mark > 0.0 ? m.position_ >= r.mark : m.position_ <= r.mark)) {
      s.set = true;
      s.runningThen = m.running_;
      EXPECT_EQ(r.set(m), StatusCode::OK) << r.name;
      return;
    }
    if (!s.set) return;
    s.worstError = std::max(s.worstError, std::fabs(m.error_));
    s.nearest = std::min(s.nearest, r.away * m.rotor_);
    s.retreat = std::max(s.retreat, r.away * m.rotor_ - s.nearest);
  }));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(s.set) << "the mechanism never passed " << r.mark;
    EXPECT_TRUE(s.runningThen) << "set while the profile ran";
    if (r.away != 0.0) {
      EXPECT_LE(s.retreat, 0.05) << "rotations pushed back from the switch";
    } else {
      EXPECT_LE(s.worstError, 2.0) << "the loop's error once the position was set";
    }
    if (!std::isnan(r.travel)) {
      EXPECT_NEAR(motors[i]->rotor_ - rotorAtStart[i], r.travel, 0.02) << "the rotor's travel";
    }
  }
  for (auto& m : motors) static_cast<void>(m->Motor().SetControl(controls::NeutralOut{}));
}

}  // namespace
}  // namespace kyvo::test::profile_world
