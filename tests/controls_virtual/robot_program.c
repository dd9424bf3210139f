/* A C robot program driving one motor: it builds the motor's device hash, drives it with a
 * duty cycle refreshed at the loop rate, switches to a voltage output, sends one voltage
 * frame on its own and finally lets go of the motor. Only C types and the C exports. */
#include "capi/control_exports.h"
#include "robot_program.h"

/* The device-hash export has no C header of its own; its C prototype. */
int32_t c_kyvo_vireon6_encode_device(int deviceNumber, const char* modelText, const char* networkName,
                                     uint32_t* hash);

/* Control frames are refreshed at the robot loop's rate; 0 Hz sends a frame once. */
#define ROBOT_LOOP_HZ 100.0
#define ROBOT_ONCE_HZ 0.0

int32_t robot_open_motor(const char* network, int deviceNumber, uint32_t* motor) {
  return c_kyvo_vireon6_encode_device(deviceNumber, "Ferrik Q", network, motor);
}

int32_t robot_drive_duty_cycle(const char* network, uint32_t motor, double output) {
  /* EnableFOC, OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion,
     IgnoreHardwareLimits, IgnoreSoftwareLimits; UpdateFreqHz, Output; UseTimesync */
  return c_kyvo_vireon6_RequestControlDutyCycleOut(network, motor, true, false, false, false, false, false,
                                                   ROBOT_LOOP_HZ, output, false);
}

int32_t robot_drive_voltage(const char* network, uint32_t motor, double volts) {
  return c_kyvo_vireon6_RequestControlVoltageOut(network, motor, true, false, false, false, false, false,
                                                 ROBOT_LOOP_HZ, volts, false);
}

int32_t robot_pulse_voltage(const char* network, uint32_t motor, double volts) {
  return c_kyvo_vireon6_RequestControlVoltageOut(network, motor, true, false, false, false, false, false,
                                                 ROBOT_ONCE_HZ, volts, false);
}

int32_t robot_release_motor(const char* network, uint32_t motor) {
  return c_kyvo_vireon6_RequestControlEmpty(network, motor, ROBOT_ONCE_HZ);
}
