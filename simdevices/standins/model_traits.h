#pragma once
// What differs between the stand-in device models: which device kind and model code they are,
// which controls they accept, what their physics names do, which values they start with and
// which one-value writes move which reported signal. The frames each sends are the model's
// rows of the default frame-period table.
#include <cstdint>
#include <span>
#include <string_view>

namespace kyvo::simdevices::standins {

enum class PhysicsOp : uint8_t {
  Set,          // signal = value * scale (plus the offset of a one-value write)
  Add,          // signal += value * scale
  Get,          // read the signal (divided by scale)
  GetMounted,   // read a motor's signal in the direction of its mounting, not its own
  SetGet,       // Set and Get
  Keep,         // accepted and kept, no signal shows it
  LimitSwitch,  // the motor model's own limit pin: closed to ground for a true value, open for false
  // The motor model's rotor; once any of these is set, the physics inputs drive the rotor
  // instead of the first-order motor model.
  RotorPosition,
  AddRotorPosition,
  RotorVelocity,
  RotorAcceleration,
  // A physics input the device derives signals from (see sensor_models.h), kept in the input
  // slot `spn` names, set or moved by the value.
  Input,
  AddInput,
};

// A number a device's single-precision arithmetic holds: not NaN, not infinite, within the
// largest float. Beyond it no world gives an input, and what the models compute from one
// (a position over a small ratio, a current through the windings) would not be a number.
bool WithinReach(double value) noexcept;

// The values a physics input takes: those the world can give it. Any other value (not a number,
// infinite or beyond reach, not one of its levels) is refused with InvalidParamValue and the
// device left as it was.
struct Accepts {
  enum class Kind : uint8_t {
    Nothing,      // read back only: it takes no value
    Finite,       // any number within reach
    NotNegative,  // a number within reach from 0 up (a distance)
    Levels,       // one of the whole numbers 0 .. levels - 1 (a flag, an enumerated state)
  };
  Kind kind;
  uint8_t levels = 0;

  bool Takes(double value) const noexcept;
};

inline constexpr Accepts kReadOnly{Accepts::Kind::Nothing};
inline constexpr Accepts kFinite{Accepts::Kind::Finite};
inline constexpr Accepts kNotNegative{Accepts::Kind::NotNegative};
constexpr Accepts Levels(uint8_t count) noexcept { return {Accepts::Kind::Levels, count}; }
inline constexpr Accepts kFlag = Levels(2);  // 0 false, 1 true

struct PhysicsName {
  std::string_view name;
  PhysicsOp op;
  Accepts accepts;
  uint16_t spn = 0;
  double scale = 1.0;
};

struct SignalDefault {
  uint16_t spn;
  double value;
};

// A configuration value that the device takes as a command: writing `writeSpn` makes signal
// `targetSpn` read the written value from then on (setting a position, a yaw).
struct OneValueWrite {
  uint16_t writeSpn;
  uint16_t targetSpn;
};

struct ModelTraits {
  int32_t kind;         // device kind of the simulation (4..10)
  uint16_t modelCode;   // model part of the device hash; its low byte is the frames' device type
  uint8_t controlModel;  // model bit of the control-request table, 0 for a model without controls
  bool motor;           // runs the motor model
  std::span<const PhysicsName> physics;
  std::span<const SignalDefault> defaults;
  std::span<const OneValueWrite> oneValueWrites;
  // Drives its motor only once its configuration selects the motor arrangement (a motor
  // controller for external motors), and reports the motor it selects.
  bool selectsMotor = false;
};

// The model of a simulation device kind (4..10), or null.
const ModelTraits* FindModelTraits(int32_t kind) noexcept;

// Signals every model sets the same way.
inline constexpr uint16_t kSpnResetFlags = 636;
inline constexpr uint16_t kSpnVersion = 738;
inline constexpr uint16_t kSpnVersionMajor = 734;
inline constexpr uint16_t kSpnVersionMinor = 735;
inline constexpr uint16_t kSpnVersionBugfix = 736;
inline constexpr uint16_t kSpnVersionBuild = 737;
inline constexpr uint16_t kSpnCompliancy = 2051;
inline constexpr uint16_t kSpnFramePeriod = 991;

// Motor-controller signals the motor model drives.
namespace motor {
inline constexpr uint16_t kMotorVoltage = 1772;
inline constexpr uint16_t kForwardLimit = 1773;
inline constexpr uint16_t kReverseLimit = 1774;
inline constexpr uint16_t kDutyCycle = 1776;
inline constexpr uint16_t kTorqueCurrent = 1778;
inline constexpr uint16_t kStatorCurrent = 1779;
inline constexpr uint16_t kSupplyCurrent = 1780;
inline constexpr uint16_t kSupplyVoltage = 1781;
inline constexpr uint16_t kRotorVelocity = 1785;
inline constexpr uint16_t kRotorPosition = 1786;
inline constexpr uint16_t kVelocity = 1789;
inline constexpr uint16_t kPosition = 1790;
inline constexpr uint16_t kAcceleration = 1791;
inline constexpr uint16_t kControlMode = 1799;
inline constexpr uint16_t kRobotEnable = 1807;
inline constexpr uint16_t kDeviceEnable = 1808;
inline constexpr uint16_t kMotorOutputStatus = 1830;
// The polarity the device drives with (0 counter-clockwise positive, 1 clockwise) and what its
// bridge does (BridgeState).
inline constexpr uint16_t kAppliedRotorPolarity = 1775;
inline constexpr uint16_t kBridgeOutput = 1963;
// The motor the arrangement connects, and the fault while none is selected.
inline constexpr uint16_t kConnectedMotor = 2117;
inline constexpr uint16_t kFaultMotorArrangementNotSelected = 10118;
inline constexpr uint16_t kStickyFaultMotorArrangementNotSelected = 10119;
// The motor's constants: torque per ampere, speed per volt, current held still at 12 V.
inline constexpr uint16_t kMotorKT = 1874;
inline constexpr uint16_t kMotorKV = 1875;
inline constexpr uint16_t kMotorStallCurrent = 1876;
// The faults of the current limits, raised while a limit lowers the output.
inline constexpr uint16_t kFaultSupplyCurrLimit = 10094;
inline constexpr uint16_t kStickyFaultSupplyCurrLimit = 10095;
inline constexpr uint16_t kFaultStatorCurrLimit = 10091;
inline constexpr uint16_t kStickyFaultStatorCurrLimit = 10092;
inline constexpr uint16_t kSensorToMechanismRatio = 1918;
// The closed-loop gains kP, kI, kD, kS, kV, kA, kG of slot 0, then those of slots 1 and 2.
inline constexpr uint16_t kSlot0Gains = 1877;
inline constexpr uint16_t kSlotGainStride = 8;
// What the closed loop reports. The loop kind (0 position, 1 velocity) selects the member of the
// reference, error and slope pairs; the output kind (0 duty cycle, 1 volts, 2 amperes) that of
// the term triples.
inline constexpr uint16_t kClosedLoopIntegrated = 1793;   // triple
inline constexpr uint16_t kClosedLoopFeedForward = 1796;  // triple
inline constexpr uint16_t kClosedLoopReference = 1810;    // pair
inline constexpr uint16_t kClosedLoopError = 1812;        // pair
inline constexpr uint16_t kClosedLoopKind = 1814;
inline constexpr uint16_t kClosedLoopOutputKind = 1816;
inline constexpr uint16_t kClosedLoopProportional = 1817;  // triple
inline constexpr uint16_t kClosedLoopDerivative = 1820;    // triple
inline constexpr uint16_t kClosedLoopOutput = 1823;        // triple
inline constexpr uint16_t kClosedLoopSlot = 1826;
inline constexpr uint16_t kClosedLoopReferenceSlope = 1827;  // pair
inline constexpr uint16_t kClosedLoopSlopeKind = 1829;
}  // namespace motor

// LED-controller signals its control requests drive.
namespace glowen {
inline constexpr uint16_t kVBatModulation = 2651;
}  // namespace glowen

}  // namespace kyvo::simdevices::standins
