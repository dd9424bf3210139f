#pragma once
// The simulation states of the device models: what a robot program feeds a simulated device
// (supply voltage, rotor or sensor motion, limit switches, angles, distances, pulse widths) and
// reads back from it (motor voltage, currents, LED modulation). Every operation is one named
// physics call of the simulation platform for the device's type and number
// (sim_states_table.def); in the hardware build the setters answer NotSupported and the getters 0.
//
//   hardware::Rotalis encoder{3, ""};
//   sim::RotalisSimState state{encoder, sim::ChassisReference::Opposed};
//   state.SetRawPosition(0.25_tr);          // the encoder then reports -0.25 turns
#include <cstdint>

#include "hardware/core/core_farsel.h"
#include "hardware/core/core_ferrik_q.h"
#include "hardware/core/core_ferrik_qe.h"
#include "hardware/core/core_glowen.h"
#include "hardware/core/core_ostrel2.h"
#include "hardware/core/core_pindra.h"
#include "hardware/core/core_rotalis.h"
#include "kyvo/vireon6/networking/signal_values.h"
#include "platform/status_code.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::sim {

// How a device or sensor is mounted on the robot: Opposed negates every value that carries a
// direction, any other value passes them unchanged.
enum class ChassisReference : int32_t {
  Opposed = -1,
  Aligned = 1,
};

class FerrikQSimState {
 public:
  // The kind of motor the device drives; passed to the device model as its integer value.
  enum class MotorType : int32_t { Default = 0 };

  FerrikQSimState(const hardware::core::CoreFerrikQ& device, ChassisReference orientation);
  vireon::StatusCode GetLastStatusCode() const;
#define KYVO_SIM_MODEL_FerrikQ
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
  ChassisReference orientation;
};

class FerrikQESimState {
 public:
  FerrikQESimState(const hardware::core::CoreFerrikQE& device, ChassisReference motorOrientation,
                   ChassisReference sensorOrientation);
  vireon::StatusCode GetLastStatusCode() const;
#define KYVO_SIM_MODEL_FerrikQE
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
  ChassisReference motorOrientation;
  ChassisReference sensorOrientation;
  double pulseWidthOffset = 0.0;  // turns
  int32_t edges = 4096;           // quadrature edges per rotation
};

class RotalisSimState {
 public:
  RotalisSimState(const hardware::core::CoreRotalis& device, ChassisReference orientation);
#define KYVO_SIM_MODEL_Rotalis
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
  ChassisReference orientation;
  double positionOffset = 0.0;  // turns
};

class Ostrel2SimState {
 public:
  explicit Ostrel2SimState(const hardware::core::CoreOstrel2& device);
#define KYVO_SIM_MODEL_Ostrel2
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
};

class PindraSimState {
 public:
  PindraSimState(const hardware::core::CorePindra& device, ChassisReference pwm1Orientation,
                 ChassisReference pwm2Orientation, ChassisReference quadratureOrientation);
#define KYVO_SIM_MODEL_Pindra
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
  ChassisReference pwm1Orientation;
  double pwm1Offset = 0.0;  // turns
  ChassisReference pwm2Orientation;
  double pwm2Offset = 0.0;  // turns
  ChassisReference quadratureOrientation;
  int32_t edges = 4096;  // quadrature edges per rotation
};

class GlowenSimState {
 public:
  explicit GlowenSimState(const hardware::core::CoreGlowen& device);
  vireon::StatusCode GetLastStatusCode() const;
#define KYVO_SIM_MODEL_Glowen
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
};

class FarselSimState {
 public:
  explicit FarselSimState(const hardware::core::CoreFarsel& device);
#define KYVO_SIM_MODEL_Farsel
#include "sim/sim_states_select.inc"

 private:
  int32_t deviceNumber;
};

}  // namespace kyvo::vireon6::sim
