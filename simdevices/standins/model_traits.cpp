#include "model_traits.h"

#include <cmath>
#include <limits>

#include "capi/control_catalogue.h"
#include "led_state.h"
#include "motor_output.h"
#include "sensor_models.h"

namespace kyvo::simdevices::standins {

namespace {

using P = PhysicsOp;
using vireon6::capi::ControlModel;

// The motor controller's quadrature inputs arrive in edges; it reports rotations at 4096 edges
// per rotation.
constexpr double kPerEdge = 1.0 / 4096.0;
// Pulse periods arrive in seconds; the device reports microseconds.
constexpr double kMicrosecondsPerSecond = 1e6;

// Each row says what its input accepts (model_traits.h).
#define KYVO_MOTOR_PHYSICS                                                        \
  {"SupplyVoltage", P::Set, kFinite, motor::kSupplyVoltage},                      \
      {"ForwardLimit", P::LimitSwitch, kFlag, motor::kForwardLimit},              \
      {"ReverseLimit", P::LimitSwitch, kFlag, motor::kReverseLimit},              \
      {"RawRotorPosition", P::RotorPosition, kFinite},                            \
      {"AddRotorPosition", P::AddRotorPosition, kFinite},                         \
      {"RotorVelocity", P::RotorVelocity, kFinite},                               \
      {"RotorAcceleration", P::RotorAcceleration, kFinite},                       \
      {"MotorVoltage", P::GetMounted, kReadOnly, motor::kMotorVoltage},                  \
      {"TorqueCurrent", P::GetMounted, kReadOnly, motor::kTorqueCurrent},                \
      {"SupplyCurrent", P::Get, kReadOnly, motor::kSupplyCurrent}

// The motor type the simulation names: 0, the default motor, is the only one modelled.
constexpr PhysicsName kFerrikQPhysics[] = {{"MotorType", P::Keep, Levels(1)}, KYVO_MOTOR_PHYSICS};

constexpr PhysicsName kFerrikQEPhysics[] = {
    KYVO_MOTOR_PHYSICS,
    {"AnalogVoltage", P::SetGet, kFinite, 2598},
    {"RawQuadraturePosition", P::Set, kFinite, 2633, kPerEdge},
    {"AddQuadraturePosition", P::Add, kFinite, 2633, kPerEdge},
    {"QuadratureVelocity", P::Set, kFinite, 2634, kPerEdge},
    {"QuadratureAcceleration", P::Keep, kFinite},
    {"PulseWidthPosition", P::Set, kFinite, 2635},
    {"PulseWidthVelocity", P::Set, kFinite, 2636},
};
#undef KYVO_MOTOR_PHYSICS

// The sensors' derived signals come from their inputs (sensor_models.h).
constexpr PhysicsName kRotalisPhysics[] = {
    {"SupplyVoltage", P::Set, kFinite, 1958},
    {"RawPosition", P::Input, kFinite, input::kRotalisAngle},
    {"AddPosition", P::AddInput, kFinite, input::kRotalisAngle},
    {"Velocity", P::Input, kFinite, input::kRotalisVelocity},
    {"MagnetHealth", P::Set, Levels(4), 1959},  // Magnet_Invalid, Red, Orange, Green
};

constexpr PhysicsName kOstrel2Physics[] = {
    {"SupplyVoltage", P::Set, kFinite, 973},
    {"RawYaw", P::Input, kFinite, input::kOstrel2Yaw},
    {"AddYaw", P::AddInput, kFinite, input::kOstrel2Yaw},
    {"Pitch", P::Input, kFinite, input::kOstrel2Pitch},
    {"Roll", P::Input, kFinite, input::kOstrel2Roll},
    // Each angular velocity sets the device's and the world's signal alike.
    {"AngularVelocityX", P::Set, kFinite, 976},
    {"AngularVelocityX", P::Set, kFinite, 967},
    {"AngularVelocityY", P::Set, kFinite, 977},
    {"AngularVelocityY", P::Set, kFinite, 968},
    {"AngularVelocityZ", P::Set, kFinite, 978},
    {"AngularVelocityZ", P::Set, kFinite, 969},
};

constexpr PhysicsName kPindraPhysics[] = {
    {"SupplyVoltage", P::Set, kFinite, 2441},
    {"RequestedOutputCurrent", P::Set, kFinite, 2442},
    {"PWM1RiseToRise", P::Set, kFinite, 2433, kMicrosecondsPerSecond},
    {"PWM1RiseToFall", P::Keep, kFinite},
    {"PWM1Connected", P::Keep, kFlag},
    {"PWM1Position", P::Input, kFinite, input::kPindraPwm1Position},
    {"PWM1Velocity", P::Input, kFinite, input::kPindraPwm1Velocity},
    {"PWM2RiseToRise", P::Set, kFinite, 2437, kMicrosecondsPerSecond},
    {"PWM2RiseToFall", P::Keep, kFinite},
    {"PWM2Connected", P::Keep, kFlag},
    {"PWM2Position", P::Input, kFinite, input::kPindraPwm2Position},
    {"PWM2Velocity", P::Input, kFinite, input::kPindraPwm2Velocity},
    {"RawQuadraturePosition", P::Input, kFinite, input::kPindraQuadratureEdges},
    {"QuadratureVelocity", P::Input, kFinite, input::kPindraQuadratureEdgeRate},
    {"S1State", P::Input, Levels(3), input::kPindraS1Level},  // Floating, Low, High
    {"S2State", P::Input, Levels(3), input::kPindraS2Level},
};

constexpr PhysicsName kGlowenPhysics[] = {
    {"VBatModulation", P::Get, kReadOnly, glowen::kVBatModulation},
    {"SupplyVoltage", P::Set, kFinite, 2647},
    {"FiveVRail", P::Set, kFinite, 2648},
    {"OutputCurrent", P::Set, kFinite, 2649},
    {"Temperature", P::Set, kFinite, 2650},
};

constexpr PhysicsName kFarselPhysics[] = {{"SupplyVoltage", P::Set, kFinite, 2139},
                                          {"Distance", P::Input, kNotNegative, input::kFarselDistance}};

// Start-up values: a 12 V supply, room temperature (the device, its processor and the ancillary
// device alike), open limit switches, ratio 1, the motor model's constants.
#define KYVO_MOTOR_DEFAULTS                                                                      \
  {motor::kSupplyVoltage, 12.0}, {motor::kForwardLimit, 1.0}, {motor::kReverseLimit, 1.0},       \
      {1782, 25.0}, {1783, 25.0}, {2091, 25.0}, {motor::kMotorKT, motor_model::kKtNmPerAmpere}, \
      {motor::kMotorKV, motor_model::kKvRpmPerVolt}, {motor::kMotorStallCurrent, motor_model::kStallCurrentA}
// The FerrikQ's motor is built in: ConnectedMotor names it (Morvane500_Integrated).
constexpr SignalDefault kFerrikQDefaults[] = {KYVO_MOTOR_DEFAULTS, {motor::kConnectedMotor, 1.0}};
// The FerrikQE's 5 V rail works; no motor temperature sensor is wired to it
// (ExternalMotorTempStatus Disconnected).
constexpr SignalDefault kFerrikQEDefaults[] = {KYVO_MOTOR_DEFAULTS, {2597, 5.0}, {1800, 1.0}};
#undef KYVO_MOTOR_DEFAULTS
constexpr SignalDefault kRotalisDefaults[] = {{1958, 12.0}, {1959, 3.0}};
constexpr SignalDefault kOstrel2Defaults[] = {{973, 12.0}, {959, 25.0}};
constexpr SignalDefault kPindraDefaults[] = {{2441, 12.0}};
// The LED controller runs an animation in each of its eight slots at once.
constexpr SignalDefault kGlowenDefaults[] = {
    {2647, 12.0}, {2648, 5.0}, {2650, 25.0}, {2652, LedControllerState::kSlots}};
constexpr SignalDefault kFarselDefaults[] = {{2139, 12.0}};

constexpr OneValueWrite kMotorWrites[] = {{992, motor::kPosition}};
constexpr OneValueWrite kRotalisWrites[] = {{994, 1953}};
constexpr OneValueWrite kOstrel2Writes[] = {{996, 949}};
constexpr OneValueWrite kPindraWrites[] = {{2616, 2427}};

constexpr ModelTraits kModels[] = {
    {4, 2, ControlModel::FerrikQ, true, kFerrikQPhysics, kFerrikQDefaults, kMotorWrites},
    {5, 261, 0, false, kRotalisPhysics, kRotalisDefaults, kRotalisWrites},
    {6, 533, 0, false, kOstrel2Physics, kOstrel2Defaults, kOstrel2Writes},
    {7, 770, ControlModel::FerrikQE, true, kFerrikQEPhysics, kFerrikQEDefaults, kMotorWrites, true},
    {8, 1034, 0, false, kFarselPhysics, kFarselDefaults, {}},
    {9, 1291, 0, false, kPindraPhysics, kPindraDefaults, kPindraWrites},
    {10, 1558, ControlModel::Glowen, false, kGlowenPhysics, kGlowenDefaults, {}},
};

}  // namespace

bool WithinReach(double value) noexcept { return std::fabs(value) <= std::numeric_limits<float>::max(); }

bool Accepts::Takes(double value) const noexcept {
  switch (kind) {
    case Kind::Finite: return WithinReach(value);
    case Kind::NotNegative: return WithinReach(value) && value >= 0.0;
    case Kind::Levels: return value >= 0.0 && value < levels && value == std::floor(value);
    default: return false;
  }
}

const ModelTraits* FindModelTraits(int32_t kind) noexcept {
  for (const ModelTraits& m : kModels) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

}  // namespace kyvo::simdevices::standins
