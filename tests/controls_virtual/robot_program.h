/* The steps of the C robot program in robot_program.c, for the test that drives it. */
#ifndef KYVO_TEST_ROBOT_PROGRAM_H
#define KYVO_TEST_ROBOT_PROGRAM_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

/* Device hash of the motor with that device number (a "Ferrik Q"). */
int32_t robot_open_motor(const char* network, int deviceNumber, uint32_t* motor);
/* Duty cycle (EnableFOC), refreshed at 100 Hz. */
int32_t robot_drive_duty_cycle(const char* network, uint32_t motor, double output);
/* Voltage output (EnableFOC), refreshed at 100 Hz. */
int32_t robot_drive_voltage(const char* network, uint32_t motor, double volts);
/* One voltage frame, sent once. */
int32_t robot_pulse_voltage(const char* network, uint32_t motor, double volts);
/* Stops every control of the motor. */
int32_t robot_release_motor(const char* network, uint32_t motor);

#ifdef __cplusplus
}
#endif

#endif /* KYVO_TEST_ROBOT_PROGRAM_H */
