// The sensor and LED device classes (absolute encoder, inertial measurement unit, input module,
// LED controller, distance sensor), the configurators of the other models and the simulation
// states: every getter from the model tables, the one-value writes, and each model's simulation
// state driving its stand-in device in the simulation build, read back through the device class.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "hardware/farsel.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/glowen.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
#include "platform/sim_platform.h"
#include "sim/sim_states.h"
#include "support/enable_feed.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using vireon6::BaseStatusSignal;
using vireon6::StatusSignal;
using vireon::platform::DeviceType;
using namespace units::literals;

// A device answers within this on a loaded machine, far beyond what such a machine takes: only
// an answer that never comes runs into it.
constexpr units::time::second_t kSensorAnswer = 30_s;

// One getter of a model: its signal number, name text and report flag; the value type is checked
// where the row is written (the getter must return StatusSignal<T>).
struct GetterRow {
  // Type-erased call of one getter. The bool is handed on as the getter's own argument, and the
  // signal comes back through its base class, so rows of different value types fit in one vector.
  std::function<BaseStatusSignal&(hw::ParentDevice&, bool)> get;
  // Signal numbers shared by the five tables keep one meaning: 734 to 738 are the version parts,
  // 844 and 845 the fault fields, 10001 and up the single faults. A same-named signal may still
  // differ by model: SupplyVoltage is 973, 1958, 2441, 2647 or 2139.
  uint16_t spn;
  std::string name;
  // False in the five version rows of each table and true in the other rows; ExpectGetter receives
  // it along with the number and the name.
  bool reportsOnConstruction;

  // Each row spells out D and T, so a getter whose value type differs from the row's T does not
  // convert to this member pointer and the table fails to compile. That is the type check; nothing
  // compares types at run time.
  template <typename D, typename T>
  static GetterRow Of(StatusSignal<T>& (D::*getter)(bool), uint16_t spn, std::string name, bool report) {
    // The downcast is unchecked: a row may be called only with a device that really is a D. The
    // test keeps to this by storing each table beside the device it was written for. The return
    // type is spelled out so that the lambda returns a base reference to the device's own signal,
    // not a copy.
    return {[getter](hw::ParentDevice& device, bool refresh) -> BaseStatusSignal& {
              return (static_cast<D&>(device).*getter)(refresh);
            },
            spn, std::move(name), report};
  }
};

// Holds 41 plain signals, then 12 faults with two rows each, 65 in all. A live fault's number is
// followed directly by its sticky twin, as in 10019 and 10020; the number after that is left for
// the write that clears the sticky one, 10021 in the configurator test.
std::vector<GetterRow> Ostrel2Getters() {
  using D = hw::Ostrel2;
  // The order of rows does not matter to the test, which looks at each one separately, but their
  // number does: a row added or removed here needs the same change in the count given where the
  // table is used.
  return {
      GetterRow::Of<D, int>(&D::GetVersionMajor, 734, "VersionMajor", false),
      GetterRow::Of<D, int>(&D::GetVersionMinor, 735, "VersionMinor", false),
      GetterRow::Of<D, int>(&D::GetVersionBugfix, 736, "VersionBugfix", false),
      GetterRow::Of<D, int>(&D::GetVersionBuild, 737, "VersionBuild", false),
      GetterRow::Of<D, int>(&D::GetVersion, 738, "Version", false),
      GetterRow::Of<D, int>(&D::GetFaultField, 844, "FaultField", true),
      GetterRow::Of<D, int>(&D::GetStickyFaultField, 845, "StickyFaultField", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetYaw, 949, "Yaw", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetPitch, 950, "Pitch", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetRoll, 951, "Roll", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetQuatW, 952, "QuatW", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetQuatX, 953, "QuatX", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetQuatY, 954, "QuatY", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetQuatZ, 955, "QuatZ", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetGravityVectorX, 956, "GravityVectorX", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetGravityVectorY, 957, "GravityVectorY", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetGravityVectorZ, 958, "GravityVectorZ", true),
      GetterRow::Of<D, units::temperature::celsius_t>(&D::GetTemperature, 959, "Temperature", true),
      GetterRow::Of<D, bool>(&D::GetNoMotionEnabled, 960, "NoMotionEnabled", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetNoMotionCount, 961, "NoMotionCount", true),
      GetterRow::Of<D, bool>(&D::GetTemperatureCompensationDisabled, 962, "TemperatureCompensationDisabled", true),
      GetterRow::Of<D, units::time::second_t>(&D::GetUpTime, 963, "UpTime", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetAccumGyroX, 964, "AccumGyroX", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetAccumGyroY, 965, "AccumGyroY", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetAccumGyroZ, 966, "AccumGyroZ", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityXWorld, 967, "AngularVelocityXWorld", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityYWorld, 968, "AngularVelocityYWorld", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityZWorld, 969, "AngularVelocityZWorld", true),
      GetterRow::Of<D, units::acceleration::standard_gravity_t>(&D::GetAccelerationX, 970, "AccelerationX", true),
      GetterRow::Of<D, units::acceleration::standard_gravity_t>(&D::GetAccelerationY, 971, "AccelerationY", true),
      GetterRow::Of<D, units::acceleration::standard_gravity_t>(&D::GetAccelerationZ, 972, "AccelerationZ", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetSupplyVoltage, 973, "SupplyVoltage", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityXDevice, 976, "AngularVelocityXDevice", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityYDevice, 977, "AngularVelocityYDevice", true),
      GetterRow::Of<D, units::angular_velocity::degrees_per_second_t>(&D::GetAngularVelocityZDevice, 978, "AngularVelocityZDevice", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetMagneticFieldX, 981, "MagneticFieldX", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetMagneticFieldY, 982, "MagneticFieldY", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetMagneticFieldZ, 983, "MagneticFieldZ", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetRawMagneticFieldX, 984, "RawMagneticFieldX", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetRawMagneticFieldY, 985, "RawMagneticFieldY", true),
      GetterRow::Of<D, units::magnetic_field_strength::microtesla_t>(&D::GetRawMagneticFieldZ, 986, "RawMagneticFieldZ", true),
      GetterRow::Of<D, bool>(&D::GetFault_Hardware, 10001, "Fault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootupAccelerometer, 10019, "Fault_BootupAccelerometer", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootupAccelerometer, 10020, "StickyFault_BootupAccelerometer", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootupGyroscope, 10022, "Fault_BootupGyroscope", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootupGyroscope, 10023, "StickyFault_BootupGyroscope", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootupMagnetometer, 10025, "Fault_BootupMagnetometer", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootupMagnetometer, 10026, "StickyFault_BootupMagnetometer", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootIntoMotion, 10028, "Fault_BootIntoMotion", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootIntoMotion, 10029, "StickyFault_BootIntoMotion", true),
      GetterRow::Of<D, bool>(&D::GetFault_DataAcquiredLate, 10031, "Fault_DataAcquiredLate", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_DataAcquiredLate, 10032, "StickyFault_DataAcquiredLate", true),
      GetterRow::Of<D, bool>(&D::GetFault_LoopTimeSlow, 10034, "Fault_LoopTimeSlow", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_LoopTimeSlow, 10035, "StickyFault_LoopTimeSlow", true),
      GetterRow::Of<D, bool>(&D::GetFault_SaturatedMagnetometer, 10037, "Fault_SaturatedMagnetometer", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_SaturatedMagnetometer, 10038, "StickyFault_SaturatedMagnetometer", true),
      GetterRow::Of<D, bool>(&D::GetFault_SaturatedAccelerometer, 10040, "Fault_SaturatedAccelerometer", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_SaturatedAccelerometer, 10041, "StickyFault_SaturatedAccelerometer", true),
      GetterRow::Of<D, bool>(&D::GetFault_SaturatedGyroscope, 10043, "Fault_SaturatedGyroscope", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_SaturatedGyroscope, 10044, "StickyFault_SaturatedGyroscope", true),
  };
}

// Holds 14 plain signals and 4 faults with their sticky twins, 22 rows. Signal number 1955 is
// skipped between the absolute position and the unfiltered velocity, so a number here cannot be
// worked out from its neighbour's.
std::vector<GetterRow> RotalisGetters() {
  using D = hw::Rotalis;
  return {
      GetterRow::Of<D, int>(&D::GetVersionMajor, 734, "VersionMajor", false),
      GetterRow::Of<D, int>(&D::GetVersionMinor, 735, "VersionMinor", false),
      GetterRow::Of<D, int>(&D::GetVersionBugfix, 736, "VersionBugfix", false),
      GetterRow::Of<D, int>(&D::GetVersionBuild, 737, "VersionBuild", false),
      GetterRow::Of<D, int>(&D::GetVersion, 738, "Version", false),
      GetterRow::Of<D, int>(&D::GetFaultField, 844, "FaultField", true),
      GetterRow::Of<D, int>(&D::GetStickyFaultField, 845, "StickyFaultField", true),
      GetterRow::Of<D, units::angular_velocity::turns_per_second_t>(&D::GetVelocity, 1952, "Velocity", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetPosition, 1953, "Position", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetAbsolutePosition, 1954, "AbsolutePosition", true),
      GetterRow::Of<D, units::angular_velocity::turns_per_second_t>(&D::GetUnfilteredVelocity, 1956, "UnfilteredVelocity", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetPositionSinceBoot, 1957, "PositionSinceBoot", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetSupplyVoltage, 1958, "SupplyVoltage", true),
      GetterRow::Of<D, signals::MagnetHealthValue>(&D::GetMagnetHealth, 1959, "MagnetHealth", true),
      GetterRow::Of<D, bool>(&D::GetFault_Hardware, 10001, "Fault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetFault_BadMagnet, 10046, "Fault_BadMagnet", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BadMagnet, 10047, "StickyFault_BadMagnet", true),
  };
}

// Holds 22 plain signals and 4 faults with their sticky twins, 30 rows. Numbers do not follow the
// grouping by input: PWM2Velocity is 2595 while the other PWM2 rows are 2437 and 2438, and the two
// closed flags are 2619 and 2620.
std::vector<GetterRow> PindraGetters() {
  using D = hw::Pindra;
  return {
      GetterRow::Of<D, int>(&D::GetVersionMajor, 734, "VersionMajor", false),
      GetterRow::Of<D, int>(&D::GetVersionMinor, 735, "VersionMinor", false),
      GetterRow::Of<D, int>(&D::GetVersionBugfix, 736, "VersionBugfix", false),
      GetterRow::Of<D, int>(&D::GetVersionBuild, 737, "VersionBuild", false),
      GetterRow::Of<D, int>(&D::GetVersion, 738, "Version", false),
      GetterRow::Of<D, int>(&D::GetFaultField, 844, "FaultField", true),
      GetterRow::Of<D, int>(&D::GetStickyFaultField, 845, "StickyFaultField", true),
      GetterRow::Of<D, signals::S1StateValue>(&D::GetS1State, 2425, "S1State", true),
      GetterRow::Of<D, signals::S2StateValue>(&D::GetS2State, 2426, "S2State", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetQuadraturePosition, 2427, "QuadraturePosition", true),
      GetterRow::Of<D, units::time::microsecond_t>(&D::GetPWM1RiseToRise, 2433, "PWM1RiseToRise", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetPWM1Position, 2434, "PWM1Position", true),
      GetterRow::Of<D, units::angular_velocity::turns_per_second_t>(&D::GetPWM1Velocity, 2436, "PWM1Velocity", true),
      GetterRow::Of<D, units::time::microsecond_t>(&D::GetPWM2RiseToRise, 2437, "PWM2RiseToRise", true),
      GetterRow::Of<D, units::angle::turn_t>(&D::GetPWM2Position, 2438, "PWM2Position", true),
      GetterRow::Of<D, bool>(&D::GetOvercurrent, 2440, "Overcurrent", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetSupplyVoltage, 2441, "SupplyVoltage", true),
      GetterRow::Of<D, units::current::ampere_t>(&D::GetOutputCurrent, 2442, "OutputCurrent", true),
      GetterRow::Of<D, units::angular_velocity::turns_per_second_t>(&D::GetPWM2Velocity, 2595, "PWM2Velocity", true),
      GetterRow::Of<D, units::angular_velocity::turns_per_second_t>(&D::GetQuadratureVelocity, 2605, "QuadratureVelocity", true),
      GetterRow::Of<D, bool>(&D::GetS1Closed, 2619, "S1Closed", true),
      GetterRow::Of<D, bool>(&D::GetS2Closed, 2620, "S2Closed", true),
      GetterRow::Of<D, bool>(&D::GetFault_Hardware, 10001, "Fault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetFault_5V, 10124, "Fault_5V", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_5V, 10125, "StickyFault_5V", true),
  };
}

// Holds 13 plain signals and 9 faults with their sticky twins, 31 rows. The faults from
// Overvoltage on step by three, 10127, 10130, 10133 and so on to 10142, each leaving room for its
// sticky twin and the clearing write.
std::vector<GetterRow> GlowenGetters() {
  using D = hw::Glowen;
  return {
      GetterRow::Of<D, int>(&D::GetVersionMajor, 734, "VersionMajor", false),
      GetterRow::Of<D, int>(&D::GetVersionMinor, 735, "VersionMinor", false),
      GetterRow::Of<D, int>(&D::GetVersionBugfix, 736, "VersionBugfix", false),
      GetterRow::Of<D, int>(&D::GetVersionBuild, 737, "VersionBuild", false),
      GetterRow::Of<D, int>(&D::GetVersion, 738, "Version", false),
      GetterRow::Of<D, int>(&D::GetFaultField, 844, "FaultField", true),
      GetterRow::Of<D, int>(&D::GetStickyFaultField, 845, "StickyFaultField", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetSupplyVoltage, 2647, "SupplyVoltage", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetFiveVRailVoltage, 2648, "FiveVRailVoltage", true),
      GetterRow::Of<D, units::current::ampere_t>(&D::GetOutputCurrent, 2649, "OutputCurrent", true),
      GetterRow::Of<D, units::temperature::celsius_t>(&D::GetDeviceTemp, 2650, "DeviceTemp", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetVBatModulation, 2651, "VBatModulation", true),
      GetterRow::Of<D, int>(&D::GetMaxSimultaneousAnimationCount, 2652, "MaxSimultaneousAnimationCount", true),
      GetterRow::Of<D, bool>(&D::GetFault_Hardware, 10001, "Fault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetFault_Overvoltage, 10127, "Fault_Overvoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Overvoltage, 10128, "StickyFault_Overvoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_5VTooHigh, 10130, "Fault_5VTooHigh", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_5VTooHigh, 10131, "StickyFault_5VTooHigh", true),
      GetterRow::Of<D, bool>(&D::GetFault_5VTooLow, 10133, "Fault_5VTooLow", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_5VTooLow, 10134, "StickyFault_5VTooLow", true),
      GetterRow::Of<D, bool>(&D::GetFault_Thermal, 10136, "Fault_Thermal", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Thermal, 10137, "StickyFault_Thermal", true),
      GetterRow::Of<D, bool>(&D::GetFault_SoftwareFuse, 10139, "Fault_SoftwareFuse", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_SoftwareFuse, 10140, "StickyFault_SoftwareFuse", true),
      GetterRow::Of<D, bool>(&D::GetFault_ShortCircuit, 10142, "Fault_ShortCircuit", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_ShortCircuit, 10143, "StickyFault_ShortCircuit", true),
  };
}

// Holds 19 plain signals and 3 faults with their sticky twins, 25 rows. These three faults,
// hardware, undervoltage and boot during enable, are the ones found in all five tables, under the
// same numbers each time.
std::vector<GetterRow> FarselGetters() {
  using D = hw::Farsel;
  return {
      GetterRow::Of<D, int>(&D::GetVersionMajor, 734, "VersionMajor", false),
      GetterRow::Of<D, int>(&D::GetVersionMinor, 735, "VersionMinor", false),
      GetterRow::Of<D, int>(&D::GetVersionBugfix, 736, "VersionBugfix", false),
      GetterRow::Of<D, int>(&D::GetVersionBuild, 737, "VersionBuild", false),
      GetterRow::Of<D, int>(&D::GetVersion, 738, "Version", false),
      GetterRow::Of<D, int>(&D::GetFaultField, 844, "FaultField", true),
      GetterRow::Of<D, int>(&D::GetStickyFaultField, 845, "StickyFaultField", true),
      GetterRow::Of<D, units::voltage::volt_t>(&D::GetSupplyVoltage, 2139, "SupplyVoltage", true),
      GetterRow::Of<D, units::length::meter_t>(&D::GetDistance, 2140, "Distance", true),
      GetterRow::Of<D, units::time::second_t>(&D::GetMeasurementTime, 2142, "MeasurementTime", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetSignalStrength, 2143, "SignalStrength", true),
      GetterRow::Of<D, bool>(&D::GetIsDetected, 2144, "IsDetected", true),
      GetterRow::Of<D, signals::MeasurementHealthValue>(&D::GetMeasurementHealth, 2145, "MeasurementHealth", true),
      GetterRow::Of<D, units::dimensionless::scalar_t>(&D::GetAmbientSignal, 2146, "AmbientSignal", true),
      GetterRow::Of<D, units::length::meter_t>(&D::GetDistanceStdDev, 2147, "DistanceStdDev", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetRealFOVCenterX, 2150, "RealFOVCenterX", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetRealFOVCenterY, 2151, "RealFOVCenterY", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetRealFOVRangeX, 2152, "RealFOVRangeX", true),
      GetterRow::Of<D, units::angle::degree_t>(&D::GetRealFOVRangeY, 2153, "RealFOVRangeY", true),
      GetterRow::Of<D, bool>(&D::GetFault_Hardware, 10001, "Fault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Hardware, 10002, "StickyFault_Hardware", true),
      GetterRow::Of<D, bool>(&D::GetFault_Undervoltage, 10010, "Fault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_Undervoltage, 10011, "StickyFault_Undervoltage", true),
      GetterRow::Of<D, bool>(&D::GetFault_BootDuringEnable, 10013, "Fault_BootDuringEnable", true),
      GetterRow::Of<D, bool>(&D::GetStickyFault_BootDuringEnable, 10014, "StickyFault_BootDuringEnable", true),
  };
}

// Adds nothing to the base fixture; it gives the tests below a suite name of their own while they
// share its set-up and helpers.
class SensorDevices : public DeviceApiSim {};

TEST_F(SensorDevices, EveryGetterHasItsNumberNameTypeAndReportFlag) {
  FakeClock::Install(1000.0);  // inside the firmware check's grace period: only the getters report
  struct Model {
    // The vector owns the devices through the base class, so the five models can go through one
    // loop; the rows reach the real class again by their own downcast.
    std::unique_ptr<hw::ParentDevice> device;
    std::vector<GetterRow> rows;
    // The expected number of rows, written apart from the table so that a row lost from the table
    // is noticed instead of silently going unchecked.
    size_t count;
  };
  std::vector<Model> models;
  // Counts are written as plain signals plus two rows per fault, live and sticky: 41 + 2 * 12 = 65
  // here, and 22, 30, 31 and 25 for the models that follow.
  models.push_back({std::make_unique<hw::Ostrel2>(20, ""), Ostrel2Getters(), 41 + 2 * 12});
  models.push_back({std::make_unique<hw::Rotalis>(21, ""), RotalisGetters(), 14 + 2 * 4});
  models.push_back({std::make_unique<hw::Pindra>(22, ""), PindraGetters(), 22 + 2 * 4});
  models.push_back({std::make_unique<hw::Glowen>(23, ""), GlowenGetters(), 13 + 2 * 9});
  models.push_back({std::make_unique<hw::Farsel>(24, ""), FarselGetters(), 19 + 2 * 3});
  for (Model& model : models) {
    hw::ParentDevice& device = *model.device;
    SCOPED_TRACE(device.GetDeviceIdentifier().ToString());
    // An EXPECT, not an ASSERT, so a wrong count is reported and the rows that do exist are still
    // checked.
    EXPECT_EQ(model.rows.size(), model.count);
    const uint32_t hash = device.GetDeviceHash();
    for (const GetterRow& row : model.rows) {
      SCOPED_TRACE(row.name);
      // The lambda binds the row to this device, leaving the refresh flag as the one argument that
      // the shared check can vary.
      ExpectGetter([&](bool refresh) -> BaseStatusSignal& { return row.get(device, refresh); }, hash, row.spn,
                   row.name, row.reportsOnConstruction);
    }
  }
  // Looked at once after all models, so it covers the constructions as well as the getters: no
  // report may be left over that the getter check did not account for.
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

template <typename Configurator>
using Open = ConfiguratorProbe<Configurator>;

TEST_F(SensorDevices, EveryModelsConfiguratorWritesItsOwnNumbers) {
  Start(kRotalisKind, 30, "rotalis");
  Start(6, 31, "ostrel 2");
  Start(10, 32, "glowen");
  Start(7, 33, "ferrik qe");
  hw::Rotalis rotalis{30, ""};
  hw::Ostrel2 ostrel{31, ""};
  hw::Glowen glowen{32, ""};
  // The external-motor controller's configurator, on the device's identity.
  const vireon6::hardware::DeviceIdentifier externalId{"", "ferrik qe", 33, Hash(33, "ferrik qe")};
  configs::FerrikQEConfigurator external{externalId};

  // One write, the check on the device it went to, and the text line expected there. The line
  // doubles as the failure message.
  struct Write {
    std::function<StatusCode()> write;
    std::function<bool(const std::string&)> holds;
    std::string line;
  };
  // The probes are separate objects built on the same identities as the configurators under test,
  // so what they answer does not come from the configurator that did the writing.
  Open<configs::RotalisConfigurator> r{rotalis.GetDeviceIdentifier()};
  Open<configs::Ostrel2Configurator> o{ostrel.GetDeviceIdentifier()};
  Open<configs::GlowenConfigurator> g{glowen.GetDeviceIdentifier()};
  Open<configs::FerrikQEConfigurator> e{externalId};
  // These wrappers give the four probe types one signature, which lets a row name its device's
  // check by a single letter. They capture by reference, so the probes must outlive the table.
  auto R = [&](const std::string& l) { return r.Holds(l); };
  auto O = [&](const std::string& l) { return o.Holds(l); };
  auto G = [&](const std::string& l) { return g.Holds(l); };
  auto E = [&](const std::string& l) { return e.Holds(l); };
  // A line is the number written, a comma, "f_" for a real, the value and a newline. Clearing a
  // sticky fault writes 0 to the number two above the live fault: BadMagnet is 10046, its sticky
  // twin 10047, its clear 10048. Angles go out in the unit of the call: -90 degrees is "f_-90" and
  // 0.25 turns is "f_0.25".
  const std::vector<Write> writes = {
      {[&] { return rotalis.GetConfigurator().SetPosition(0.25_tr, kSensorAnswer); }, R, "994,f_0.25\n"},
      {[&] { return rotalis.GetConfigurator().ClearStickyFault_BadMagnet(kSensorAnswer); }, R, "10048,f_0\n"},
      {[&] { return rotalis.GetConfigurator().ClearStickyFaults(kSensorAnswer); }, R, "1962,f_0\n"},
      {[&] { return ostrel.GetConfigurator().SetYaw(-90_deg, kSensorAnswer); }, O, "996,f_-90\n"},
      {[&] { return ostrel.GetConfigurator().ClearStickyFault_BootupAccelerometer(kSensorAnswer); }, O, "10021,f_0\n"},
      {[&] { return ostrel.GetConfigurator().ClearStickyFault_SaturatedGyroscope(kSensorAnswer); }, O, "10045,f_0\n"},
      {[&] { return glowen.GetConfigurator().ClearStickyFault_Overvoltage(kSensorAnswer); }, G, "10129,f_0\n"},
      {[&] { return glowen.GetConfigurator().ClearStickyFault_5VTooLow(kSensorAnswer); }, G, "10135,f_0\n"},
      {[&] { return glowen.GetConfigurator().ClearStickyFault_ShortCircuit(kSensorAnswer); }, G, "10144,f_0\n"},
      {[&] { return glowen.GetConfigurator().ClearStickyFault_Hardware(kSensorAnswer); }, G, "10003,f_0\n"},
      {[&] { return external.SetPosition(2.5_tr, kSensorAnswer); }, E, "992,f_2.5\n"},
      {[&] { return external.ClearStickyFault_BridgeBrownout(kSensorAnswer); }, E, "10051,f_0\n"},
      {[&] { return external.ClearStickyFault_BridgeShort(kSensorAnswer); }, E, "10105,f_0\n"},
      {[&] { return external.ClearStickyFault_MotorArrangementNotSelected(kSensorAnswer); }, E, "10120,f_0\n"},
      {[&] { return external.ClearStickyFault_StaticBrakeDisabled(kSensorAnswer); }, E, "10102,f_0\n"},
  };
  // The write is asserted and the check after it only expected: once a write has failed there is
  // nothing to look for, while a wrong line still lets the remaining writes run.
  for (const Write& write : writes) {
    ASSERT_EQ(write.write(), StatusCode::OK) << write.line;
    EXPECT_TRUE(write.holds(write.line)) << write.line;
  }
  // The encoder's position write is 994, which the encoder then reports as its position.
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(rotalis.GetPosition().GetValue().value() - 0.25) < 1e-3; }));
  // Placed before the configuration part, so a report found here belongs to the one-value writes
  // or to the position poll.
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Whole configurations apply and read back through the same configurators.
  configs::RotalisConfiguration magnet;
  // 0.125 is a power of two, so it survives the trip through the device's number format unchanged,
  // and the two configurations can be compared as text without a tolerance.
  magnet.MagnetSensor.MagnetOffset = 0.125;
  ASSERT_EQ(rotalis.GetConfigurator().Apply(magnet, kSensorAnswer), StatusCode::OK);
  configs::RotalisConfiguration back;
  // Reads into a second, default configuration. Reading back into the one that was applied would
  // pass even if the device had returned nothing.
  ASSERT_EQ(RefreshAskingAgainIfLost(rotalis.GetConfigurator(), back, kSensorAnswer), StatusCode::OK);
  EXPECT_EQ(back.ToString(), magnet.ToString());
  configs::GlowenConfiguration leds;
  EXPECT_EQ(glowen.GetConfigurator().Apply(leds, kSensorAnswer), StatusCode::OK);
  // Refreshes a single group through the same configurator, next to the whole-configuration read
  // above; here the answer's status is checked, not the values.
  EXPECT_EQ(RefreshAskingAgainIfLost(glowen.GetConfigurator(), leds.LED, kSensorAnswer), StatusCode::OK);
}

TEST_F(SensorDevices, TheLedControllerTakesOnlyItsOwnRequestsAndClearsEverySlot) {
  Start(10, 34, "glowen");
  hw::Glowen glowen{34, ""};
  const auto before = glowen.GetAppliedControl();
  // Binding to a base-class reference picks the overload that takes any request, so the refusal
  // happens at run time. The reference also keeps the temporary alive to the end of the test.
  const controls::ControlRequest& duty = controls::DutyCycleOut{0.5};
  EXPECT_EQ(glowen.SetControl(duty), StatusCode::NotSupported);
  // Compares addresses, not contents: the same object must still be the applied one. The copy of
  // the pointer taken before the call keeps that object alive, so its address cannot be reused by
  // a new request.
  EXPECT_EQ(glowen.GetAppliedControl().get(), before.get()) << "nothing sent";
  configs::GlowenFeaturesConfigs modulated;
  modulated.VBatOutputMode = signals::VBatOutputModeValue{2};
  ASSERT_EQ(glowen.GetConfigurator().Apply(modulated, kSensorAnswer), StatusCode::OK);
  const controls::ControlRequest& vbat = controls::ModulateVBatOut{0.5};
  ASSERT_EQ(glowen.SetControl(vbat), StatusCode::OK);
  sim::GlowenSimState state{glowen};
  EXPECT_TRUE(WhileEnabled([&] {
    return std::fabs(state.GetVBatModulation() - 0.5) < 1e-3;
  }));
  // Shows that the value polled above came from reads that succeeded; a failed read gives zero and
  // leaves an error here.
  EXPECT_EQ(state.GetLastStatusCode(), StatusCode::OK);

  ASSERT_EQ(glowen.ClearAllAnimations(), StatusCode::OK);
  const auto applied = glowen.GetAppliedControl();
  // Dereferencing gives the type of the object itself, not of the pointer's base class. The
  // assertion must come first, because the static_cast below relies on it.
  ASSERT_EQ(typeid(*applied), typeid(controls::EmptyAnimation));
  // Slot 7 is seen because the applied control is the request left standing at the end of the
  // call; this check does not look at requests sent for other slots.
  EXPECT_EQ(static_cast<const controls::EmptyAnimation&>(*applied).Slot, 7);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// Each block sets inputs through a simulation state and polls the device class until the values
// arrive over the simulated bus. Setters answer at once but frames take time, hence the waits.
// Tolerances differ by signal, from 0.001 turns for positions to 0.5 degrees for the LED
// controller's temperature.
TEST_F(SensorDevices, EachSimulationStateDrivesItsDeviceAndTheClassReadsItBack) {
  Start(kRotalisKind, 35, "rotalis");
  hw::Rotalis rotalis{35, ""};
  // An opposed mount turns the sign of motion values on their way to the device: raw 0.25 turns is
  // read as -0.25 and 2 turns per second as -2, while the 11 V supply keeps its sign.
  sim::RotalisSimState encoder{rotalis, sim::ChassisReference::Opposed};
  ASSERT_EQ(encoder.SetRawPosition(0.25_tr), StatusCode::OK);
  ASSERT_EQ(encoder.SetVelocity(2_tps), StatusCode::OK);
  ASSERT_EQ(encoder.SetSupplyVoltage(11_V), StatusCode::OK);
  // All three signals are polled in one condition, so the wait ends when they hold together.
  // Adding 0.25 and 2.0 to the readings is the comparison with the negated inputs.
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(rotalis.GetPosition().GetValue().value() + 0.25) < 1e-3 &&
           std::fabs(rotalis.GetVelocity().GetValue().value() + 2.0) < 1e-2 &&
           std::fabs(rotalis.GetSupplyVoltage().GetValue().value() - 11.0) < 0.05;
  })) << rotalis.GetPosition().GetValue().value();

  Start(6, 36, "ostrel 2");
  hw::Ostrel2 imu{36, ""};
  // This state takes no orientation, so yaw and pitch come back with the sign they were given: 30
  // and -5 degrees.
  sim::Ostrel2SimState unit{imu};
  ASSERT_EQ(unit.SetRawYaw(30_deg), StatusCode::OK);
  ASSERT_EQ(unit.SetPitch(-5_deg), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(imu.GetYaw().GetValue().value() - 30.0) < 0.05 &&
           std::fabs(imu.GetPitch().GetValue().value() + 5.0) < 0.05;
  }));

  Start(8, 37, "farsel");
  hw::Farsel farsel{37, ""};
  sim::FarselSimState tof{farsel};
  ASSERT_EQ(tof.SetDistance(1.5_m), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(farsel.GetDistance().GetValue().value() - 1.5) < 1e-3; }));

  Start(9, 38, "pindra");
  hw::Pindra pindra{38, ""};
  // The three references belong, in order, to the first PWM input, the second and the quadrature
  // input. Only the first is opposed, so equal inputs of 0.25 must come back as -0.25 and 0.25,
  // which also shows that the two are not swapped.
  sim::PindraSimState inputs{pindra, sim::ChassisReference::Opposed, sim::ChassisReference::Aligned,
                             sim::ChassisReference::Aligned};
  ASSERT_EQ(inputs.SetPwm1Position(0.25_tr), StatusCode::OK);
  ASSERT_EQ(inputs.SetPwm2Position(0.25_tr), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(pindra.GetPWM1Position().GetValue().value() + 0.25) < 1e-3 &&
           std::fabs(pindra.GetPWM2Position().GetValue().value() - 0.25) < 1e-3;
  }));

  Start(10, 39, "glowen");
  hw::Glowen glowen{39, ""};
  sim::GlowenSimState leds{glowen};
  ASSERT_EQ(leds.SetSupplyVoltage(10.5_V), StatusCode::OK);
  ASSERT_EQ(leds.SetDeviceTemp(units::temperature::celsius_t{40.0}), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    return std::fabs(glowen.GetSupplyVoltage().GetValue().value() - 10.5) < 0.05 &&
           std::fabs(glowen.GetDeviceTemp().GetValue().value() - 40.0) < 0.5;
  }));

  Start(kFerrikQKind, 40, "ferrik q");
  hw::FerrikQ motor{40, ""};
  sim::FerrikQSimState rotor{motor, sim::ChassisReference::Opposed};
  ASSERT_EQ(rotor.SetSupplyVoltage(12_V), StatusCode::OK);
  ASSERT_EQ(rotor.SetRawRotorPosition(1.5_tr), StatusCode::OK);
  // The raw rotor position of 1.5 turns arrives as -1.5 through the opposed mount, so the sum with
  // 1.5 must be close to zero.
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(motor.GetPosition().GetValue().value() + 1.5) < 1e-3; }));
  // A name the model does not know is refused and remembered as the device's last error.
  EXPECT_EQ(vireon::platform::SimSetPhysicsInput(DeviceType::FerrikQ, 40, "NoSuchInput", 1.0),
            StatusCode::SimPhysicsTypeNotSupported);
  // The refused call was made through the free function, not through this object, so the last
  // status is kept per device type and number and any state of the same device can see it.
  EXPECT_EQ(rotor.GetLastStatusCode(), StatusCode::SimPhysicsTypeNotSupported);
}

// The encoder's absolute position is what its magnet sensor sees: the raw position the physics
// input sets, plus the magnet offset, within the rotation [d - 1, d) that ends at the
// discontinuity point d (0.5 and no offset while no configuration was applied). Position
// writes move the position only.
TEST_F(SensorDevices, TheEncodersAbsolutePositionFollowsItsRawPositionWithinOneRotation) {
  Start(kRotalisKind, 50, "rotalis");
  hw::Rotalis rotalis{50, ""};
  sim::RotalisSimState encoder{rotalis, sim::ChassisReference::Aligned};
  // One row: what is configured, the raw position set, and the absolute position expected from
  // them.
  struct Case {
    bool configure;  // apply offset and discontinuity point; else the device's defaults hold
    double magnetOffset;
    double discontinuity;
    double raw;
    double absolute;
  };
  // Rows without a configuration must stay first, as an applied one is never undone. With d = 0.5,
  // raw 0.75 wraps to -0.25 and raw 0.5 to -0.5, the upper end being excluded. With offset -0.5
  // and d = 1, raw 0.25 gives -0.25 and wraps to 0.75. Offset 0.125 on 2.875 makes 3.0, which
  // wraps to 0. Neighbouring rows expect different values, so a wait cannot pass on the reading
  // left by the row before.
  const Case cases[] = {
      {false, 0.0, 0.5, 0.25, 0.25},       {false, 0.0, 0.5, 0.75, -0.25},
      {false, 0.0, 0.5, 0.5, -0.5},        {false, 0.0, 0.5, -3.125, -0.125},
      {true, 0.25, 0.5, 0.375, -0.375},    {true, -0.5, 1.0, 0.25, 0.75},
      {true, 0.0, 0.0, 0.25, -0.75},       {true, 0.125, 1.0, 2.875, 0.0},
      {true, -0.25, 0.75, 1.0, -0.25},     {true, 0.375, 0.5, -0.5, -0.125},
  };
  // Polls because the new value reaches the device class with a later status frame; a single read
  // could still see the earlier one.
  const auto absoluteNear = [&](double expected) {
    return WaitUntil([&] { return std::fabs(rotalis.GetAbsolutePosition().GetValue().value() - expected) < 1e-3; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.magnetOffset << ", discontinuity " << c.discontinuity
                                    << ", raw " << c.raw);
    if (c.configure) {
      configs::RotalisConfiguration magnet;
      magnet.MagnetSensor.MagnetOffset = c.magnetOffset;
      magnet.MagnetSensor.AbsoluteSensorDiscontinuityPoint = c.discontinuity;
      // The configuration goes out before the raw position is set, so the position frames the
      // check waits for are made under this row's offset and discontinuity point.
      ASSERT_EQ(rotalis.GetConfigurator().Apply(magnet, kSensorAnswer), StatusCode::OK);
    }
    ASSERT_EQ(encoder.SetRawPosition(units::angle::turn_t{c.raw}), StatusCode::OK);
    EXPECT_TRUE(absoluteNear(c.absolute)) << rotalis.GetAbsolutePosition().GetValue().value();
    // The position carries the offset too, but counts whole rotations.
    const double position = c.raw + (c.configure ? c.magnetOffset : 0.0);
    // For raw 2.875 with offset 0.125 the position must reach 3.0 while the absolute position just
    // checked is 0.0.
    EXPECT_TRUE(WaitUntil([&] { return std::fabs(rotalis.GetPosition().GetValue().value() - position) < 1e-3; }));
  }
  // Moving the mechanism moves the sensor; writing a position does not.
  ASSERT_EQ(encoder.AddPosition(0.25_tr), StatusCode::OK);  // from -0.125 to 0.125
  // Adding works on the raw position the last row left: -0.5 becomes -0.25, and the offset of
  // 0.375 still in force makes that 0.125.
  EXPECT_TRUE(absoluteNear(0.125)) << rotalis.GetAbsolutePosition().GetValue().value();
  ASSERT_EQ(rotalis.GetConfigurator().SetPosition(3_tr, kSensorAnswer), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(rotalis.GetPosition().GetValue().value() - 3.0) < 1e-3; }));
  // Comes after the wait for position 3, so the write has surely taken effect by now. Checked
  // earlier, the unchanged 0.125 would prove nothing.
  EXPECT_TRUE(absoluteNear(0.125)) << rotalis.GetAbsolutePosition().GetValue().value();
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// Records every physics call; a read answers `answer`.
class RecordingPlatform final : public vireon::platform::BaseSimPlatform {
 public:
  // One call as it reached the platform. Writes and reads share this record and the one list; a
  // read is stored with the value it was answered.
  struct Call {
    DeviceType type;
    int id;
    std::string name;
    double value;
  };
  std::vector<Call> calls;
  // Given to every read whatever the name, so any change of sign in a getter's result comes from
  // the simulation state.
  double answer = 0.0;
  // The name is copied into a string because a string_view may point to text that is gone by the
  // time the test looks at the list.
  StatusCode SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value) override {
    calls.push_back({type, id, std::string(name), value});
    return StatusCode::OK;
  }
  StatusCode SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value) override {
    calls.push_back({type, id, std::string(name), answer});
    value = answer;
    return StatusCode::OK;
  }
};

// Installs a platform for the length of a scope and installs null at its end, also when an ASSERT
// leaves the test early. The platform is a local of the test, so a guard must be declared after
// it: locals are destroyed in reverse order, and the pointer is withdrawn before the object dies.
struct PlatformGuard {
  explicit PlatformGuard(vireon::platform::BaseSimPlatform* p) { vireon::platform::InstallSimPlatform(p); }
  ~PlatformGuard() { vireon::platform::InstallSimPlatform(nullptr); }
};

// Puts a recording platform in place of the simulation and checks the exact type, number, name and
// value each setter passes down, then the sign each getter puts on a known answer.
TEST_F(SensorDevices, SimulationStatesPassTheirNamesWithOrientationEdgesAndOffsets) {
  FakeClock::Install(1000.0);
  // The devices are made before the recording platform is installed, so nothing their construction
  // does can show up among the recorded calls. Two of them share number 41 but differ in type,
  // which is why the rows check both.
  hw::FerrikQ motor{41, ""};
  hw::Rotalis rotalis{42, ""};
  hw::Pindra pindra{43, ""};
  hw::Glowen glowen{44, ""};
  hw::Ostrel2 imu{45, ""};
  hw::Farsel farsel{46, ""};
  hw::FerrikQE external{41, ""};
  const sim::FerrikQSimState opposed{motor, sim::ChassisReference::Opposed};
  sim::FerrikQSimState q = opposed;  // a plain value: copies keep the orientation
  // The first reference is the rotor's, the second the external sensor's. The two states differ in
  // the second alone, so a difference between them in the rows below is the sensor orientation's
  // doing.
  sim::FerrikQESimState aligned{external, sim::ChassisReference::Aligned, sim::ChassisReference::Aligned};
  sim::FerrikQESimState sensorOpposed{external, sim::ChassisReference::Aligned, sim::ChassisReference::Opposed};
  sim::RotalisSimState r{rotalis, sim::ChassisReference::Opposed};
  sim::PindraSimState p{pindra, sim::ChassisReference::Opposed, sim::ChassisReference::Aligned,
                        sim::ChassisReference::Opposed};
  sim::Ostrel2SimState o{imu};
  sim::FarselSimState f{farsel};
  sim::GlowenSimState g{glowen};

  RecordingPlatform platform;
  PlatformGuard guard{&platform};
  struct Case {
    std::function<void()> call;
    DeviceType type;
    int id;
    std::string name;
    double value;
  };
  // Positions and velocities are negated for an opposed mount; supply voltage and limits are not.
  // Switches travel as 1 or 0 and enumerations as their number. Quadrature positions go down in
  // edges, 4096 to a turn, so half a turn is 2048. Some names differ from the method's:
  // SetOutputCurrent sends "RequestedOutputCurrent" and SetFiveVRailVoltage sends "FiveVRail".
  const std::vector<Case> cases = {
      {[&] { q.SetRotorVelocity(10_tps); }, DeviceType::FerrikQ, 41, "RotorVelocity", -10.0},
      {[&] { q.SetSupplyVoltage(12_V); }, DeviceType::FerrikQ, 41, "SupplyVoltage", 12.0},
      {[&] { q.SetForwardLimit(true); }, DeviceType::FerrikQ, 41, "ForwardLimit", 1.0},
      {[&] { q.SetReverseLimit(false); }, DeviceType::FerrikQ, 41, "ReverseLimit", 0.0},
      {[&] { q.SetMotorType(sim::FerrikQSimState::MotorType::Default); }, DeviceType::FerrikQ, 41, "MotorType", 0.0},
      {[&] { q.AddRotorPosition(0.5_tr); }, DeviceType::FerrikQ, 41, "AddRotorPosition", -0.5},
      {[&] { aligned.SetRawQuadraturePosition(0.5_tr); }, DeviceType::FerrikQE, 41, "RawQuadraturePosition", 2048.0},
      {[&] { sensorOpposed.SetRawQuadraturePosition(0.5_tr); }, DeviceType::FerrikQE, 41, "RawQuadraturePosition", -2048.0},
      {[&] { sensorOpposed.SetRotorVelocity(3_tps); }, DeviceType::FerrikQE, 41, "RotorVelocity", 3.0},
      {[&] { sensorOpposed.SetPulseWidthPosition(0.25_tr); }, DeviceType::FerrikQE, 41, "PulseWidthPosition", -0.25},
      {[&] { r.SetRawPosition(0.25_tr); }, DeviceType::Rotalis, 42, "RawPosition", -0.25},
      {[&] { r.SetMagnetHealth(signals::MagnetHealthValue{2}); }, DeviceType::Rotalis, 42, "MagnetHealth", 2.0},
      {[&] { p.SetPwm1Position(0.25_tr); }, DeviceType::Pindra, 43, "PWM1Position", -0.25},
      {[&] { p.SetPwm2Position(0.25_tr); }, DeviceType::Pindra, 43, "PWM2Position", 0.25},
      {[&] { p.SetRawQuadraturePosition(0.5_tr); }, DeviceType::Pindra, 43, "RawQuadraturePosition", -2048.0},
      {[&] { p.SetOutputCurrent(1.5_A); }, DeviceType::Pindra, 43, "RequestedOutputCurrent", 1.5},
      {[&] { p.SetPwm1Connected(true); }, DeviceType::Pindra, 43, "PWM1Connected", 1.0},
      {[&] { g.SetFiveVRailVoltage(5_V); }, DeviceType::Glowen, 44, "FiveVRail", 5.0},
      {[&] { o.SetAngularVelocityZ(units::angular_velocity::degrees_per_second_t{-45.0}); }, DeviceType::Ostrel2, 45,
       "AngularVelocityZ", -45.0},
      {[&] { f.SetDistance(2_m); }, DeviceType::Farsel, 46, "Distance", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row so that index 0 below is this row's call.
    platform.calls.clear();
    c.call();
    // Exactly one call per setter: none would make the index below invalid, and a second would
    // mean the setter touches another input as well.
    ASSERT_EQ(platform.calls.size(), 1u);
    EXPECT_EQ(platform.calls[0].type, c.type);
    EXPECT_EQ(platform.calls[0].id, c.id);
    EXPECT_EQ(platform.calls[0].name, c.name);
    // Compared without a tolerance, since the inputs and results in the rows are exact in binary
    // and the states do no more than negate or scale by whole numbers.
    EXPECT_EQ(platform.calls[0].value, c.value);
  }
  // Getters: direction-carrying values are negated for an opposed mount; supply current never.
  platform.answer = 6.0;
  // With 6 as the answer to each read, the opposed motor must give -6 for voltage and torque
  // current but 6 for supply current. The aligned external motor and the LED controller pass 6
  // through.
  EXPECT_EQ(q.GetMotorVoltage().value(), -6.0);
  EXPECT_EQ(q.GetTorqueCurrent().value(), -6.0);
  EXPECT_EQ(q.GetSupplyCurrent().value(), 6.0);
  EXPECT_EQ(aligned.GetAnalogVoltage().value(), 6.0);
  EXPECT_EQ(g.GetVBatModulation(), 6.0);
}

// With a platform that offers no simulation the states must still be callable: setters answer
// NotSupported, getters give 0, and the status shows that this 0 is not a measurement.
TEST_F(SensorDevices, WithoutSimulationEverySetterIsRefusedAndEveryGetterReadsZero) {
  FakeClock::Install(1000.0);
  hw::FerrikQ motor{47, ""};
  hw::Rotalis rotalis{48, ""};
  hw::FerrikQE external{49, ""};
  const sim::FerrikQSimState q{motor, sim::ChassisReference::Opposed};
  sim::FerrikQESimState e{external, sim::ChassisReference::Opposed, sim::ChassisReference::Opposed};
  sim::FerrikQSimState setter = q;
  sim::RotalisSimState r{rotalis, sim::ChassisReference::Aligned};
  // The base class is used directly, without overrides, and answers NotSupported to the calls
  // below. It is declared before the guard so that it is still alive when the guard removes it.
  vireon::platform::BaseSimPlatform hardware;  // the hardware build's answers
  PlatformGuard guard{&hardware};
  EXPECT_EQ(setter.SetSupplyVoltage(12_V), StatusCode::NotSupported);
  EXPECT_EQ(r.SetRawPosition(1_tr), StatusCode::NotSupported);
  // The state is opposed, so this zero may have been negated; -0.0 compares equal to 0.0 and the
  // check holds either way.
  EXPECT_EQ(q.GetMotorVoltage().value(), 0.0);
  EXPECT_EQ(q.GetSupplyCurrent().value(), 0.0);
  // Asked after the reads: a getter returns a bare value and has no other way to say that it
  // failed.
  EXPECT_EQ(q.GetLastStatusCode(), StatusCode::NotSupported);
  EXPECT_EQ(e.SetRawQuadraturePosition(0.5_tr), StatusCode::NotSupported);
  EXPECT_EQ(e.GetMotorVoltage().value(), 0.0);
  EXPECT_EQ(e.GetAnalogVoltage().value(), 0.0);
  EXPECT_EQ(e.GetLastStatusCode(), StatusCode::NotSupported);
}

TEST(DeviceConfigurationText, ReadsOnlyTheReadBackFormAndOnlyItsOwnNumbers) {
  configs::RotalisConfiguration changed;
  // Both fields are set away from their defaults, a real and an integer, so the row that parses
  // this object's own text can show one being passed over and the other taken.
  changed.MagnetSensor.MagnetOffset = 0.25;
  changed.CustomParams.CustomParam0 = 5;
  // Never parsed into; it supplies the default that the discontinuity point must keep in all rows.
  const configs::RotalisConfiguration fresh;

  struct Case {
    std::string what;
    std::string text;
    double magnetOffset;
    int customParam0;
  };
  // In the read-back form a real travels as the integer of its single-precision bits: 1048576000
  // is the pattern of 0.25, expected for number 987, the magnet offset. Number 823 is CustomParam0
  // and its integer is taken as it stands. Number 1962 in the last row matches no field checked
  // here and changes none.
  const std::vector<Case> cases = {
      {"empty text changes nothing", "", 0.0, 0},
      // The sending form tags reals "f_": not read back; integers travel as "s_" and are.
      {"own Serialize text", changed.Serialize(), 0.0, 5},
      {"read-back form", "987,s_1048576000\n823,s_9\n", 0.25, 9},
      // Another model's text: only the groups whose numbers it holds.
      {"the LED controller's text", "823,s_3\n1962,s_1\n", 0.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configs::RotalisConfiguration target;
    // The answer is OK in all rows, even for empty text or entries that were passed over, so the
    // status alone does not tell whether a value was taken; the comparisons below do.
    EXPECT_EQ(target.Deserialize(c.text), StatusCode::OK);
    EXPECT_EQ(target.MagnetSensor.MagnetOffset, c.magnetOffset);
    EXPECT_EQ(target.CustomParams.CustomParam0, c.customParam0);
    // No row's text is expected to move this field, so it must equal the default: parsing some
    // entries of a group may not disturb the others.
    EXPECT_EQ(target.MagnetSensor.AbsoluteSensorDiscontinuityPoint, fresh.MagnetSensor.AbsoluteSensorDiscontinuityPoint);
  }
}

}  // namespace
}  // namespace kyvo::test
