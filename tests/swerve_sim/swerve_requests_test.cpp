// Swerve requests on four modules of stand-in devices: the wheel targets each request gives every
// module (deadbands, operator perspective, field to robot, discretisation, desaturation), the
// per-wheel forces with their reuse, Idle sending nothing, and requests holding values that are
// not finite moving nothing.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <numbers>
#include <span>
#include <vector>

#include "swerve/swerve_requests.h"
#include "swerve_sim/swerve_sim_fixture.h"

namespace kyvo::test::swerve_sim {
namespace swerve_requests_test {

using swerve::ChassisSpeeds;
using swerve::ClosedLoopOutputType;
using swerve::DriveRequestType;
using swerve::Pose2d;
using swerve::Rotation2d;
using swerve::SteerRequestType;
using swerve::SwerveModuleState;
using swerve::Translation2d;
using swerve::requests::ForwardPerspectiveValue;
namespace requests = swerve::requests;
using namespace units::literals;
constexpr double kPi = std::numbers::pi;
constexpr double kHalf = 0.3;  // the square layout's half width

Rotation2d Degrees(double degrees) { return Rotation2d(degrees * kPi / 180.0); }

// A wheel target as it acts on the robot: the same velocity vector, and the same wheel axis
// (a wheel turned half a turn and driven backwards is the same wheel).
void ExpectSameWheel(const SwerveModuleState& actual, const SwerveModuleState& expected, double tolerance = 1e-9) {
  // Comparing the velocity vector lets {1, 0 degrees} match {-1, 180 degrees}, since both give (1,
  // 0). Comparing speed and angle one by one would reject a module that reached its target by
  // reversing the drive.
  EXPECT_NEAR(actual.speed * actual.angle.cos, expected.speed * expected.angle.cos, tolerance);
  EXPECT_NEAR(actual.speed * actual.angle.sin, expected.speed * expected.angle.sin, tolerance);
  // At speed 0 both products above vanish, so this check alone holds the heading. The sine is zero
  // for a difference of 0 or of half a turn, so -45 degrees passes for an expected 135.
  EXPECT_NEAR(std::sin(actual.angle.value - expected.angle.value), 0.0, tolerance)
      << "heading " << actual.angle.value << " expected " << expected.angle.value << " (mod pi)";
}

// Four modules at (0.3, 0.3), (0.3, -0.3), (-0.3, 0.3), (-0.3, -0.3): drive motors 1-4, steer
// motors 11-14, encoders 21-24, all on stand-ins.
class SwerveRequestsSim : public SwerveSim {
 protected:
  void SetUp() override {
    SwerveSim::SetUp();
    // Devices start in a loop of their own, before any module is built on them. For i = 2 this
    // gives drive motor 3, steer motor 13 and encoder 23.
    for (int i = 0; i < 4; ++i) {
      Start(kFerrikQKind, 1 + i, "ferrik q");
      Start(kFerrikQKind, 11 + i, "ferrik q");
      Start(kRotalisKind, 21 + i, "rotalis");
    }
    for (int i = 0; i < 4; ++i) {
      // The id arithmetic must stay in step with the loop above. The index i also ties a module to
      // locations_[i] and to entry i of every expected list.
      ModuleConstants c = MakeModuleConstants(1 + i, 11 + i, 21 + i);
      c.LocationX = locations_[i].x;
      c.LocationY = locations_[i].y;
      // With voltage output a Velocity drive request reaches the motor as VelocityVoltage, the
      // class DriveFeedForward casts to. A different output type would turn that cast into null.
      c.DriveClosedLoopOutput = ClosedLoopOutputType::Voltage;
      modules_.push_back(std::make_unique<Module>(c, ""));
    }
    // parameters_ holds bare pointers to kinematics_ and to the elements of locations_. Both are
    // members of the fixture, so they last through each Apply, but a test that grew locations_
    // could leave moduleLocations dangling.
    parameters_.kinematics = &kinematics_;
    parameters_.moduleLocations = locations_.data();
    parameters_.kMaxSpeed = units::velocity::meters_per_second_t{kSpeedAt12Volts};
    parameters_.updatePeriod = 0.02_s;
  }
  void TearDown() override {
    // The modules are destroyed before the base fixture takes down what they were built on.
    modules_.clear();
    SwerveSim::TearDown();
  }
  std::span<const std::unique_ptr<Module>> Modules() const { return modules_; }
  // Applies the request and expects OK.
  void Run(requests::SwerveRequest& request) { EXPECT_EQ(request.Apply(parameters_, Modules()), StatusCode::OK); }
  void ExpectTargets(const std::vector<SwerveModuleState>& expected, double tolerance = 1e-9) {
    // The loop runs over the modules, not over the expected list, so `expected` must hold a state
    // for each of the four; a shorter list would be read past its end.
    for (size_t i = 0; i < modules_.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "module " << i);
      ExpectSameWheel(modules_[i]->GetTargetState(), expected[i], tolerance);
    }
  }
  // Every module at `speed` along `degrees`.
  static std::vector<SwerveModuleState> All(double speed, double degrees) {
    return std::vector<SwerveModuleState>(4, SwerveModuleState{speed, Degrees(degrees)});
  }
  // The feed-forward of module i's last drive request (VelocityVoltage).
  double DriveFeedForward(size_t i) {
    // The cast gives null when the last control is of another class. That is reported as a
    // failure, and the NaN returned then fails the caller's comparison too, so nothing
    // dereferences null.
    const auto sent =
        std::dynamic_pointer_cast<const controls::VelocityVoltage>(modules_[i]->GetDriveMotor().GetAppliedControl());
    EXPECT_NE(sent, nullptr);
    return sent != nullptr ? sent->FeedForward : kNaN;
  }

  std::vector<Translation2d> locations_{{kHalf, kHalf}, {kHalf, -kHalf}, {-kHalf, kHalf}, {-kHalf, -kHalf}};
  // Built from locations_, which therefore has to stay declared above it: members are initialised
  // in order of declaration.
  swerve::impl::SwerveDriveKinematics kinematics_{locations_};
  swerve::impl::ControlParameters parameters_;
  std::vector<std::unique_ptr<Module>> modules_;
};

TEST_F(SwerveRequestsSim, IdleSendsNothing) {
  requests::Idle idle;
  Run(idle);
  // Applied gives "" only while a motor still holds EmptyControl, so this also shows that building
  // the modules put no control on either motor.
  for (const auto& module : modules_) {
    EXPECT_EQ(Applied(module->GetDriveMotor()), "");
    EXPECT_EQ(Applied(module->GetSteerMotor()), "");
  }
}

TEST_F(SwerveRequestsSim, BrakeFormsAnXAndPointWheelsAtTurnsThemAllOneWay) {
  requests::SwerveDriveBrake brake;
  Run(brake);
  // Each wheel lies along the line from the robot's centre to its module: (0.3, 0.3) gives 45
  // degrees, (0.3, -0.3) gives -45 and (-0.3, 0.3) gives 135. As the speeds are zero, only the
  // axis check of ExpectSameWheel tells the headings apart.
  ExpectTargets({{0, Degrees(45)}, {0, Degrees(-45)}, {0, Degrees(135)}, {0, Degrees(-135)}});
  for (const auto& module : modules_) {
    // ExpectTargets allows a small tolerance, while here the speed has to be exactly zero. The
    // drive must also have been sent something, which sets braking apart from Idle.
    EXPECT_EQ(module->GetTargetState().speed, 0.0);
    EXPECT_NE(Applied(module->GetDriveMotor()), "");
    // Sent once, with the position step as asked.
    const auto steer = std::dynamic_pointer_cast<const controls::PositionVoltage>(module->GetSteerMotor().GetAppliedControl());
    ASSERT_NE(steer, nullptr);
    EXPECT_EQ(steer->UpdateFreqHz, 0.0);
    EXPECT_TRUE(steer->EnableFOC);
  }
  requests::PointWheelsAt point;
  point.ModuleDirection = Degrees(30);
  point.SteerRequest = SteerRequestType::KinetraExpo;
  Run(point);
  ExpectTargets(All(0, 30));
  for (const auto& module : modules_) {
    // The steer request type picks the control class. The brake above left a PositionVoltage on
    // the same motors, which would cast to null here, so a match proves that the new request
    // replaced it.
    EXPECT_NE(std::dynamic_pointer_cast<const controls::KinetraExpoVoltage>(module->GetSteerMotor().GetAppliedControl()),
              nullptr);
  }
}

TEST_F(SwerveRequestsSim, RobotCentricDeadbandsAndDesaturation) {
  struct Case {
    double vx, vy, omega;
    double deadband, rotationalDeadband;
    bool desaturate;
    double maxSpeed;
    std::vector<SwerveModuleState> expected;
  };
  // A pure turn moves each module at omega * r, at right angles to its arm. With omega = 1 the
  // module at (0.3, 0.3) gets (-0.3, 0.3), which is 0.424 m/s along 135 degrees.
  const double r = kHalf * std::sqrt(2.0);  // distance of every module from the centre
  // The rows run in order on the same modules, so wheel headings carry over from row to row;
  // reordering them changes what the row without motion must expect. In the last three rows 6 m/s
  // is cut to 4 by the maximum, passes with desaturation off, and passes again with a maximum of
  // 0, which counts as no limit.
  const std::vector<Case> cases = {
      {0.05, 0, 0, 0.1, 0, true, 4, All(0, 0)},
      {0.05, 0, 0, 0.0, 0, true, 4, All(0.05, 0)},
      {0, 0.1, 0, 0.1, 0, true, 4, All(0.1, 90)},  // exactly the deadband is kept
      // No motion at all: the wheels stay where the previous case turned them.
      {0, 0, 0.5, 0, 1.0, true, 4, All(0, 90)},
      {0, 0, 1.0, 0, 0.5, true, 4, {{r, Degrees(135)}, {r, Degrees(45)}, {r, Degrees(-135)}, {r, Degrees(-45)}}},
      {6, 0, 0, 0, 0, true, 4, All(4, 0)},
      {6, 0, 0, 0, 0, false, 4, All(6, 0)},
      {6, 0, 0, 0, 0, true, 0, All(6, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.vx << ", " << c.vy << ", " << c.omega << ") deadbands " << c.deadband
                                    << "/" << c.rotationalDeadband << " desaturate " << c.desaturate << " max "
                                    << c.maxSpeed);
    // The limit belongs to the control parameters, not to the request, so each row has to replace
    // the value from SetUp.
    parameters_.kMaxSpeed = units::velocity::meters_per_second_t{c.maxSpeed};
    // A new request for each row keeps settings of an earlier row from leaking in.
    requests::RobotCentric request;
    request.VelocityX = c.vx;
    request.VelocityY = c.vy;
    request.RotationalRate = c.omega;
    request.Deadband = c.deadband;
    request.RotationalDeadband = c.rotationalDeadband;
    request.DesaturateWheelSpeeds = c.desaturate;
    Run(request);
    ExpectTargets(c.expected);
  }
}

TEST_F(SwerveRequestsSim, FieldCentricTurnsFieldVelocitiesIntoTheRobotsFrame) {
  struct Case {
    double heading;          // degrees, robot on the field
    double operatorForward;  // degrees
    ForwardPerspectiveValue perspective;
    double vx, vy;
    double expectedDegrees;  // every wheel's direction, robot frame, speed 1
  };
  // The table expects this value to leave the operator's direction out, as FieldFrame does: with
  // the operator at 180 degrees the wheels still point to 0.
  const auto otherPerspective = static_cast<ForwardPerspectiveValue>(3);
  // The expected direction is that of the velocity, plus the operator's forward direction if the
  // perspective uses it, minus the robot's heading. In the last row (0, 1) points to 90 degrees,
  // and 90 + 90 - 45 = 135. In the second row 0 - 90 = -90.
  const std::vector<Case> cases = {
      {0, 0, ForwardPerspectiveValue::OperatorPerspective, 1, 0, 0},
      {90, 0, ForwardPerspectiveValue::FieldFrame, 1, 0, -90},  // robot-relative (0, -1)
      {0, 180, ForwardPerspectiveValue::OperatorPerspective, 1, 0, 180},
      {0, 180, ForwardPerspectiveValue::FieldFrame, 1, 0, 0},
      {0, 180, otherPerspective, 1, 0, 0},
      {0, 90, ForwardPerspectiveValue::OperatorPerspective, 1, 0, 90},
      {45, 90, ForwardPerspectiveValue::OperatorPerspective, 0, 1, 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "heading " << c.heading << " operator " << c.operatorForward << " perspective "
                                    << static_cast<int>(c.perspective));
    // The position (2, 3) is away from the origin on purpose of the check: the expected directions
    // depend on the heading alone, so a position that crept into the result would show.
    parameters_.currentPose = {{2, 3}, Degrees(c.heading)};
    parameters_.operatorForwardDirection = Degrees(c.operatorForward);
    requests::FieldCentric request;
    request.VelocityX = c.vx;
    request.VelocityY = c.vy;
    request.ForwardPerspective = c.perspective;
    Run(request);
    ExpectTargets(All(1, c.expectedDegrees));
  }
}

TEST_F(SwerveRequestsSim, FieldCentricDiscretisesOverTheUpdatePeriod) {
  requests::FieldCentric request;
  request.VelocityX = 1.0;
  request.RotationalRate = kPi;
  request.DesaturateWheelSpeeds = false;
  Run(request);
  // Moving and turning at once over 0.02 s: the constant speeds that end at the same pose.
  const ChassisSpeeds d{0.99967, -0.031416, kPi};
  std::vector<SwerveModuleState> expected;
  for (const Translation2d& l : locations_) {
    // A module moves with the robot's velocity plus omega across its arm. At (0.3, 0.3) that is x
    // = 0.99967 - 0.94248 = 0.0572 and y = -0.03142 + 0.94248 = 0.9111.
    const double x = d.vx - d.omega * l.y;
    const double y = d.vy + d.omega * l.x;
    expected.push_back({std::hypot(x, y), Rotation2d(x, y)});
  }
  // The tolerance is wider because the speeds above are rounded to a few digits. It is still far
  // below the 0.0314 m/s sideways part, so targets computed without discretisation would fail.
  ExpectTargets(expected, 2e-5);

  // Without a usable period the speeds are used as they are (never not-a-number).
  for (const double period : {0.0, -0.02, kNaN}) {
    // The period is the one thing that changes, as the same request is applied again. The module
    // at (0.3, 0.3) now gets x = 1 - 0.9425 = 0.0575 and y = 0.9425, with no sideways correction.
    parameters_.updatePeriod = units::time::second_t{period};
    Run(request);
    std::vector<SwerveModuleState> plain;
    for (const Translation2d& l : locations_) {
      const double x = 1.0 - kPi * l.y;
      const double y = kPi * l.x;
      plain.push_back({std::hypot(x, y), Rotation2d(x, y)});
    }
    ExpectTargets(plain);
    for (const auto& module : modules_) {
      const auto steer = std::dynamic_pointer_cast<const controls::PositionVoltage>(module->GetSteerMotor().GetAppliedControl());
      ASSERT_NE(steer, nullptr);
      EXPECT_EQ(steer->Velocity, 0.0) << "no steer rate without a period";
      EXPECT_TRUE(std::isfinite(Applied(module->GetDriveMotor()).empty() ? 0.0 : module->GetTargetState().speed));
    }
  }
}

TEST_F(SwerveRequestsSim, ApplyRobotSpeedsReusesTheLastForceForModulesBeyondTheForceLists) {
  for (int i = 0; i < 4; ++i) {
    // The torque constant and stall current enter the conversion from force to volts, so they are
    // scripted to exact values; that is what permits a tolerance of 1e-12 below.
    Script(1 + i, 0, kMotorKT, {.value = 0.02});
    Script(1 + i, 0, kMotorStallCurrent, {.value = 300});
  }
  // Force times wheel radius is the wheel's torque, the gear ratio brings it to the rotor, 0.02 Nm
  // per amp gives the current, and 12 V per 300 A gives volts. The result is about 0.0148 V per
  // newton, so 10 N ask for 0.148 V.
  const double perNewton = kWheelRadius / kGearRatio / 0.02 * 12.0 / 300;  // volts per newton at heading 0
  requests::ApplyRobotSpeeds request;
  request.Speeds = {1.0, 0, 0};
  request.DriveRequest = DriveRequestType::Velocity;
  // Two forces for four modules: module 0 gets 10 N, module 1 gets 20 N, and modules 2 and 3 have
  // no entry and take over the last one, 20 N.
  request.WheelForceFeedforwardsX = {10_N, 20_N};
  request.WheelForceFeedforwardsY = {0_N, 0_N};
  Run(request);
  ExpectTargets(All(1, 0));
  EXPECT_NEAR(DriveFeedForward(0), 10 * perNewton, 1e-12);
  for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(DriveFeedForward(i), 20 * perNewton, 1e-12) << i;

  // Lists of different lengths: only the indices both have carry a force.
  request.WheelForceFeedforwardsX = {5_N, 6_N, 7_N};
  request.WheelForceFeedforwardsY = {0_N};
  Run(request);
  // One index is common to both lists, so its 5 N go to module 0 directly and to the others by
  // reuse. The 6 N and 7 N reach no module.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(DriveFeedForward(i), 5 * perNewton, 1e-12) << i;

  // No forces at all: none.
  request.WheelForceFeedforwardsX.clear();
  request.WheelForceFeedforwardsY.clear();
  Run(request);
  // Reuse works within one Apply only: the 5 N of the previous request must not survive, so the
  // comparison is exact.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(DriveFeedForward(i), 0.0) << i;
}

TEST_F(SwerveRequestsSim, ApplyFieldSpeedsTurnsSpeedsAndForcesIntoTheRobotsFrame) {
  for (int i = 0; i < 4; ++i) {
    Script(1 + i, 0, kMotorKT, {.value = 0.02});
    Script(1 + i, 0, kMotorStallCurrent, {.value = 300});
  }
  const double perNewton = kWheelRadius / kGearRatio / 0.02 * 12.0 / 300;
  struct Case {
    double heading, operatorForward;
    ForwardPerspectiveValue perspective;
    double expectedDegrees;  // robot-frame direction of the speed
    // This is the part of the 10 N that lies along a wheel at heading 0, so 10 *
    // cos(expectedDegrees) * perNewton: 0.148 V at 0 degrees, -0.148 V at 180 and none at -90.
    double feedForward;      // volts, wheels at heading 0
  };
  const std::vector<Case> cases = {
      {0, 0, ForwardPerspectiveValue::FieldFrame, 0, 10 * perNewton},
      // The force turns with the speed: pointing backwards it brakes the wheel at heading 0.
      {0, 180, ForwardPerspectiveValue::OperatorPerspective, 180, -10 * perNewton},
      {0, 180, ForwardPerspectiveValue::FieldFrame, 0, 10 * perNewton},
      // Robot facing field y: a field-x force is across the wheels at heading 0.
      {90, 0, ForwardPerspectiveValue::FieldFrame, -90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "heading " << c.heading << " operator " << c.operatorForward);
    parameters_.currentPose = {{}, Degrees(c.heading)};
    parameters_.operatorForwardDirection = Degrees(c.operatorForward);
    requests::ApplyFieldSpeeds request;
    request.Speeds = {1.0, 0, 0};
    request.DriveRequest = DriveRequestType::Velocity;
    request.ForwardPerspective = c.perspective;
    // One entry per module, so the reuse of a last force plays no part here. The force points
    // along x like the speed and must be turned by the same angle.
    request.WheelForceFeedforwardsX = std::vector<units::force::newton_t>(4, 10_N);
    request.WheelForceFeedforwardsY = std::vector<units::force::newton_t>(4, 0_N);
    Run(request);
    ExpectTargets(All(1, c.expectedDegrees));
    // The steer signals were never refreshed: the drive sees its wheel at heading 0.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(DriveFeedForward(i), c.feedForward, 1e-12) << i;
  }
}

TEST_F(SwerveRequestsSim, EveryRequestAnswersOkEvenWhenAMotorCanOnlyBeNeutral) {
  // A drivetrain whose first module's drive is a controller for external motors asked for
  // torque current: that motor gets the neutral fallback, the request still answers OK.
  Start(kFerrikQEKind, 1, "ferrik qe");
  ModuleConstants c = MakeModuleConstants(1, 11, 21, 1, 0);
  c.DriveClosedLoopOutput = ClosedLoopOutputType::TorqueCurrentFOC;
  // The new module is complete before the assignment destroys the old one, so for a moment both
  // exist on steer motor 11.
  modules_[0] = std::make_unique<Module>(c, "");
  requests::Idle idle;
  requests::SwerveDriveBrake brake;
  requests::FieldCentric field;
  requests::RobotCentric robot;
  requests::PointWheelsAt point;
  requests::ApplyRobotSpeeds robotSpeeds;
  requests::ApplyFieldSpeeds fieldSpeeds;
  // The order matters for the check after the loop, which sees only what the last request,
  // fieldSpeeds, left on the drive motor.
  for (requests::SwerveRequest* request : std::vector<requests::SwerveRequest*>{
           &idle, &brake, &field, &robot, &point, &robotSpeeds, &fieldSpeeds}) {
    // The output type set above concerns closed-loop driving, so every request that has a drive
    // type is switched to Velocity. Idle has none. Setting them again on each pass changes
    // nothing.
    brake.DriveRequest = point.DriveRequest = field.DriveRequest = robot.DriveRequest = robotSpeeds.DriveRequest =
        fieldSpeeds.DriveRequest = DriveRequestType::Velocity;
    Run(*request);
  }
  const auto neutral = std::dynamic_pointer_cast<const controls::NeutralOut>(modules_[0]->GetDriveMotor().GetAppliedControl());
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(neutral->UpdateFreqHz, 20.0);
}

// A request holding a value that is not finite, whichever request and whichever value: it answers
// InvalidParamValue, every drive stops (0 V, no force) and every wheel stays at the heading it
// has, which its target shows. Idle and SwerveDriveBrake hold no such value.
TEST_F(SwerveRequestsSim, ARequestWithAValueNotFiniteMovesNothing) {
  using Make = std::function<std::unique_ptr<requests::SwerveRequest>(double)>;
  // Takes a setter and returns a function that builds a fresh request and then overwrites one
  // value with the bad one. VelocityX = 1 is well above the deadband of 0.02, so the request would
  // drive if that value did not stop it.
  const auto field = [](auto set) -> Make {
    return [set](double bad) {
      auto r = std::make_unique<requests::FieldCentric>();
      r->VelocityX = 1.0;
      r->Deadband = 0.02;
      r->RotationalDeadband = 0.02;
      set(*r, bad);
      return r;
    };
  };
  const auto robot = [](auto set) -> Make {
    return [set](double bad) {
      auto r = std::make_unique<requests::RobotCentric>();
      r->VelocityX = 1.0;
      r->Deadband = 0.02;
      r->RotationalDeadband = 0.02;
      set(*r, bad);
      return r;
    };
  };
  // `request` is passed for its type alone, which decltype reads to build a new object on each
  // call. The force lists are filled with four entries before the setter runs, so setters that
  // write to index 2 or 3 stay in range.
  const auto speeds = [](auto request, auto set) -> Make {
    return [set](double bad) {
      auto r = std::make_unique<decltype(request)>();
      r->Speeds = {0.5, 0, 0};
      r->WheelForceFeedforwardsX = std::vector<units::force::newton_t>(4, 10_N);
      r->WheelForceFeedforwardsY = std::vector<units::force::newton_t>(4, 0_N);
      set(*r, bad);
      return r;
    };
  };
  struct Case {
    std::string field;
    Make make;
  };
  // The bad value sits at a different index in each force list and in x, in y or in both of the
  // centres of rotation. A check that looked only at the first entry or the first coordinate would
  // let some rows through.
  const std::vector<Case> cases = {
      {"FieldCentric VelocityX", field([](auto& r, double v) { r.VelocityX = v; })},
      {"FieldCentric VelocityY", field([](auto& r, double v) { r.VelocityY = v; })},
      {"FieldCentric RotationalRate", field([](auto& r, double v) { r.RotationalRate = v; })},
      {"FieldCentric Deadband", field([](auto& r, double v) { r.Deadband = v; })},
      {"FieldCentric RotationalDeadband", field([](auto& r, double v) { r.RotationalDeadband = v; })},
      {"FieldCentric CenterOfRotation", field([](auto& r, double v) { r.CenterOfRotation = {0.1, v}; })},
      {"RobotCentric VelocityX", robot([](auto& r, double v) { r.VelocityX = v; })},
      {"RobotCentric VelocityY", robot([](auto& r, double v) { r.VelocityY = v; })},
      {"RobotCentric RotationalRate", robot([](auto& r, double v) { r.RotationalRate = v; })},
      {"RobotCentric Deadband", robot([](auto& r, double v) { r.Deadband = v; })},
      {"RobotCentric RotationalDeadband", robot([](auto& r, double v) { r.RotationalDeadband = v; })},
      {"RobotCentric CenterOfRotation", robot([](auto& r, double v) { r.CenterOfRotation = {v, 0.1}; })},
      {"PointWheelsAt ModuleDirection",
       [](double v) {
         auto r = std::make_unique<requests::PointWheelsAt>();
         r->ModuleDirection = Rotation2d(v);
         return r;
       }},
      {"ApplyRobotSpeeds vx", speeds(requests::ApplyRobotSpeeds{}, [](auto& r, double v) { r.Speeds.vx = v; })},
      {"ApplyRobotSpeeds vy", speeds(requests::ApplyRobotSpeeds{}, [](auto& r, double v) { r.Speeds.vy = v; })},
      {"ApplyRobotSpeeds omega", speeds(requests::ApplyRobotSpeeds{}, [](auto& r, double v) { r.Speeds.omega = v; })},
      {"ApplyRobotSpeeds force x",
       speeds(requests::ApplyRobotSpeeds{},
              [](auto& r, double v) { r.WheelForceFeedforwardsX[2] = units::force::newton_t{v}; })},
      {"ApplyRobotSpeeds force y",
       speeds(requests::ApplyRobotSpeeds{},
              [](auto& r, double v) { r.WheelForceFeedforwardsY[0] = units::force::newton_t{v}; })},
      {"ApplyRobotSpeeds CenterOfRotation",
       speeds(requests::ApplyRobotSpeeds{}, [](auto& r, double v) { r.CenterOfRotation = {v, v}; })},
      {"ApplyFieldSpeeds vx", speeds(requests::ApplyFieldSpeeds{}, [](auto& r, double v) { r.Speeds.vx = v; })},
      {"ApplyFieldSpeeds vy", speeds(requests::ApplyFieldSpeeds{}, [](auto& r, double v) { r.Speeds.vy = v; })},
      {"ApplyFieldSpeeds omega", speeds(requests::ApplyFieldSpeeds{}, [](auto& r, double v) { r.Speeds.omega = v; })},
      {"ApplyFieldSpeeds force x",
       speeds(requests::ApplyFieldSpeeds{},
              [](auto& r, double v) { r.WheelForceFeedforwardsX[3] = units::force::newton_t{v}; })},
      {"ApplyFieldSpeeds force y",
       speeds(requests::ApplyFieldSpeeds{},
              [](auto& r, double v) { r.WheelForceFeedforwardsY[1] = units::force::newton_t{v}; })},
      {"ApplyFieldSpeeds CenterOfRotation",
       speeds(requests::ApplyFieldSpeeds{}, [](auto& r, double v) { r.CenterOfRotation = {0.0, v}; })},
  };
  for (int i = 0; i < 4; ++i) {
    Script(1 + i, 0, kMotorKT, {.value = 0.02});
    Script(1 + i, 0, kMotorStallCurrent, {.value = 300});
  }
  // Where each wheel points: module 3 whole turns round (read unwrapped, targeted wrapped).
  const std::vector<double> steerRotations{0.05, -0.2, 0.45, 2.1};
  for (size_t i = 0; i < 4; ++i) {
    Script(11 + static_cast<int>(i), 0, kMotorPosition, {.value = steerRotations[i]});
    Script(11 + static_cast<int>(i), 0, kMotorVelocity, {.value = 0.0});
    // Refreshes the signals, so the module takes in the scripted heading. Without it the module
    // would go on from heading 0, as in the field speeds test above.
    static_cast<void>(modules_[i]->GetPosition(true));
  }
  for (const Case& c : cases) {
    for (const double bad : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(testing::Message() << c.field << " = " << bad);
      // Driving first: a refused request must stop the drive, not leave it as it was.
      requests::RobotCentric moving;
      // This leaves a target of 1.118 m/s at 26.6 degrees, a heading none of the wheels measures.
      // Zero speed and the measured heading below can therefore not be left over from earlier.
      moving.VelocityX = 1.0;
      moving.VelocityY = 0.5;
      Run(moving);
      const std::unique_ptr<requests::SwerveRequest> request = c.make(bad);
      // Apply is called directly because Run expects OK.
      EXPECT_EQ(request->Apply(parameters_, Modules()), StatusCode::InvalidParamValue);
      for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "module " << i);
        const SwerveModuleState target = modules_[i]->GetTargetState();
        // std::remainder brings the rotations into -0.5 to 0.5, so 2.1 becomes 0.1 and then 0.628
        // rad, while 0.45 stays as it is.
        const double heading = std::remainder(steerRotations[i], 1.0) * 2 * kPi;
        EXPECT_EQ(target.speed, 0.0);
        EXPECT_NEAR(target.angle.value, heading, 1e-12);
        // The stop is a plain voltage request of 0 V, a class of its own beside the
        // VelocityVoltage that carries feed-forward forces.
        const auto drive = std::dynamic_pointer_cast<const controls::VoltageOut>(modules_[i]->GetDriveMotor().GetAppliedControl());
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->Output, 0.0);
        const auto steer = std::dynamic_pointer_cast<const controls::PositionVoltage>(modules_[i]->GetSteerMotor().GetAppliedControl());
        ASSERT_NE(steer, nullptr);
        // The steer request counts in rotations, so the heading is converted back. For module 3
        // the position sent is the wrapped 0.1, not the 2.1 that was read.
        EXPECT_NEAR(steer->Position, heading / (2 * kPi), 1e-12);
      }
    }
  }
  // The same requests with finite values drive as before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // With 0.0 in place of the bad value every builder yields an accepted request. This shows that
    // the refusals came from the value itself and that a refusal does not block later requests.
    EXPECT_EQ(c.make(0.0)->Apply(parameters_, Modules()), StatusCode::OK);
  }
}

}  // namespace swerve_requests_test
}  // namespace kyvo::test::swerve_sim
