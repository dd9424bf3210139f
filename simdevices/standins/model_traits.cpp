#include "model_traits.h"

#include "capi/control_catalogue.h"

namespace kyvo::simdevices::standins {

namespace {

using P = PhysicsOp;
using vireon6::capi::ControlModel;

// Quadrature inputs arrive in edges; the device reports rotations at 4096 edges per rotation.
constexpr double kPerEdge = 1.0 / 4096.0;

#define KYVO_MOTOR_PHYSICS                                                                        \
  {"SupplyVoltage", P::Set, motor::kSupplyVoltage}, {"ForwardLimit", P::LimitSwitch, motor::kForwardLimit}, \
      {"ReverseLimit", P::LimitSwitch, motor::kReverseLimit}, {"RawRotorPosition", P::RotorPosition},      \
      {"AddRotorPosition", P::AddRotorPosition}, {"RotorVelocity", P::RotorVelocity},                      \
      {"RotorAcceleration", P::RotorAcceleration}, {"MotorVoltage", P::Get, motor::kMotorVoltage},         \
      {"TorqueCurrent", P::Get, motor::kTorqueCurrent}, {"SupplyCurrent", P::Get, motor::kSupplyCurrent}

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

constexpr PhysicsName kRotalisPhysics[] = {
    {"SupplyVoltage", P::Set, 1958},      {"RawPosition", P::Set, 1953},
    {"RawPosition", P::SensorAngle},      {"AddPosition", P::Add, 1953},
    {"AddPosition", P::AddSensorAngle},   {"Velocity", P::Set, 1952},
    {"Velocity", P::Set, 1956},           {"MagnetHealth", P::Set, 1959},
};
// AbsolutePosition from MagnetOffset and AbsoluteSensorDiscontinuityPoint (0.5 by default).
constexpr AbsoluteSensor kRotalisMagnet{1954, 987, 2457, 0.5};

constexpr PhysicsName kOstrel2Physics[] = {
    {"SupplyVoltage", P::Set, 973},     {"RawYaw", P::Set, 949},
    {"AddYaw", P::Add, 949},            {"Pitch", P::Set, 950},
    {"Roll", P::Set, 951},              {"AngularVelocityX", P::Set, 976},
    {"AngularVelocityX", P::Set, 967},  {"AngularVelocityY", P::Set, 977},
    {"AngularVelocityY", P::Set, 968},  {"AngularVelocityZ", P::Set, 978},
    {"AngularVelocityZ", P::Set, 969},
};

constexpr PhysicsName kPindraPhysics[] = {
    {"SupplyVoltage", P::Set, 2441},
    {"RequestedOutputCurrent", P::Set, 2442},
    {"PWM1RiseToRise", P::Set, 2433},
    {"PWM1RiseToFall", P::Keep},
    {"PWM1Connected", P::Keep},
    {"PWM1Position", P::Set, 2434},
    {"PWM1Velocity", P::Set, 2436},
    {"PWM2RiseToRise", P::Set, 2437},
    {"PWM2RiseToFall", P::Keep},
    {"PWM2Connected", P::Keep},
    {"PWM2Position", P::Set, 2438},
    {"PWM2Velocity", P::Set, 2595},
    {"RawQuadraturePosition", P::Set, 2427, kPerEdge},
    {"QuadratureVelocity", P::Set, 2605, kPerEdge},
    {"S1State", P::Set, 2425},
    {"S2State", P::Set, 2426},
};

constexpr PhysicsName kGlowenPhysics[] = {
    {"VBatModulation", P::Get, glowen::kVBatModulation}, {"SupplyVoltage", P::Set, 2647}, {"FiveVRail", P::Set, 2648},
    {"OutputCurrent", P::Set, 2649},  {"Temperature", P::Set, 2650},
};

constexpr PhysicsName kFarselPhysics[] = {{"SupplyVoltage", P::Set, 2139}, {"Distance", P::Set, 2140}};

// Start-up values: a 12 V supply, room temperature, open limit switches, ratio 1.
constexpr SignalDefault kMotorDefaults[] = {
    {motor::kSupplyVoltage, 12.0}, {motor::kForwardLimit, 1.0}, {motor::kReverseLimit, 1.0},
    {1782, 25.0},                  {1783, 25.0},
};
constexpr SignalDefault kRotalisDefaults[] = {{1958, 12.0}, {1959, 3.0}};
constexpr SignalDefault kOstrel2Defaults[] = {{973, 12.0}, {959, 25.0}};
constexpr SignalDefault kPindraDefaults[] = {{2441, 12.0}};
constexpr SignalDefault kGlowenDefaults[] = {{2647, 12.0}, {2648, 5.0}, {2650, 25.0}};
constexpr SignalDefault kFarselDefaults[] = {{2139, 12.0}};

constexpr OneValueWrite kMotorWrites[] = {{992, motor::kPosition}};
constexpr OneValueWrite kRotalisWrites[] = {{994, 1953}};
constexpr OneValueWrite kOstrel2Writes[] = {{996, 949}};
constexpr OneValueWrite kPindraWrites[] = {{2616, 2427}};

constexpr ModelTraits kModels[] = {
    {4, 2, ControlModel::FerrikQ, true, kFerrikQPhysics, kMotorDefaults, kMotorWrites},
    {5, 261, 0, false, kRotalisPhysics, kRotalisDefaults, kRotalisWrites, &kRotalisMagnet},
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
