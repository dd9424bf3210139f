// What the stand-in sensors and LED controller report, as a robot program sees it: inputs set
// through the simulation states, configurations applied through the configurators, values read
// through the device classes' getters. Each table row applies its configuration and its inputs
// and waits for the device's next frames to carry what the device derives from them.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "configs/sensor_configurators.h"
#include "device_api_fixture.h"
#include "hardware/farsel.h"
#include "hardware/glowen.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
#include "platform/runtime_state.h"
#include "sim/sim_states.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kAnswer = 30_s;

// Applies `config` to `device`. A write whose flow control the starved simulation thread missed
// (TxFailed after the transport's 100 ms) is asked again: these tests want the values written.
template <typename Device, typename Config>
StatusCode Applied(Device& device, const Config& config) {
  return WrittenEvenIfStarved([&] { return static_cast<int32_t>(device.GetConfigurator().Apply(config, kAnswer)); });
}

// True once `read` comes within `tolerance` of `expected`; the message shows the last value.
template <typename Read>
testing::AssertionResult Reaches(Read read, double expected, double tolerance) {
  double last = 0.0;
  if (WaitUntil([&] {
        last = read();
        return std::fabs(last - expected) <= tolerance;
      })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "reads " << last << ", expected " << expected;
}

class StandinModels : public DeviceApiSim {
 protected:
  // These tests read signals some models send every 250 ms while checking that nothing went
  // wrong: a frame the busy machine delivered late is not a finding (an AddressSanitizer run on
  // two cores read the IMU's accumulated gyro angle stale).
  void SetUp() override {
    DeviceApiSim::SetUp();
    ReportRecorder::IgnoreLateFrames(true);
  }
};

TEST_F(StandinModels, PindraReportsPeriodsClosedStatesAndAbsolutePwmPositions) {
  Start(9, 11, "pindra");
  hw::Pindra pindra{11, ""};
  sim::PindraSimState inputs{pindra, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                             sim::ChassisReference::Aligned};

  // Rise-to-rise periods: set in seconds, reported in microseconds.
  struct Period {
    int pwm;
    double seconds;
    double microseconds;
  };
  for (const Period& c : {Period{1, 0.001, 1000.0}, Period{1, 0.0245, 24500.0}, Period{2, 0.001, 1000.0},
                          Period{2, 0.1, 100000.0}}) {
    SCOPED_TRACE(testing::Message() << "PWM" << c.pwm << " " << c.seconds << " s");
    const units::time::second_t period{c.seconds};
    ASSERT_EQ(c.pwm == 1 ? inputs.SetPwm1RiseRise(period) : inputs.SetPwm2RiseRise(period), StatusCode::OK);
    EXPECT_TRUE(Reaches(
        [&] {
          return (c.pwm == 1 ? pindra.GetPWM1RiseToRise() : pindra.GetPWM2RiseToRise()).GetValue().value();
        },
        c.microseconds, 1.0));
  }

  // Levels 0 floating, 1 low, 2 high; float states 0 detect, 1 pull high, 2 pull low; close
  // states 0 not floating, 1 floating, 2 not high, 3 high, 4 not low, 5 low.
  struct Digital {
    int s1Level, s2Level, s1Float, s1Close, s2Close;
    int s1Reads;
    bool s1Closed, s2Closed;
  };
  const Digital digital[] = {
      {2, 1, 0, 0, 0, 2, true, true},    // the default configuration: driven inputs are closed
      {2, 1, 0, 5, 5, 2, false, true},   // CloseWhenLow
      {0, 2, 0, 0, 3, 0, false, true},   // a floating input is open; CloseWhenHigh
      {0, 2, 2, 5, 4, 1, true, true},    // pulled low it reads low; CloseWhenNotLow
      {0, 0, 1, 2, 1, 2, false, true},   // pulled high, CloseWhenNotHigh; CloseWhenFloating
      {1, 2, 0, 3, 2, 1, false, false},  // CloseWhenHigh on a low input; CloseWhenNotHigh on a high one
      {0, 2, 3, 0, 0, 1, true, true},    // bus keeper: a floating S1 keeps the low it was driven to
  };
  for (const Digital& c : digital) {
    SCOPED_TRACE(testing::Message() << "S1 level " << c.s1Level << " float " << c.s1Float << " close " << c.s1Close
                                    << "; S2 level " << c.s2Level << " close " << c.s2Close);
    configs::DigitalInputsConfigs config;
    config.S1FloatState = signals::S1FloatStateValue{c.s1Float};
    config.S1CloseState = signals::S1CloseStateValue{c.s1Close};
    config.S2CloseState = signals::S2CloseStateValue{c.s2Close};
    ASSERT_EQ(Applied(pindra, config), StatusCode::OK);
    ASSERT_EQ(inputs.SetS1State(signals::S1StateValue{c.s1Level}), StatusCode::OK);
    ASSERT_EQ(inputs.SetS2State(signals::S2StateValue{c.s2Level}), StatusCode::OK);
    EXPECT_TRUE(WaitUntil([&] {
      return pindra.GetS1State().GetValue().value == c.s1Reads && pindra.GetS1Closed().GetValue() == c.s1Closed &&
             pindra.GetS2Closed().GetValue() == c.s2Closed;
    })) << "S1 " << pindra.GetS1State().GetValue().value << " closed " << pindra.GetS1Closed().GetValue()
        << ", S2 closed " << pindra.GetS2Closed().GetValue();
  }

  // Absolute positions: the angle the sensor sees, inverted when asked, plus the offset, within
  // the rotation [d - 1, d) that ends at the discontinuity point d.
  struct Pwm {
    int pwm;
    double offset, discontinuity;
    bool inverted;
    double angle, velocity;
    double position, reportedVelocity;
  };
  const Pwm pwms[] = {
      {2, 0.0, 0.5, false, 0.8, 1.0, -0.2, 1.0},     // the default configuration
      {1, 0.0, 0.5, false, 0.25, 2.0, 0.25, 2.0},
      {1, 0.1, 1.0, true, 0.3, 2.0, 0.8, -2.0},      // -0.3 + 0.1 within [0, 1)
      {2, -0.25, 0.75, true, 0.5, -3.0, 0.25, 3.0},  // -0.5 - 0.25 within [-0.25, 0.75)
      {1, 0.5, 0.0, false, 0.25, 0.0, -0.25, 0.0},   // 0.75 within [-1, 0)
  };
  for (const Pwm& c : pwms) {
    SCOPED_TRACE(testing::Message() << "PWM" << c.pwm << " offset " << c.offset << " discontinuity "
                                    << c.discontinuity << (c.inverted ? " inverted" : "") << " angle " << c.angle);
    const units::angle::turn_t angle{c.angle};
    const units::angular_velocity::turns_per_second_t velocity{c.velocity};
    const auto configure = [&](auto config) {
      config.AbsoluteSensorOffset = c.offset;
      config.AbsoluteSensorDiscontinuityPoint = c.discontinuity;
      config.SensorDirection = c.inverted;
      return Applied(pindra, config);
    };
    ASSERT_EQ(c.pwm == 1 ? configure(configs::PWM1Configs{}) : configure(configs::PWM2Configs{}), StatusCode::OK);
    ASSERT_EQ(c.pwm == 1 ? inputs.SetPwm1Position(angle) : inputs.SetPwm2Position(angle), StatusCode::OK);
    ASSERT_EQ(c.pwm == 1 ? inputs.SetPwm1Velocity(velocity) : inputs.SetPwm2Velocity(velocity), StatusCode::OK);
    const auto position = [&] {
      return (c.pwm == 1 ? pindra.GetPWM1Position() : pindra.GetPWM2Position()).GetValue().value();
    };
    const auto reportedVelocity = [&] {
      return (c.pwm == 1 ? pindra.GetPWM1Velocity() : pindra.GetPWM2Velocity()).GetValue().value();
    };
    EXPECT_TRUE(Reaches(position, c.position, 1e-3));
    EXPECT_TRUE(Reaches(reportedVelocity, c.reportedVelocity, 1e-2));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(StandinModels, FarselDetectsPastItsThresholdByTheHysteresisEitherWayWithAValidSignal) {
  Start(8, 12, "farsel");
  hw::Farsel farsel{12, ""};
  sim::FarselSimState tof{farsel};
  // Rows in order: detected once nearer than threshold - hysteresis, undetected once farther
  // than threshold + hysteresis, unchanged in between.
  struct Case {
    double threshold, hysteresis, minStrength;
    double distance;
    bool detected;
    int health;  // 0 good, 2 bad
  };
  const Case cases[] = {
      {0.4, 0.01, 2500, 1.0, false, 0},    // the default configuration: farther than 0.4 m
      {0.4, 0.01, 2500, 0.395, false, 0},  // nearer than the threshold, within the hysteresis: not yet
      {0.4, 0.01, 2500, 0.389, true, 0},
      {0.4, 0.01, 2500, 0.405, true, 0},   // farther than the threshold, within the hysteresis: still
      {0.4, 0.01, 2500, 0.395, true, 0},
      {0.4, 0.01, 2500, 0.411, false, 0},
      {0.4, 0.01, 2500, 0.395, false, 0},  // back within the hysteresis from afar: not yet
      {0.3, 0.05, 2500, 0.28, false, 0},   // another threshold and hysteresis take effect
      {0.3, 0.05, 2500, 0.24, true, 0},
      {0.3, 0.05, 2500, 0.34, true, 0},
      {0.3, 0.05, 2500, 0.36, false, 0},
      {1.5, 0.1, 2500, 1.2, true, 0},
      {1.5, 0.1, 2500, 1.55, true, 0},
      {1.5, 0.1, 2500, 1.65, false, 0},
      {4.0, 0.0, 15000, 2.0, false, 2},    // too weak a signal for the minimum asked: no valid measurement
      {4.0, 0.0, 1000, 2.0, true, 0},
      {4.0, 0.0, 1000, 4.0, true, 0},      // at the threshold without hysteresis: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " hysteresis " << c.hysteresis << " minimum "
                                    << c.minStrength << " distance " << c.distance);
    configs::ProximityParamsConfigs config;
    config.ProximityThreshold = c.threshold;
    config.ProximityHysteresis = c.hysteresis;
    config.MinSignalStrengthForValidMeasurement = c.minStrength;
    ASSERT_EQ(Applied(farsel, config), StatusCode::OK);
    // A write that came while the engine was behind takes effect in its millisecond of the late
    // step, while the distance set here would stand from the step's start: two fresh frames tell
    // that the engine has stepped past the write before the distance changes.
    farsel.GetDistance().WaitForUpdate(units::time::second_t{5.0}, false);
    farsel.GetDistance().WaitForUpdate(units::time::second_t{5.0}, false);
    ASSERT_EQ(tof.SetDistance(units::length::meter_t{c.distance}), StatusCode::OK);
    EXPECT_TRUE(WaitUntil([&] {
      return std::fabs(farsel.GetDistance().GetValue().value() - c.distance) < 1e-3 &&
             farsel.GetIsDetected().GetValue() == c.detected &&
             farsel.GetMeasurementHealth().GetValue().value == c.health;
    })) << "detected " << farsel.GetIsDetected().GetValue() << ", health "
        << farsel.GetMeasurementHealth().GetValue().value;
    // The strength agrees with the health the sensor reports.
    EXPECT_EQ(farsel.GetSignalStrength().GetValue().value() >= c.minStrength, c.health == 0)
        << farsel.GetSignalStrength().GetValue().value();
    EXPECT_GT(farsel.GetMeasurementTime().GetValue().value(), 0.0);
    EXPECT_GT(farsel.GetDistanceStdDev().GetValue().value(), 0.0);
    EXPECT_GT(farsel.GetAmbientSignal().GetValue().value(), 0.0);
  }

  // The field of view it was given, the range capped to what the centre leaves of 27 degrees.
  configs::FovParamsConfigs fov;
  fov.FOVCenterX = 5.0;
  fov.FOVRangeX = 27.0;
  fov.FOVRangeY = 10.0;
  ASSERT_EQ(Applied(farsel, fov), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return farsel.GetRealFOVCenterX().GetValue().value(); }, 5.0, 0.07));
  EXPECT_TRUE(Reaches([&] { return farsel.GetRealFOVRangeX().GetValue().value(); }, 17.0, 0.07));
  EXPECT_TRUE(Reaches([&] { return farsel.GetRealFOVRangeY().GetValue().value(); }, 10.0, 0.07));

  // No distance is NaN, infinite or below 0 (0 would be an object touching the sensor): refused,
  // and the sensor keeps what it measured.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.5}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tof.SetDistance(units::length::meter_t{bad}), StatusCode::InvalidParamValue);
    EXPECT_TRUE(Reaches([&] { return farsel.GetDistance().GetValue().value(); }, 4.0, 1e-3));
  }
  ReportRecorder::Take();
}

TEST_F(StandinModels, Ostrel2DerivesItsQuaternionGravityAndAccelerationsFromItsOrientation) {
  Start(6, 13, "ostrel 2");
  hw::Ostrel2 imu{13, ""};
  sim::Ostrel2SimState unit{imu};
  // The unit's orientation and its mount pose in the robot (yaw, pitch, roll, degrees); what it
  // reports: the robot's orientation, its quaternion and gravity vector, and in its own axes
  // the 1 g its accelerometer feels at rest.
  struct Case {
    double yaw, pitch, roll;
    double mountYaw, mountPitch, mountRoll;
    double reportedYaw, reportedPitch, reportedRoll;
    double w, x, y, z;
    double gx, gy, gz;
    double ax, ay, az;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1},
      {90, 0, 0, 0, 0, 0, 90, 0, 0, 0.70711, 0, 0, 0.70711, 0, 0, 1, 0, 0, 1},
      {0, 60, 0, 0, 0, 0, 0, 60, 0, 0.86603, 0, 0.5, 0, -0.86603, 0, 0.5, -0.86603, 0, 0.5},
      {0, 0, 30, 0, 0, 0, 0, 0, 30, 0.96593, 0.25882, 0, 0, 0, 0.5, 0.86603, 0, 0.5, 0.86603},
      {30, 10, -20, 0, 0, 0, 30, 10, -20, 0.94371, -0.18931, 0.03813, 0.26854, -0.17365, -0.33682, 0.92542,
       -0.17365, -0.33682, 0.92542},
      // Mounted turned by 90 degrees: a unit at 120 sits in a robot at 30.
      {120, 0, 0, 90, 0, 0, 30, 0, 0, 0.96593, 0, 0, 0.25882, 0, 0, 1, 0, 0, 1},
      // Mounted pitched by 10 degrees: the robot is level, the unit feels gravity in its tilted axes.
      {0, 10, 0, 0, 10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, -0.17365, 0, 0.98481},
      // A yaw past a turn keeps counting.
      {400, 0, 0, 0, 0, 0, 400, 0, 0, 0.93969, 0, 0, 0.34202, 0, 0, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.yaw << ", " << c.pitch << ", " << c.roll << "; mount "
                                    << c.mountYaw << ", " << c.mountPitch << ", " << c.mountRoll);
    configs::MountPoseConfigs mount;
    mount.MountPoseYaw = c.mountYaw;
    mount.MountPosePitch = c.mountPitch;
    mount.MountPoseRoll = c.mountRoll;
    ASSERT_EQ(Applied(imu, mount), StatusCode::OK);
    ASSERT_EQ(unit.SetRawYaw(units::angle::degree_t{c.yaw}), StatusCode::OK);
    ASSERT_EQ(unit.SetPitch(units::angle::degree_t{c.pitch}), StatusCode::OK);
    ASSERT_EQ(unit.SetRoll(units::angle::degree_t{c.roll}), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return imu.GetYaw().GetValue().value(); }, c.reportedYaw, 0.05));
    EXPECT_TRUE(Reaches([&] { return imu.GetPitch().GetValue().value(); }, c.reportedPitch, 0.05));
    EXPECT_TRUE(Reaches([&] { return imu.GetRoll().GetValue().value(); }, c.reportedRoll, 0.05));
    EXPECT_TRUE(Reaches([&] { return imu.GetQuatW().GetValue(); }, c.w, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetQuatX().GetValue(); }, c.x, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetQuatY().GetValue(); }, c.y, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetQuatZ().GetValue(); }, c.z, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetGravityVectorX().GetValue(); }, c.gx, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetGravityVectorY().GetValue(); }, c.gy, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetGravityVectorZ().GetValue(); }, c.gz, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetAccelerationX().GetValue().value(); }, c.ax, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetAccelerationY().GetValue().value(); }, c.ay, 1e-3));
    EXPECT_TRUE(Reaches([&] { return imu.GetAccelerationZ().GetValue().value(); }, c.az, 1e-3));
  }

  // A yaw write moves the yaw and the quaternion with it.
  configs::MountPoseConfigs level;
  ASSERT_EQ(Applied(imu, level), StatusCode::OK);
  ASSERT_EQ(unit.SetRawYaw(0_deg), StatusCode::OK);
  ASSERT_EQ(unit.SetPitch(0_deg), StatusCode::OK);
  ASSERT_EQ(unit.SetRoll(0_deg), StatusCode::OK);
  ASSERT_EQ(imu.GetConfigurator().SetYaw(90_deg, kAnswer), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return imu.GetYaw().GetValue().value(); }, 90.0, 0.05));
  EXPECT_TRUE(Reaches([&] { return imu.GetQuatZ().GetValue(); }, 0.70711, 1e-3));

  // The gyro's angles accumulate the rate it turns at and hold while it rests; the up-time counts.
  const double start = imu.GetAccumGyroZ().GetValue().value();
  ASSERT_EQ(unit.SetAngularVelocityZ(units::angular_velocity::degrees_per_second_t{360.0}), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return imu.GetAccumGyroZ().GetValue().value() > start + 90.0; }))
      << imu.GetAccumGyroZ().GetValue().value();
  ASSERT_EQ(unit.SetAngularVelocityZ(units::angular_velocity::degrees_per_second_t{0.0}), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    const double before = imu.GetAccumGyroZ().GetValue().value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return imu.GetAccumGyroZ().GetValue().value() == before;
  }));
  EXPECT_EQ(imu.GetAccumGyroX().GetValue().value(), 0.0);
  EXPECT_TRUE(WaitUntil([&] { return imu.GetUpTime().GetValue().value() >= 1.0; }));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(StandinModels, RotalisFollowsItsSensorDirectionAndCountsItsPositionSinceBoot) {
  Start(5, 14, "rotalis");
  hw::Rotalis rotalis{14, ""};
  sim::RotalisSimState encoder{rotalis, sim::ChassisReference::Aligned};
  struct Case {
    bool clockwisePositive;
    double raw, velocity;
    double position, absolute, sinceBoot, reportedVelocity;
  };
  const Case cases[] = {
      {false, 0.25, 1.0, 0.25, 0.25, 0.25, 1.0},
      {true, 0.25, 1.0, -0.25, -0.25, -0.25, -1.0},
      {true, 1.75, -2.0, -1.75, 0.25, -1.75, 2.0},
      {false, 1.75, -2.0, 1.75, -0.25, 1.75, -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.clockwisePositive ? "clockwise" : "counter-clockwise") << " positive, raw "
                                    << c.raw);
    configs::MagnetSensorConfigs config;
    config.SensorDirection = signals::SensorDirectionValue{c.clockwisePositive ? 1 : 0};
    ASSERT_EQ(Applied(rotalis, config), StatusCode::OK);
    ASSERT_EQ(encoder.SetRawPosition(units::angle::turn_t{c.raw}), StatusCode::OK);
    ASSERT_EQ(encoder.SetVelocity(units::angular_velocity::turns_per_second_t{c.velocity}), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return rotalis.GetPosition().GetValue().value(); }, c.position, 1e-3));
    EXPECT_TRUE(Reaches([&] { return rotalis.GetAbsolutePosition().GetValue().value(); }, c.absolute, 1e-3));
    EXPECT_TRUE(Reaches([&] { return rotalis.GetPositionSinceBoot().GetValue().value(); }, c.sinceBoot, 1e-3));
    EXPECT_TRUE(Reaches([&] { return rotalis.GetVelocity().GetValue().value(); }, c.reportedVelocity, 1e-2));
    EXPECT_TRUE(Reaches([&] { return rotalis.GetUnfilteredVelocity().GetValue().value(); }, c.reportedVelocity, 0.05));
  }
  // A position write moves the position, not the position since boot.
  ASSERT_EQ(rotalis.GetConfigurator().SetPosition(10_tr, kAnswer), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return rotalis.GetPosition().GetValue().value(); }, 10.0, 1e-3));
  ASSERT_EQ(encoder.AddPosition(0.5_tr), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return rotalis.GetPosition().GetValue().value(); }, 10.5, 1e-3));
  EXPECT_TRUE(Reaches([&] { return rotalis.GetPositionSinceBoot().GetValue().value(); }, 2.25, 1e-3));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The encoder's position starts from its absolute position, the magnet offset included, and
// follows its sensor; a newly applied offset moves it as it moves the absolute position, a
// position write sets it and leaves the absolute position alone. Steps in order, through the
// configurator, the simulation state and the C export, each from where the last left it.
TEST_F(StandinModels, RotalisPositionCarriesTheMagnetOffsetBeforeAndAfterItMovesAndAfterAWrite) {
  Start(5, 16, "rotalis");
  hw::Rotalis rotalis{16, ""};
  sim::RotalisSimState encoder{rotalis, sim::ChassisReference::Aligned};
  const auto applyOffset = [&](double turns) {
    configs::MagnetSensorConfigs config;
    config.MagnetOffset = turns;
    return Applied(rotalis, config);
  };
  const auto restart = [] {
    const int32_t stopped = c_kyvo_vireon6_platform_sim_destroy(5, 16);
    return StatusCode(stopped != 0 ? stopped : c_kyvo_vireon6_platform_sim_create(5, 16));
  };
  struct Step {
    const char* what;
    std::function<StatusCode()> act;
    double position, absolute;
  };
  const Step steps[] = {
      {"offset 0.25 at rest, before it moves", [&] { return applyOffset(0.25); }, 0.25, 0.25},
      {"raw 0.1", [&] { return encoder.SetRawPosition(0.1_tr); }, 0.35, 0.35},
      {"half a turn on, past the discontinuity point",
       [] { return StatusCode(c_kyvo_vireon6_platform_sim_set_physics_input(5, 16, "AddPosition", 0.5)); }, 0.85,
       -0.15},
      {"offset -0.125 after it moved", [&] { return applyOffset(-0.125); }, 0.475, 0.475},
      {"position write of 3", [&] { return rotalis.GetConfigurator().SetPosition(3_tr, kAnswer); }, 3.0, 0.475},
      {"raw 0.7 after the write", [&] { return encoder.SetRawPosition(0.7_tr); }, 3.1, -0.425},
      {"offset 0.125 after the write", [&] { return applyOffset(0.125); }, 3.35, -0.175},
      {"a restart: back at its absolute position", restart, 0.0, 0.0},
      {"offset 0.375 after the restart", [&] { return applyOffset(0.375); }, 0.375, 0.375},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.act(), StatusCode::OK);
    EXPECT_TRUE(Reaches([&] { return rotalis.GetPosition().GetValue().value(); }, step.position, 1e-3));
    EXPECT_TRUE(Reaches([&] { return rotalis.GetAbsolutePosition().GetValue().value(); }, step.absolute, 1e-3));
  }
  ReportRecorder::Take();  // the restart leaves the signals stale for a moment
}

// The input module counts its quadrature sensor's edges in rotations of the configured edges
// per rotation, in the configured direction: raw edges through the C export, or turns through
// the simulation state, which passes 4096 edges a turn.
TEST_F(StandinModels, PindraCountsQuadratureEdgesPerItsConfiguredEdgesPerRotationAndDirection) {
  Start(9, 17, "pindra");
  hw::Pindra pindra{17, ""};
  sim::PindraSimState inputs{pindra, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                             sim::ChassisReference::Aligned};
  const auto configure = [&](int edgesPerRotation, bool inverted) {
    configs::QuadratureConfigs config;
    config.QuadratureEdgesPerRotation = edgesPerRotation;
    config.SensorDirection = inverted;
    return Applied(pindra, config);
  };
  struct Case {
    int edgesPerRotation;
    bool inverted;
    bool throughState;       // turns through the simulation state, else edges through the C export
    double position, velocity;  // given
    double reads, readsVelocity;
  };
  const Case cases[] = {
      {4096, false, false, 2048, 4096, 0.5, 1.0},  // the default configuration
      {2048, false, false, 2048, 4096, 1.0, 2.0},
      {2048, true, false, 2048, 4096, -1.0, -2.0},
      {1000, false, false, -2500, 500, -2.5, 0.5},
      {360, true, false, 90, -720, -0.25, 2.0},
      {8192, false, true, 0.75, -1.5, 0.375, -0.75},
      {4096, true, true, 0.75, -1.5, -0.75, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.edgesPerRotation << " edges per rotation" << (c.inverted ? ", inverted" : "")
                                    << (c.throughState ? ", through the simulation state" : ""));
    ASSERT_EQ(configure(c.edgesPerRotation, c.inverted), StatusCode::OK);
    if (c.throughState) {
      ASSERT_EQ(inputs.SetRawQuadraturePosition(units::angle::turn_t{c.position}), StatusCode::OK);
      ASSERT_EQ(inputs.SetQuadratureVelocity(units::angular_velocity::turns_per_second_t{c.velocity}),
                StatusCode::OK);
    } else {
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(9, 17, "RawQuadraturePosition", c.position), 0);
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(9, 17, "QuadratureVelocity", c.velocity), 0);
    }
    EXPECT_TRUE(Reaches([&] { return pindra.GetQuadraturePosition().GetValue().value(); }, c.reads, 1e-3));
    EXPECT_TRUE(Reaches([&] { return pindra.GetQuadratureVelocity().GetValue().value(); }, c.readsVelocity, 0.01));
  }

  // A position write sets the position; the edges counted since move it on at the configured rate.
  ASSERT_EQ(configure(2048, false), StatusCode::OK);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(9, 17, "RawQuadraturePosition", 0.0), 0);
  ASSERT_EQ(pindra.GetConfigurator().SetQuadraturePosition(10_tr, kAnswer), StatusCode::OK);
  EXPECT_TRUE(Reaches([&] { return pindra.GetQuadraturePosition().GetValue().value(); }, 10.0, 1e-3));
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(9, 17, "RawQuadraturePosition", 1024.0), 0);
  EXPECT_TRUE(Reaches([&] { return pindra.GetQuadraturePosition().GetValue().value(); }, 10.5, 1e-3));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(StandinModels, GlowenModulatesItsBatteryOutputByModeAndOnlyWhileEnableIsFed) {
  Start(10, 15, "glowen");
  hw::Glowen glowen{15, ""};
  sim::GlowenSimState leds{glowen};
  EXPECT_TRUE(Reaches([&] { return glowen.GetMaxSimultaneousAnimationCount().GetValue(); }, 8.0, 0.0));
  ASSERT_EQ(glowen.SetControl(controls::ModulateVBatOut{0.6}), StatusCode::OK);
  // Output modes 0 on, 1 off, 2 modulated. The request travels as 153/256.
  struct Case {
    int mode;
    bool feedEnable;
    double output;
  };
  const Case cases[] = {
      {0, false, 1.0}, {1, true, 0.0}, {2, false, 0.0}, {2, true, 153.0 / 256.0}, {2, false, 0.0}, {0, true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.feedEnable ? ", enable fed" : ", no enable"));
    configs::GlowenFeaturesConfigs config;
    config.VBatOutputMode = signals::VBatOutputModeValue{c.mode};
    ASSERT_EQ(Applied(glowen, config), StatusCode::OK);
    EXPECT_TRUE(Reaches(
        [&] {
          if (c.feedEnable) c_kyvo_vireon6_unmanaged_feed_enable(100);
          return leds.GetVBatModulation();
        },
        c.output, 1e-6));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test
