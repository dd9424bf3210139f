// Physics inputs no world could give a device, on every stand-in model: a value that is not a
// number, is infinite or beyond the largest float, is not one of the input's levels or would
// leave what the input moves beyond the largest float is refused with -1002 (InvalidParamValue),
// through the C export a simulation program calls and through the simulation states, and the
// device reports what it reported before.
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "hardware/farsel.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/glowen.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
#include "platform/time_source.h"
#include "sim/sim_states.h"

namespace kyvo::test::refused_inputs {
namespace {

namespace hw = vireon6::hardware;
namespace signals = vireon6::signals;
namespace sim = vireon6::sim;
using Signal = vireon6::BaseStatusSignal;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kAnswer = 30_s;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int32_t SetInput(int32_t kind, int number, const char* name, double value) {
  return c_kyvo_vireon6_platform_sim_set_physics_input(kind, number, name, value);
}

double Now() { return static_cast<double>(vireon6::utils::GetTimeNs()) / 1e9; }

// True once `signal` reads within `tolerance` of `expected`; the message shows the last value.
testing::AssertionResult Reaches(Signal& signal, double expected, double tolerance) {
  if (WaitUntil([&] {
        signal.RefreshValue(false, 0_s, false);
        return std::fabs(signal.GetValueAsDouble() - expected) <= tolerance;
      })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "reads " << signal.GetValueAsDouble() << ", expected " << expected;
}

// True when `signal`, in a frame its device sent after the kit's clock read `after`, reads
// within `tolerance` of `expected`.
testing::AssertionResult ReadsAfter(Signal& signal, double after, double expected, double tolerance) {
  const bool sent = WaitUntil([&] {
    signal.RefreshValue(false, 0_s, false);
    const vireon6::SignalTimestamp& stamp = signal.GetBestTimestamp();
    return stamp.valid && stamp.seconds > after;
  });
  if (!sent) return testing::AssertionFailure() << "no frame sent after " << after;
  const double value = signal.GetValueAsDouble();
  if (std::fabs(value - expected) <= tolerance) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "reads " << value << ", expected " << expected << std::setprecision(17)
                                     << ", in a frame stamped " << signal.GetBestTimestamp().seconds
                                     << " s (wanted after " << after << " s, on the bus at "
                                     << signal.GetHardwareTimestamp().seconds << " s)";
}

class RefusedInputs : public DeviceApiSim {
 protected:
  // A stand-in of every model, numbered from `first` on, all started before any device object
  // is made.
  struct StandIns {
    explicit StandIns(int first) {
      Start(4, first, "ferrik q");
      Start(7, first + 1, "ferrik qe");
      Start(5, first + 2, "rotalis");
      Start(6, first + 3, "ostrel 2");
      Start(8, first + 4, "farsel");
      Start(9, first + 5, "pindra");
      Start(10, first + 6, "glowen");
    }
  };
  struct EveryModel : StandIns {
    explicit EveryModel(int first)
        : StandIns(first),
          q{first, ""},
          qe{first + 1, ""},
          rotalis{first + 2, ""},
          imu{first + 3, ""},
          farsel{first + 4, ""},
          pindra{first + 5, ""},
          glowen{first + 6, ""} {}
    hw::FerrikQ q;
    hw::FerrikQE qe;
    hw::Rotalis rotalis;
    hw::Ostrel2 imu;
    hw::Farsel farsel;
    hw::Pindra pindra;
    hw::Glowen glowen;
  };
};

TEST_F(RefusedInputs, EveryModelRefusesValuesNoWorldGivesAndKeepsWhatItReported) {
  EveryModel models{21};
  hw::FerrikQ& q = models.q;
  hw::FerrikQE& qe = models.qe;
  hw::Rotalis& rotalis = models.rotalis;
  hw::Ostrel2& imu = models.imu;
  hw::Farsel& farsel = models.farsel;
  hw::Pindra& pindra = models.pindra;
  hw::Glowen& glowen = models.glowen;

  // Each row first gives its input a value the device takes, which `signal` then reports
  // (no signal for an input the device only keeps), then the values it refuses, after each of
  // which the signal reads as before. Rows in order: an Add row moves what the row above set.
  const std::vector<double> kBeyondReach = {kNaN, kInf, -kInf, 1e300, -1e300};
  const std::vector<double> kNotAFlag = {2.0, -1.0, 0.5, kNaN, kInf};
  struct Row {
    int32_t kind;
    int number;
    const char* name;
    double value;
    std::function<Signal&()> signal;
    double reads, tolerance;
    std::vector<double> refused;
  };
  const Row rows[] = {
      // FerrikQ: a number, a limit switch (false or true), the rotor, the motor type (only the
      // default motor, 0, is modelled).
      {4, 21, "SupplyVoltage", 11.0, [&]() -> Signal& { return q.GetSupplyVoltage(false); }, 11.0, 0.05, kBeyondReach},
      {4, 21, "ForwardLimit", 0.0, [&]() -> Signal& { return q.GetForwardLimit(false); }, 1.0, 0.0, kNotAFlag},
      {4, 21, "ReverseLimit", 0.0, [&]() -> Signal& { return q.GetReverseLimit(false); }, 1.0, 0.0, kNotAFlag},
      {4, 21, "RawRotorPosition", 2.5, [&]() -> Signal& { return q.GetRotorPosition(false); }, 2.5, 1e-3,
       kBeyondReach},
      {4, 21, "AddRotorPosition", 0.25, [&]() -> Signal& { return q.GetRotorPosition(false); }, 2.75, 1e-3,
       kBeyondReach},
      {4, 21, "RotorVelocity", 3.0, [&]() -> Signal& { return q.GetRotorVelocity(false); }, 3.0, 0.01, kBeyondReach},
      {4, 21, "RotorAcceleration", 2.0, [&]() -> Signal& { return q.GetAcceleration(false); }, 2.0, 0.25,
       kBeyondReach},
      {4, 21, "MotorType", 0.0, nullptr, 0.0, 0.0, {1.0, 2.0, -1.0, 0.5, kNaN, kInf}},
      // FerrikQE: the motor inputs it shares, and its external sensor's.
      {7, 22, "SupplyVoltage", 11.5, [&]() -> Signal& { return qe.GetSupplyVoltage(false); }, 11.5, 0.05,
       kBeyondReach},
      {7, 22, "ReverseLimit", 0.0, [&]() -> Signal& { return qe.GetReverseLimit(false); }, 1.0, 0.0, kNotAFlag},
      {7, 22, "AnalogVoltage", 2.5, [&]() -> Signal& { return qe.GetAnalogVoltage(false); }, 2.5, 0.01, kBeyondReach},
      {7, 22, "RawQuadraturePosition", 2048.0, [&]() -> Signal& { return qe.GetRawQuadraturePosition(false); }, 0.5,
       1e-3, kBeyondReach},
      {7, 22, "AddQuadraturePosition", 1024.0, [&]() -> Signal& { return qe.GetRawQuadraturePosition(false); }, 0.75,
       1e-3, kBeyondReach},
      {7, 22, "QuadratureVelocity", 4096.0, [&]() -> Signal& { return qe.GetRawQuadratureVelocity(false); }, 1.0,
       0.01, kBeyondReach},
      {7, 22, "QuadratureAcceleration", 100.0, nullptr, 0.0, 0.0, kBeyondReach},
      {7, 22, "PulseWidthPosition", 0.25, [&]() -> Signal& { return qe.GetRawPulseWidthPosition(false); }, 0.25,
       1e-3, kBeyondReach},
      {7, 22, "PulseWidthVelocity", -1.5, [&]() -> Signal& { return qe.GetRawPulseWidthVelocity(false); }, -1.5,
       0.01, kBeyondReach},
      // Rotalis: numbers, and the magnet health's four levels.
      {5, 23, "SupplyVoltage", 11.0, [&]() -> Signal& { return rotalis.GetSupplyVoltage(false); }, 11.0, 0.05,
       kBeyondReach},
      {5, 23, "RawPosition", 0.25, [&]() -> Signal& { return rotalis.GetPosition(false); }, 0.25, 1e-3, kBeyondReach},
      {5, 23, "AddPosition", 0.5, [&]() -> Signal& { return rotalis.GetPosition(false); }, 0.75, 1e-3, kBeyondReach},
      {5, 23, "Velocity", -2.0, [&]() -> Signal& { return rotalis.GetVelocity(false); }, -2.0, 0.01, kBeyondReach},
      {5, 23, "MagnetHealth", 2.0, [&]() -> Signal& { return rotalis.GetMagnetHealth(false); }, 2.0, 0.0,
       {4.0, -1.0, 2.5, kNaN, kInf}},
      // Ostrel2: numbers; a name on two signals (world and device angular velocity).
      {6, 24, "SupplyVoltage", 11.0, [&]() -> Signal& { return imu.GetSupplyVoltage(false); }, 11.0, 0.05, kBeyondReach},
      {6, 24, "RawYaw", 30.0, [&]() -> Signal& { return imu.GetYaw(false); }, 30.0, 0.05, kBeyondReach},
      {6, 24, "AddYaw", 15.0, [&]() -> Signal& { return imu.GetYaw(false); }, 45.0, 0.05, kBeyondReach},
      {6, 24, "Pitch", 10.0, [&]() -> Signal& { return imu.GetPitch(false); }, 10.0, 0.05, kBeyondReach},
      {6, 24, "Roll", -20.0, [&]() -> Signal& { return imu.GetRoll(false); }, -20.0, 0.05, kBeyondReach},
      {6, 24, "AngularVelocityZ", 10.0, [&]() -> Signal& { return imu.GetAngularVelocityZWorld(false); }, 10.0, 0.1,
       {kInf, -kInf, kNaN}},
      {6, 24, "AngularVelocityZ", 10.0, [&]() -> Signal& { return imu.GetAngularVelocityZDevice(false); }, 10.0, 0.1,
       {kInf, -kInf, kNaN}},
      // Farsel: a distance is a finite number from 0 up.
      {8, 25, "SupplyVoltage", 11.0, [&]() -> Signal& { return farsel.GetSupplyVoltage(false); }, 11.0, 0.05,
       kBeyondReach},
      {8, 25, "Distance", 0.8, [&]() -> Signal& { return farsel.GetDistance(false); }, 0.8, 1e-3,
       {kNaN, kInf, -kInf, -0.5}},
      // Pindra: numbers (a period in seconds that in microseconds would be infinite too), kept
      // inputs, connected flags and the three levels of S1 and S2.
      {9, 26, "SupplyVoltage", 11.0, [&]() -> Signal& { return pindra.GetSupplyVoltage(false); }, 11.0, 0.05,
       kBeyondReach},
      {9, 26, "RequestedOutputCurrent", 0.25, [&]() -> Signal& { return pindra.GetOutputCurrent(false); }, 0.25,
       0.005, kBeyondReach},
      {9, 26, "PWM1RiseToRise", 0.002, [&]() -> Signal& { return pindra.GetPWM1RiseToRise(false); }, 2000.0, 2.0,
       {kNaN, kInf, -kInf, 1e305}},
      {9, 26, "PWM1RiseToFall", 0.001, nullptr, 0.0, 0.0, kBeyondReach},
      {9, 26, "PWM2Connected", 1.0, nullptr, 0.0, 0.0, kNotAFlag},
      {9, 26, "PWM1Position", 0.25, [&]() -> Signal& { return pindra.GetPWM1Position(false); }, 0.25, 1e-3,
       kBeyondReach},
      {9, 26, "PWM2Velocity", 1.5, [&]() -> Signal& { return pindra.GetPWM2Velocity(false); }, 1.5, 0.01,
       kBeyondReach},
      {9, 26, "RawQuadraturePosition", 2048.0, [&]() -> Signal& { return pindra.GetQuadraturePosition(false); }, 0.5,
       1e-3, kBeyondReach},
      {9, 26, "QuadratureVelocity", 4096.0, [&]() -> Signal& { return pindra.GetQuadratureVelocity(false); }, 1.0,
       0.01, kBeyondReach},
      {9, 26, "S1State", 1.0, [&]() -> Signal& { return pindra.GetS1State(false); }, 1.0, 0.0,
       {-1.0, 3.0, 99.0, 1.5, kNaN, kInf}},
      {9, 26, "S2State", 1.0, [&]() -> Signal& { return pindra.GetS2State(false); }, 1.0, 0.0,
       {-1.0, 3.0, 99.0, 1.5, kNaN, kInf}},
      // Glowen: numbers.
      {10, 27, "SupplyVoltage", 11.0, [&]() -> Signal& { return glowen.GetSupplyVoltage(false); }, 11.0, 0.1,
       kBeyondReach},
      {10, 27, "FiveVRail", 4.9, [&]() -> Signal& { return glowen.GetFiveVRailVoltage(false); }, 4.9, 0.01,
       kBeyondReach},
      {10, 27, "OutputCurrent", 0.5, [&]() -> Signal& { return glowen.GetOutputCurrent(false); }, 0.5, 0.01,
       kBeyondReach},
      {10, 27, "Temperature", 40.0, [&]() -> Signal& { return glowen.GetDeviceTemp(false); }, 40.0, 1.0,
       kBeyondReach},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.kind << " \"" << row.name << "\"");
    ASSERT_EQ(SetInput(row.kind, row.number, row.name, row.value), 0);
    Signal* signal = row.signal ? &row.signal() : nullptr;
    if (signal != nullptr) {
      // Frames every 10 ms, so each value's answer shows at once.
      ASSERT_EQ(signal->SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
      EXPECT_TRUE(Reaches(*signal, row.reads, row.tolerance));
    }
    for (const double value : row.refused) {
      SCOPED_TRACE(testing::Message() << "refused " << value);
      EXPECT_EQ(SetInput(row.kind, row.number, row.name, value), StatusCode::InvalidParamValue);
      EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_last_error(row.kind, row.number), StatusCode::InvalidParamValue);
      if (signal != nullptr) {
        EXPECT_TRUE(ReadsAfter(*signal, Now(), row.reads, row.tolerance));
      }
    }
  }

  // The gyro's accumulated angle still counts the rate it turns at: the refused infinities
  // left nothing behind.
  Signal& accumulated = imu.GetAccumGyroZ(false);
  ASSERT_EQ(accumulated.SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
  ASSERT_TRUE(ReadsAfter(accumulated, 0.0, 0.0, kInf));
  const double before = accumulated.GetValueAsDouble();
  EXPECT_TRUE(WaitUntil([&] {
    accumulated.RefreshValue(false, 0_s, false);
    return accumulated.GetValueAsDouble() > before + 1.0;
  })) << before << " then " << accumulated.GetValueAsDouble();

  // A value the device only reports, and a name it does not know, are not inputs at all.
  EXPECT_EQ(SetInput(4, 21, "MotorVoltage", kNaN), StatusCode::SimPhysicsTypeNotSupported);
  EXPECT_EQ(SetInput(10, 27, "VBatModulation", kNaN), StatusCode::SimPhysicsTypeNotSupported);
  EXPECT_EQ(SetInput(9, 26, "S3State", kNaN), StatusCode::SimPhysicsTypeNotSupported);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// What the simulation states pass goes the same way: a level outside the enumeration, a number
// that is not finite, edges that would be infinite.
TEST_F(RefusedInputs, SimulationStatesGetTheRefusalAndTheDeviceKeepsWhatItReported) {
  EveryModel models{31};
  hw::FerrikQ& q = models.q;
  hw::FerrikQE& qe = models.qe;
  hw::Rotalis& rotalis = models.rotalis;
  hw::Ostrel2& imu = models.imu;
  hw::Farsel& farsel = models.farsel;
  hw::Pindra& pindra = models.pindra;
  hw::Glowen& glowen = models.glowen;
  sim::FerrikQSimState motor{q, sim::ChassisReference::Aligned};
  sim::FerrikQESimState external{qe, sim::ChassisReference::Aligned, sim::ChassisReference::Opposed};
  sim::RotalisSimState encoder{rotalis, sim::ChassisReference::Opposed};
  sim::Ostrel2SimState unit{imu};
  sim::FarselSimState tof{farsel};
  sim::PindraSimState inputs{pindra, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned,
                             sim::ChassisReference::Aligned};
  sim::GlowenSimState leds{glowen};

  // Each row: a call the device takes, what `signal` then reads, and calls it refuses.
  using Call = std::function<vireon::StatusCode()>;
  struct Row {
    const char* what;
    Call taken;
    std::function<Signal&()> signal;
    double reads, tolerance;
    std::vector<Call> refused;
  };
  const Row rows[] = {
      {"FerrikQ supply", [&] { return motor.SetSupplyVoltage(10_V); },
       [&]() -> Signal& { return q.GetSupplyVoltage(false); }, 10.0, 0.05,
       {[&] { return motor.SetSupplyVoltage(units::voltage::volt_t{kInf}); },
        [&] { return motor.SetMotorType(static_cast<sim::FerrikQSimState::MotorType>(3)); }}},
      {"FerrikQE quadrature", [&] { return external.SetRawQuadraturePosition(0.5_tr); },
       [&]() -> Signal& { return qe.GetRawQuadraturePosition(false); }, -0.5, 1e-3,
       {[&] { return external.SetRawQuadraturePosition(units::angle::turn_t{kNaN}); },
        [&] { return external.AddQuadraturePosition(units::angle::turn_t{-kInf}); }}},
      {"Rotalis position", [&] { return encoder.SetRawPosition(0.25_tr); },
       [&]() -> Signal& { return rotalis.GetPosition(false); }, -0.25, 1e-3,
       {[&] { return encoder.SetRawPosition(units::angle::turn_t{kNaN}); },
        [&] { return encoder.AddPosition(units::angle::turn_t{kInf}); }}},
      {"Rotalis magnet health", [&] { return encoder.SetMagnetHealth(signals::MagnetHealthValue{1}); },
       [&]() -> Signal& { return rotalis.GetMagnetHealth(false); }, 1.0, 0.0,
       {[&] { return encoder.SetMagnetHealth(signals::MagnetHealthValue{4}); },
        [&] { return encoder.SetMagnetHealth(signals::MagnetHealthValue{-1}); }}},
      {"Ostrel2 yaw", [&] { return unit.SetRawYaw(20_deg); }, [&]() -> Signal& { return imu.GetYaw(false); }, 20.0,
       0.05,
       {[&] { return unit.SetRawYaw(units::angle::degree_t{kNaN}); },
        [&] { return unit.AddYaw(units::angle::degree_t{kInf}); }}},
      {"Farsel distance", [&] { return tof.SetDistance(1.5_m); },
       [&]() -> Signal& { return farsel.GetDistance(false); }, 1.5, 1e-3,
       {[&] { return tof.SetDistance(units::length::meter_t{kInf}); },
        [&] { return tof.SetDistance(units::length::meter_t{-1.0}); }}},
      {"Pindra S1", [&] { return inputs.SetS1State(signals::S1StateValue{2}); },
       [&]() -> Signal& { return pindra.GetS1State(false); }, 2.0, 0.0,
       {[&] { return inputs.SetS1State(signals::S1StateValue{3}); },
        [&] { return inputs.SetS1State(signals::S1StateValue{-1}); }}},
      {"Pindra S2", [&] { return inputs.SetS2State(signals::S2StateValue{1}); },
       [&]() -> Signal& { return pindra.GetS2State(false); }, 1.0, 0.0,
       {[&] { return inputs.SetS2State(signals::S2StateValue{99}); }}},
      {"Glowen temperature", [&] { return leds.SetDeviceTemp(units::temperature::celsius_t{35.0}); },
       [&]() -> Signal& { return glowen.GetDeviceTemp(false); }, 35.0, 1.0,
       {[&] { return leds.SetDeviceTemp(units::temperature::celsius_t{kNaN}); }}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.taken(), StatusCode::OK);
    Signal& signal = row.signal();
    ASSERT_EQ(signal.SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
    EXPECT_TRUE(Reaches(signal, row.reads, row.tolerance));
    for (size_t i = 0; i < row.refused.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "refused call " << i);
      EXPECT_EQ(row.refused[i](), StatusCode::InvalidParamValue);
      EXPECT_TRUE(ReadsAfter(signal, Now(), row.reads, row.tolerance));
    }
  }
  // The states that report the model's last status report the refusal.
  EXPECT_EQ(motor.SetSupplyVoltage(units::voltage::volt_t{kNaN}), StatusCode::InvalidParamValue);
  EXPECT_EQ(motor.GetLastStatusCode(), StatusCode::InvalidParamValue);
  EXPECT_EQ(leds.SetSupplyVoltage(units::voltage::volt_t{-kInf}), StatusCode::InvalidParamValue);
  EXPECT_EQ(leds.GetLastStatusCode(), StatusCode::InvalidParamValue);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// An input that adds to what the device holds refuses a value whose sum would be beyond reach,
// so a later finite step brings the device back as if the refused one never came.
TEST_F(RefusedInputs, AnAddWhoseSumWouldBeBeyondTheLargestFloatIsRefused) {
  Start(5, 41, "rotalis");
  Start(6, 42, "ostrel 2");
  Start(7, 43, "ferrik qe");
  hw::Rotalis rotalis{41, ""};
  hw::Ostrel2 imu{42, ""};
  hw::FerrikQE qe{43, ""};
  struct Row {
    int32_t kind;
    int number;
    const char* set;
    const char* add;
    std::function<Signal&()> signal;
    double tolerance;
  };
  const Row rows[] = {
      {5, 41, "RawPosition", "AddPosition", [&]() -> Signal& { return rotalis.GetPosition(false); }, 1e-3},
      {6, 42, "RawYaw", "AddYaw", [&]() -> Signal& { return imu.GetYaw(false); }, 0.05},
      {7, 43, "RawRotorPosition", "AddRotorPosition", [&]() -> Signal& { return qe.GetRotorPosition(false); }, 1e-3},
  };
  constexpr double kHuge = std::numeric_limits<float>::max();  // twice this is beyond reach
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.kind << " \"" << row.add << "\"");
    Signal& signal = row.signal();
    ASSERT_EQ(signal.SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
    ASSERT_EQ(SetInput(row.kind, row.number, row.set, kHuge), 0);
    ASSERT_TRUE(WaitUntil([&] {
      signal.RefreshValue(false, 0_s, false);
      return signal.GetValueAsDouble() > 1000.0;  // as far as the signal reaches
    })) << signal.GetValueAsDouble();
    EXPECT_EQ(SetInput(row.kind, row.number, row.add, kHuge), StatusCode::InvalidParamValue);
    ASSERT_EQ(SetInput(row.kind, row.number, row.add, -kHuge), 0);
    EXPECT_TRUE(ReadsAfter(signal, Now(), 0.0, row.tolerance));
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::refused_inputs
