#include "model_traits.h"

#include "capi/control_catalogue.h"
#include "led_state.h"
#include "motor_output.h"
#include "sensor_models.h"

namespace kyvo::simdevices::standins {

namespace {

using P = PhysicsOp;
using vireon6::capi::ControlModel;

// Quadrature inputs arrive in edges; the device reports rotations at 4096 edges per rotation.
constexpr double kPerEdge = 1.0 / 4096.0;
// Pulse periods arrive in seconds; the device reports microseconds.
constexpr double kMicrosecondsPerSecond = 1e6;

#define KYVO_MOTOR_PHYSICS                                                                        \
  {"SupplyVoltage", P::Set, motor::kSupplyVoltage}, {"ForwardLimit", P::LimitSwitch, motor::kForwardLimit}, \
      {"ReverseLimit", P::LimitSwitch, motor::kReverseLimit}, {"RawRotorPosition", P::RotorPosition},      \
      {"AddRotorPosition", P::AddRotorPosition}, {"RotorVelocity", P::RotorVelocity},                      \
      {"RotorAcceleration", P::RotorAcceleration}, {"MotorVoltage", P::GetMounted, motor::kMotorVoltage},  \
      {"TorqueCurrent", P::GetMounted, motor::kTorqueCurrent}, {"SupplyCurrent", P::Get, motor::kSupplyCurrent}

constexpr PhysicsName kFerrikQPhysics[] = {{"MotorType", P::Keep}, KYVO_MOTOR_PHYSICS};

constexpr PhysicsName kFerrikQEPhysics[] = {
    KYVO_MOTOR_PHYSICS,
    {"AnalogVoltage", P::SetGet, 2598},
    {"RawQuadraturePosition", P::Set, 2633, kPerEdge},
    {"AddQuadraturePosition", P::Add, 2633, kPerEdge},
    {"QuadratureVelocity", P::Set, 2634, kPerEdge},
    {"QuadratureAcceleration", P::Keep},
    {"PulseWidthPosition", P::Set, 2635},
    {"PulseWidthVelocity", P::Set, 2636},
};
#undef KYVO_MOTOR_PHYSICS

// The sensors' derived signals come from their inputs (sensor_models.h).
constexpr PhysicsName kRotalisPhysics[] = {
    {"SupplyVoltage", P::Set, 1958},
    {"RawPosition", P::Input, input::kRotalisAngle},
    {"AddPosition", P::AddInput, input::kRotalisAngle},
    {"Velocity", P::Input, input::kRotalisVelocity},
    {"MagnetHealth", P::Set, 1959},
};

constexpr PhysicsName kOstrel2Physics[] = {
    {"SupplyVoltage", P::Set, 973},
    {"RawYaw", P::Input, input::kOstrel2Yaw},
    {"AddYaw", P::AddInput, input::kOstrel2Yaw},
    {"Pitch", P::Input, input::kOstrel2Pitch},
    {"Roll", P::Input, input::kOstrel2Roll},
    {"AngularVelocityX", P::Set, 976},
    {"AngularVelocityX", P::Set, 967},  {"AngularVelocityY", P::Set, 977},
    {"AngularVelocityY", P::Set, 968},  {"AngularVelocityZ", P::Set, 978},
    {"AngularVelocityZ", P::Set, 969},
};

constexpr PhysicsName kPindraPhysics[] = {
    {"SupplyVoltage", P::Set, 2441},
    {"RequestedOutputCurrent", P::Set, 2442},
    {"PWM1RiseToRise", P::Set, 2433, kMicrosecondsPerSecond},
    {"PWM1RiseToFall", P::Keep},
    {"PWM1Connected", P::Keep},
    {"PWM1Position", P::Input, input::kPindraPwm1Position},
    {"PWM1Velocity", P::Input, input::kPindraPwm1Velocity},
    {"PWM2RiseToRise", P::Set, 2437, kMicrosecondsPerSecond},
    {"PWM2RiseToFall", P::Keep},
    {"PWM2Connected", P::Keep},
    {"PWM2Position", P::Input, input::kPindraPwm2Position},
    {"PWM2Velocity", P::Input, input::kPindraPwm2Velocity},
    {"RawQuadraturePosition", P::Set, 2427, kPerEdge},
    {"QuadratureVelocity", P::Set, 2605, kPerEdge},
    {"S1State", P::Input, input::kPindraS1Level},
    {"S2State", P::Input, input::kPindraS2Level},
};

constexpr PhysicsName kGlowenPhysics[] = {
    {"VBatModulation", P::Get, glowen::kVBatModulation}, {"SupplyVoltage", P::Set, 2647}, {"FiveVRail", P::Set, 2648},
    {"OutputCurrent", P::Set, 2649},  {"Temperature", P::Set, 2650},
};

constexpr PhysicsName kFarselPhysics[] = {{"SupplyVoltage", P::Set, 2139},
                                          {"Distance", P::Input, input::kFarselDistance, 1.0, true}};

// Start-up values: a 12 V supply, room temperature, open limit switches, ratio 1, the motor
// model's constants.
constexpr SignalDefault kMotorDefaults[] = {
    {motor::kSupplyVoltage, 12.0}, {motor::kForwardLimit, 1.0}, {motor::kReverseLimit, 1.0},
    {1782, 25.0},                  {1783, 25.0},
    {motor::kMotorKT, motor_model::kKtNmPerAmpere}, {motor::kMotorKV, motor_model::kKvRpmPerVolt},
    {motor::kMotorStallCurrent, motor_model::kStallCurrentA},
};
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
    {4, 2, ControlModel::FerrikQ, true, kFerrikQPhysics, kMotorDefaults, kMotorWrites},
    {5, 261, 0, false, kRotalisPhysics, kRotalisDefaults, kRotalisWrites},
    {6, 533, 0, false, kOstrel2Physics, kOstrel2Defaults, kOstrel2Writes},
    {7, 770, ControlModel::FerrikQE, true, kFerrikQEPhysics, kMotorDefaults, kMotorWrites},
    {8, 1034, 0, false, kFarselPhysics, kFarselDefaults, {}},
    {9, 1291, 0, false, kPindraPhysics, kPindraDefaults, kPindraWrites},
    {10, 1558, ControlModel::Glowen, false, kGlowenPhysics, kGlowenDefaults, {}},
};

}  // namespace

const ModelTraits* FindModelTraits(int32_t kind) noexcept {
  for (const ModelTraits& m : kModels) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

}  // namespace kyvo::simdevices::standins
