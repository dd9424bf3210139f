// A robot program on the simulation build: an arm on a 12:1 gearbox, turned by two motors, each
// on a motor controller for external motors (FerrikQE 1 leads, FerrikQE 2 follows it), and
// measured by an absolute encoder on its output shaft (Rotalis 3), which the leader's closed loop
// takes as its remote feedback sensor. A motion-profiled position request moves the arm a quarter
// turn.
//
// On the simulation build each device object creates its simulated twin, but nothing ties the
// encoder to the motors: a simulated sensor reports only what its physics inputs are fed. So the
// program carries a small model of the mechanism: every cycle it reads how fast the leader's
// rotor turns, integrates the arm's motion through the gearbox and feeds the encoder's position
// and velocity through its simulation state. Without that feed the encoder would stand still and
// the loop would drive the motors on for good, with every status OK.
//
// A FerrikQE drives a motor only once its motor arrangement names one: the program first shows
// what a request sees before that (OK, 0 V, Fault_MotorArrangementNotSelected), then sets it. It
// prints what it reads and ends with "all checks passed", or with the checks that failed and
// exit status 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <thread>

#include "configs/device_configurators.h"
#include "configs/slot_configs.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_qe.h"
#include "hardware/rotalis.h"
#include "platform/runtime_state.h"
#include "platform/status_code.h"
#include "signals/base_status_signal.h"
#include "sim/sim_states.h"

namespace {

namespace hardware = kyvo::vireon6::hardware;
namespace controls = kyvo::vireon6::controls;
namespace configs = kyvo::vireon6::configs;
namespace signals = kyvo::vireon6::signals;
namespace sim = kyvo::vireon6::sim;
using kyvo::vireon::StatusCode;
using kyvo::vireon6::BaseStatusSignal;
using namespace units::literals;
using Clock = std::chrono::steady_clock;

constexpr int kLeaderId = 1;
constexpr int kFollowerId = 2;
constexpr int kEncoderId = 3;
// Rotor turns per turn of the arm.
constexpr double kGearRatio = 12.0;
constexpr double kTarget = 0.25;  // arm rotations
// The arm is on its target once within this and slower than kStill, for kSettled.
constexpr double kTolerance = 0.005;  // rotations
constexpr double kStill = 0.02;       // rotations per second
constexpr auto kSettled = std::chrono::milliseconds(200);
// A move of about a second; the deadline leaves room for a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr auto kCycle = std::chrono::milliseconds(5);

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

// Feeds enable for the next 100 ms and sleeps one cycle: outputs move only while enable is fed.
void Cycle() {
  kyvo::vireon::unmanaged::FeedEnable(100);
  std::this_thread::sleep_for(kCycle);
}

// The mechanism as the program models it: the arm turns with the leader's rotor through the
// gearbox. Each step integrates the arm's position from the rotor's velocity and feeds the
// encoder on the arm's shaft, as the real encoder would see it.
class ArmModel {
 public:
  ArmModel(hardware::FerrikQE& leader, hardware::Rotalis& encoder)
      : rotorVelocity_(leader.GetRotorVelocity(false)), encoder_(encoder, sim::ChassisReference::Aligned) {
    Feed();
  }

  void Step() {
    const Clock::time_point now = Clock::now();
    const double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    rotorVelocity_.Refresh(false);
    if (rotorVelocity_.GetStatus() == StatusCode::OK) {
      velocity_ = rotorVelocity_.GetValue().value() / kGearRatio;
      position_ += velocity_ * dt;
    }
    Feed();
  }

  double Position() const { return position_; }

 private:
  void Feed() {
    encoder_.SetRawPosition(units::angle::turn_t{position_});
    encoder_.SetVelocity(units::angular_velocity::turns_per_second_t{velocity_});
  }

  kyvo::vireon6::StatusSignal<units::angular_velocity::turns_per_second_t>& rotorVelocity_;
  sim::RotalisSimState encoder_;
  double position_ = 0.0;  // arm rotations
  double velocity_ = 0.0;  // arm rotations per second
  Clock::time_point last_ = Clock::now();
};

// What a FerrikQE does before its motor arrangement is set: it takes the request (OK) and
// applies 0 V, with Fault_MotorArrangementNotSelected.
void ShowWithoutArrangement(hardware::FerrikQE& leader, ArmModel& arm) {
  const StatusCode sent = leader.SetControl(controls::VoltageOut{6.0});
  auto& voltage = leader.GetMotorVoltage(false);
  auto& fault = leader.GetFault_MotorArrangementNotSelected(false);
  auto& connected = leader.GetConnectedMotor(false);
  // The fault travels in a frame sent every 250 ms: a few of them.
  for (auto end = Clock::now() + std::chrono::milliseconds(600); Clock::now() < end;) {
    arm.Step();
    Cycle();
  }
  BaseStatusSignal::RefreshAll(voltage, fault, connected);
  const std::string_view motor = signals::GetValueName(connected.GetValue());
  std::printf("without a motor arrangement: SetControl %s, motor voltage %.2f V, "
              "Fault_MotorArrangementNotSelected %d, connected motor %.*s\n",
              sent.GetName(), voltage.GetValue().value(), fault.GetValue() ? 1 : 0, static_cast<int>(motor.size()),
              motor.data());
  Check(sent == StatusCode::OK && std::fabs(voltage.GetValue().value()) < 0.01 && fault.GetValue() &&
            connected.GetValue() == signals::ConnectedMotorValue::Unknown,
        "a FerrikQE without its motor arrangement answers OK and drives nothing");
  leader.SetControl(controls::NeutralOut{});
}

// The motor arrangement, the encoder as remote feedback, gains and profile limits.
bool Configure(hardware::FerrikQE& leader, hardware::FerrikQE& follower) {
  configs::CommutationConfigs commutation;
  commutation.MotorArrangement = signals::MotorArrangementValue::Tavik_JST;

  configs::ExternalFeedbackConfigs feedback;
  feedback.ExternalFeedbackSensorSource = signals::ExternalFeedbackSensorSourceValue::RemoteRotalis;
  feedback.FeedbackRemoteSensorID = kEncoderId;
  // The encoder turns with the arm, the mechanism the loop moves: its position is the arm's.
  feedback.SensorToMechanismRatio = 1.0;
  feedback.RotorToSensorRatio = kGearRatio;

  // Volts per arm rotation of error, per rotation per second and per rotation per second².
  // kV and kA from the motor: 500 rpm per volt less friction is 0.68 arm rotations per second
  // per volt behind the gearbox.
  configs::Slot0Configs gains;
  gains.kP = 40.0;
  gains.kD = 1.0;
  gains.kV = 1.47;
  gains.kA = 0.1;

  configs::KinetraConfigs profile;
  profile.KinetraCruiseVelocity = 0.5;  // arm rotations per second
  profile.KinetraAcceleration = 2.0;    // arm rotations per second²

  configs::MotorOutputConfigs output;
  output.NeutralMode = signals::NeutralModeValue::Brake;

  auto& lead = leader.GetConfigurator();
  auto& follow = follower.GetConfigurator();
  // A device answers within milliseconds; a simulation on a busy computer may take longer.
  lead.DefaultTimeout = 1_s;
  follow.DefaultTimeout = 1_s;
  const StatusCode statuses[] = {lead.Apply(commutation), lead.Apply(feedback), lead.Apply(gains),
                                 lead.Apply(profile),     lead.Apply(output),   follow.Apply(commutation),
                                 follow.Apply(output)};
  bool ok = true;
  for (StatusCode s : statuses) ok = ok && s == StatusCode::OK;
  std::printf("configured: motor arrangement Tavik_JST on both, remote Rotalis %d as the leader's feedback "
              "(%s)\n",
              kEncoderId, ok ? "status 0" : "FAILED");
  Check(ok, "every configuration is taken");
  return ok;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  hardware::FerrikQE leader{kLeaderId, ""};
  hardware::FerrikQE follower{kFollowerId, ""};
  hardware::Rotalis encoder{kEncoderId, ""};

  auto& position = leader.GetPosition(false);
  auto& velocity = leader.GetVelocity(false);
  auto& atTarget = leader.GetKinetraAtTarget(false);
  auto& leaderVoltage = leader.GetMotorVoltage(false);
  auto& followerVoltage = follower.GetMotorVoltage(false);
  auto& encoderPosition = encoder.GetPosition(false);
  const StatusCode first = BaseStatusSignal::WaitForAll(2_s, position, velocity, atTarget, leaderVoltage,
                                                        followerVoltage, encoderPosition,
                                                        leader.GetRotorVelocity(false));
  std::printf("first signals received (status %d)\n", static_cast<int>(first));
  if (first != StatusCode::OK) {
    std::printf("FAILED: no signals from the devices: %s\n", first.GetName());
    return 1;
  }

  ArmModel arm{leader, encoder};
  ShowWithoutArrangement(leader, arm);
  if (!Configure(leader, follower)) return 1;

  // The follower drives what its leader applies; the leader moves the arm.
  const StatusCode followed = follower.SetControl(controls::Follower{kLeaderId, signals::MotorAlignmentValue::Aligned});
  const StatusCode moved = leader.SetControl(controls::KinetraVoltage{kTarget});
  std::printf("follower of %d (status %d), KinetraVoltage to %.2f arm rotations (status %d)\n", kLeaderId,
              static_cast<int>(followed), kTarget, static_cast<int>(moved));
  Check(followed == StatusCode::OK && moved == StatusCode::OK, "the requests are sent");

  const Clock::time_point start = Clock::now();
  Clock::time_point nextPrint = start;
  Clock::time_point onTargetSince = start;
  bool reached = false;
  double peakLeader = 0.0;  // volts forward
  double peakFollower = 0.0;
  while (Clock::now() - start < kDeadline) {
    arm.Step();
    Cycle();
    BaseStatusSignal::RefreshAll(position, velocity, atTarget, leaderVoltage, followerVoltage, encoderPosition);
    const Clock::time_point now = Clock::now();
    const double volts = leaderVoltage.GetValue().value();
    const double followerVolts = followerVoltage.GetValue().value();
    peakLeader = std::max(peakLeader, volts);
    peakFollower = std::max(peakFollower, followerVolts);
    if (now >= nextPrint) {
      std::printf("t %.2f s: arm %.3f rotations (model %.3f), %.2f rotations per second, leader %.2f V, "
                  "follower %.2f V\n",
                  std::chrono::duration<double>(now - start).count(), position.GetValue().value(), arm.Position(),
                  velocity.GetValue().value(), volts, followerVolts);
      nextPrint += std::chrono::milliseconds(250);
    }
    const bool onTarget = atTarget.GetValue() && std::fabs(position.GetValue().value() - kTarget) < kTolerance &&
                          std::fabs(velocity.GetValue().value()) < kStill;
    if (!onTarget) onTargetSince = now;
    if (now - onTargetSince >= kSettled) {
      reached = true;
      break;
    }
  }
  leader.SetControl(controls::NeutralOut{});
  follower.SetControl(controls::NeutralOut{});

  std::printf("target reached: %s, arm at %.3f rotations (encoder %.3f, model %.3f)\n", reached ? "yes" : "no",
              position.GetValue().value(), encoderPosition.GetValue().value(), arm.Position());
  Check(reached, "the arm comes to rest on its target");
  Check(std::fabs(arm.Position() - kTarget) < kTolerance, "the modelled arm is where the encoder says");
  // The follower applies what its leader applies. The two are read from frames of their own, so
  // each peak is caught at a slightly different moment: alike, not equal.
  std::printf("peak forward motor voltage: leader %.2f V, follower %.2f V\n", peakLeader, peakFollower);
  Check(peakLeader > 0.5 && peakFollower > 0.5 * peakLeader && peakFollower < 1.5 * peakLeader,
        "the follower drives with its leader");

  if (g_failures != 0) return 1;
  std::printf("all checks passed\n");
  return 0;
}
