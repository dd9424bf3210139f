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

int32_t c_caller_compound(const char* network, uint32_t deviceHash, double average, double difference) {
  /* Diff_DutyCycleOut_Open: the average DutyCycleOut's six leading flags; UpdateFreqHz, the two
     outputs; the average's UseTimesync and the differential DutyCycleOut's seven flags */
  return c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Open(network, deviceHash, true, false, false, false, false,
                                                              false, 0.0, average, difference, false, true, false,
                                                              false, false, false, false, false);
}

int32_t c_caller_solid_color(const char* network, uint32_t deviceHash, int32_t red, int32_t green, int32_t blue) {
  return c_kyvo_vireon6_RequestControlSolidColor(network, deviceHash, 0, 7, red, green, blue, 0, 0.0);
}
