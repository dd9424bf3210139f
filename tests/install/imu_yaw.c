/* A C program on the simulation build that reads an IMU's yaw by the name the installed kit gives
 * its signal number (capi/signal_numbers.h), as a robot program in C would: it creates a stand-in
 * Ostrel2, sets its yaw through the simulation's physics inputs, and reads it back. It also
 * checks the model text the device hash takes. Prints the yaw and exits 0 when every check
 * holds. */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "capi/signal_numbers.h"
#include "platform/c_platform_exports.h"
#include "platform/can/signal_read.h"
#include "platform/device_hash.h"

enum { kSimOstrel2 = 6, kImuNumber = 3 };

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  uint32_t hash = 0;
  /* The model text, not the class name: "FerrikQ" names no model. */
  if (c_kyvo_vireon6_encode_device(1, "FerrikQ", "", &hash) != -10018) {
    printf("FAILED: the class name was taken as a model text\n");
    return 1;
  }
  if (c_kyvo_vireon6_encode_device(kImuNumber, "ostrel 2", "", &hash) != 0 ||
      c_kyvo_vireon6_platform_sim_create(kSimOstrel2, kImuNumber) != 0 ||
      c_kyvo_vireon6_platform_sim_set_physics_input(kSimOstrel2, kImuNumber, "RawYaw", 30.0) != 0) {
    printf("FAILED: the stand-in IMU was not made\n");
    return 1;
  }
  /* The stand-in sends its yaw every few milliseconds once the engine has stepped it: wait for a
   * frame that carries the value set, for up to ten seconds. */
  SignalRef request = {hash, KYVO_SIGNAL_OSTREL2_Yaw};
  SignalValue yaw = {0};
  int status = -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    status = c_kyvo_vireon6_get_signal(1, &request, &yaw, "", true, 1.0);
    if (status == 0 && fabs(yaw.value - 30.0) < 0.01) break;
  }
  printf("yaw %.3f deg (signal %d, status %d)\n", yaw.value, (int)KYVO_SIGNAL_OSTREL2_Yaw, status);
  if (status != 0 || fabs(yaw.value - 30.0) >= 0.01) {
    printf("FAILED: the yaw read is not the yaw set\n");
    return 1;
  }
  return 0;
}
