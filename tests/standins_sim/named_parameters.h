/* The requests of named_parameters.c, sent from C with every argument named after its parameter. */
#ifndef KYVO_TEST_NAMED_PARAMETERS_H
#define KYVO_TEST_NAMED_PARAMETERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DutyCycleOut: Output 0.25; EnableFOC false, OverrideBrakeDurNeutral true, LimitForwardMotion
   false, LimitReverseMotion true, IgnoreHardwareLimits false, IgnoreSoftwareLimits true. */
int32_t NamedDutyCycleOut(uint32_t deviceHash);
/* Follower: LeaderID leaderNumber, MotorAlignment Opposed. */
int32_t NamedFollower(uint32_t deviceHash, int32_t leaderNumber);
/* LarsonAnimation in slot 2: LEDs 8 to 40, colour 255, 0, 64, 255, size 5, bounce mode Center,
   25 frames per second. */
int32_t NamedLarsonAnimation(uint32_t deviceHash);

#ifdef __cplusplus
}
#endif

#endif
