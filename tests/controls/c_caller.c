/* A C program's use of the control exports: only the C header, C types. */
#include "capi/control_exports.h"

int32_t c_caller_duty_cycle(const char* network, uint32_t deviceHash, double hz, double output) {
  /* EnableFOC, OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion,
     IgnoreHardwareLimits, IgnoreSoftwareLimits; UpdateFreqHz, Output; UseTimesync */
  return c_kyvo_vireon6_RequestControlDutyCycleOut(network, deviceHash, true, false, false, false, false, false,
                                                   hz, output, false);
}

int32_t c_caller_voltage(const char* network, uint32_t deviceHash, double hz, double volts) {
  return c_kyvo_vireon6_RequestControlVoltageOut(network, deviceHash, true, false, false, false, false, false, hz,
                                                 volts, false);
}
