/* A small robot program in the simulation build, written in C against the tools library's C
 * exports. It drives a simulated FerrikQ motor controller with a duty cycle, configures it,
 * looks at the six other simulated device models, and prints what it reads. It checks what it
 * reads as it goes and exits with 1 when something is off, so it doubles as an end-to-end test.
 *
 *   1. Without enable: a duty-cycle request leaves the motor output at 0 V.
 *   2. With enable fed: duty cycle 0.5 gives about half the supply voltage, and the rotor moves.
 *   3. Configuration written is read back with the same values; a position write moves the
 *      reported position.
 *   4. Every other model reports its supply voltage and a physics value set for it.
 *
 * With the argument "swerve" it drives a swerve drivetrain of stand-in devices instead (when
 * built with the device interface library, KYVO_SIM_ROBOT_SWERVE). */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "capi/control_exports.h"
#include "capi/signal_numbers.h"
#include "capi/update_frequencies.h"
#include "platform/c_platform_exports.h"
#include "platform/can/signal_read.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#ifdef KYVO_SIM_ROBOT_SWERVE
#include "swerve/swerve_c_style.h"
#endif

enum { FERRIK_Q = 4, ROTALIS = 5, OSTREL2 = 6, FERRIK_QE = 7, FARSEL = 8, PINDRA = 9, GLOWEN = 10 };
/* The signal numbers by the names capi/signal_numbers.h gives them (after the device class's
 * getters); two the header does not name: the compliancy, reported by every model but read by no
 * getter, and the gains kP and kI of slot 0, configuration values (configs/slot_configs.h). */
enum {
  SPN_MOTOR_VOLTAGE = KYVO_SIGNAL_FERRIK_Q_MotorVoltage,
  SPN_SUPPLY_VOLTAGE = KYVO_SIGNAL_FERRIK_Q_SupplyVoltage,
  SPN_VELOCITY = KYVO_SIGNAL_FERRIK_Q_Velocity,
  SPN_POSITION = KYVO_SIGNAL_FERRIK_Q_Position,
  SPN_CONTROL_MODE = KYVO_SIGNAL_FERRIK_Q_ControlMode,
  SPN_SET_POSITION = KYVO_SIGNAL_FERRIK_Q_SetPosition,
  SPN_YAW = KYVO_SIGNAL_OSTREL2_Yaw,
  SPN_YAW_RATE = KYVO_SIGNAL_OSTREL2_AngularVelocityZWorld, /* about the world's z axis */
  SPN_ABSOLUTE_POSITION = KYVO_SIGNAL_ROTALIS_AbsolutePosition,
  SPN_COMPLIANCY = 2051,
  SPN_KP = 1877,
  SPN_KI = 1878,
};

static const char* const kBus = ""; /* the default bus: the simulated one */
static int g_failures = 0;

static void Check(bool ok, const char* what) {
  if (!ok) {
    printf("  FAILED: %s\n", what);
    ++g_failures;
  }
}

static void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Runs the robot loop for `ms` milliseconds: 20 ms cycles, feeding enable when asked. */
static void RunFor(int ms, bool enable) {
  for (int t = 0; t < ms; t += 20) {
    if (enable) c_kyvo_vireon6_unmanaged_feed_enable(100);
    SleepMs(20);
  }
}

/* Reads the signals as they are now; `fresh` waits for the next frame of each (the slowest, the
 * version frame with the compliancy, comes every 250 ms), up to a second. A read that does not
 * wait calls a frame older than 0.3 s stale, which a program held back on a busy computer can
 * find: the reads whose status is checked wait. */
static int Read(uint32_t hash, const uint16_t* spns, int count, SignalValue* out, bool fresh) {
  SignalRef refs[8];
  for (int i = 0; i < count; ++i) {
    refs[i].deviceHash = hash;
    refs[i].spn = spns[i];
  }
  memset(out, 0, sizeof(SignalValue) * (size_t)count);
  return c_kyvo_vireon6_get_signal(count, refs, out, kBus, fresh, fresh ? 1.0 : 0.0);
}

static uint32_t Hash(int number, const char* model) {
  uint32_t hash = 0;
  if (c_kyvo_vireon6_encode_device(number, model, kBus, &hash) != 0) Check(false, "device hash");
  return hash;
}

/* Writes one value the way a configurator's one-value write does. The serialiser's line ends in
 * a newline, which the length passed leaves out: c_kyvo_vireon6_set_configs reads the text up to
 * the length it is given and a last line needs no newline, so the same one value is sent either
 * way; the kit's own one-line writes (a frame period) pass their line the same way. */
static int32_t WriteOne(uint32_t hash, int32_t spn, double value) {
  char* text = NULL;
  int32_t status = c_kyvo_vireon6_serialize_double(spn, &text, value);
  if (status == 0) {
    status = c_kyvo_vireon6_set_configs(0, kBus, hash, text, (uint32_t)strlen(text) - 1, false, true, false, 0.5);
  }
  c_kyvo_vireon6_free_memory(&text);
  return status;
}

static void DriveMotor(uint32_t motor) {
  static const uint16_t kSpns[] = {SPN_MOTOR_VOLTAGE, SPN_SUPPLY_VOLTAGE, SPN_POSITION, SPN_VELOCITY,
                                   SPN_CONTROL_MODE,  SPN_COMPLIANCY};
  SignalValue v[6];

  printf("FerrikQ 1, duty cycle 0.5 requested at 100 Hz, robot not enabled\n");
  /* In the order capi/control_exports.h lists the parameters: the six leading flags, the
     frequency, the output, then the last flag. */
  Check(c_kyvo_vireon6_RequestControlDutyCycleOut(kBus, motor, true /* EnableFOC */, false /* OverrideBrakeDurNeutral */,
                                                  false /* LimitForwardMotion */, false /* LimitReverseMotion */,
                                                  false /* IgnoreHardwareLimits */, false /* IgnoreSoftwareLimits */,
                                                  100.0 /* UpdateFreqHz */, 0.5 /* Output */,
                                                  false /* UseTimesync */) == 0,
        "duty-cycle request sent");
  RunFor(400, false);
  int status = Read(motor, kSpns, 6, v, true);
  printf("  motor voltage %6.2f V   supply %5.2f V   control mode %.0f   compliancy %.0f   (read status %d)\n",
         v[0].value, v[1].value, v[4].value, v[5].value, status);
  Check(status == 0, "signals read without error");
  Check(v[0].value == 0.0, "no output without enable");
  Check(v[5].value == 19.0, "compliancy 19");

  printf("FerrikQ 1, robot enabled\n");
  RunFor(600, true);
  /* The read waits for the next version frame, up to 250 ms: a 100 ms feed would lapse
     meanwhile and the motor stop. Enabled for longer than the read can wait. */
  c_kyvo_vireon6_unmanaged_feed_enable(1500);
  status = Read(motor, kSpns, 6, v, true);
  const double position = v[2].value;
  printf("  motor voltage %6.2f V   supply %5.2f V   position %8.3f rot   velocity %7.3f rps   mode %.0f\n",
         v[0].value, v[1].value, v[2].value, v[3].value, v[4].value);
  Check(status == 0, "signals read with status 0");
  for (int i = 0; i < 6; ++i) Check(v[i].statusCode == 0, "each signal's status is 0");
  Check(fabs(v[0].value - v[1].value / 2) < 0.05, "motor voltage is half the supply voltage");
  Check(v[3].value > 1.0, "the rotor turns");
  RunFor(200, true);
  Read(motor, kSpns, 6, v, false);
  printf("  200 ms later: position %8.3f rot   velocity %7.3f rps\n", v[2].value, v[3].value);
  Check(v[2].value > position, "the position moves");

  printf("FerrikQ 1, configuration\n");
  char config[64];
  snprintf(config, sizeof config, "%d,f_0.5\n%d,f_0.25\n", (int)SPN_KP, (int)SPN_KI);
  status = c_kyvo_vireon6_set_configs(0, kBus, motor, config, (uint32_t)strlen(config), false, false, false, 0.5);
  printf("  applied kP 0.5, kI 0.25: status %d\n", status);
  Check(status == 0, "configuration applied");
  char* text = NULL;
  status = c_kyvo_vireon6_get_configs(0, kBus, motor, &text, false, 0.5);
  double kp = -1, ki = -1;
  if (status == 0 && text != NULL) {
    c_kyvo_vireon6_deserialize_double(SPN_KP, text, (uint32_t)strlen(text), &kp);
    c_kyvo_vireon6_deserialize_double(SPN_KI, text, (uint32_t)strlen(text), &ki);
  }
  c_kyvo_vireon6_free_memory(&text);
  printf("  read back: status %d, kP %g, kI %g\n", status, kp, ki);
  Check(status == 0 && kp == 0.5 && ki == 0.25, "configuration read back with the same values");

  status = WriteOne(motor, SPN_SET_POSITION, 100.0);
  RunFor(60, true);
  Read(motor, kSpns, 6, v, false);
  printf("  position set to 100: status %d, position now %8.3f rot\n", status, v[2].value);
  Check(status == 0, "position write answered");
  Check(v[2].value >= 100.0 && v[2].value < 110.0, "the reported position moved to the written one");
}

static void LookAtSensors(void) {
  struct Model {
    int32_t kind;
    const char* model;
    const char* physics;
    double value;
    uint16_t supplySpn;
    uint16_t valueSpn;
    const char* label;
  } const models[] = {
      {ROTALIS, "rotalis", "RawPosition", 0.25, KYVO_SIGNAL_ROTALIS_SupplyVoltage, KYVO_SIGNAL_ROTALIS_Position,
       "position (rot)"},
      {OSTREL2, "ostrel 2", "RawYaw", 30.0, KYVO_SIGNAL_OSTREL2_SupplyVoltage, KYVO_SIGNAL_OSTREL2_Yaw, "yaw (deg)"},
      {FERRIK_QE, "ferrik qe", "RotorVelocity", 12.5, KYVO_SIGNAL_FERRIK_QE_SupplyVoltage,
       KYVO_SIGNAL_FERRIK_QE_RotorVelocity, "rotor velocity (rps)"},
      {FARSEL, "farsel", "Distance", 0.42, KYVO_SIGNAL_FARSEL_SupplyVoltage, KYVO_SIGNAL_FARSEL_Distance,
       "distance (m)"},
      {PINDRA, "pindra", "PWM1Position", 0.125, KYVO_SIGNAL_PINDRA_SupplyVoltage, KYVO_SIGNAL_PINDRA_PWM1Position,
       "PWM 1 position (rot)"},
      {GLOWEN, "glowen", "Temperature", 31.0, KYVO_SIGNAL_GLOWEN_SupplyVoltage, KYVO_SIGNAL_GLOWEN_DeviceTemp,
       "temperature (C)"},
  };
  const size_t n = sizeof models / sizeof models[0];
  for (size_t i = 0; i < n; ++i) {
    Check(c_kyvo_vireon6_platform_sim_create(models[i].kind, 2) == 0, "simulated device created");
    Check(c_kyvo_vireon6_platform_sim_set_physics_input(models[i].kind, 2, models[i].physics, models[i].value) == 0,
          "physics input taken");
  }
  RunFor(300, true);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t spns[] = {models[i].supplySpn, models[i].valueSpn, SPN_COMPLIANCY};
    SignalValue v[3];
    const int status = Read(Hash(2, models[i].model), spns, 3, v, true);
    printf("%-10s 2: supply %5.2f V   %s %8.3f (set %g)   compliancy %.0f   (read status %d)\n", models[i].model,
           v[0].value, models[i].label, v[1].value, models[i].value, v[2].value, status);
    Check(status == 0, "sensor signals read with status 0");
    Check(fabs(v[0].value - 12.0) < 0.1, "12 V supply");
    Check(fabs(v[1].value - models[i].value) < 0.05 * fabs(models[i].value), "reports what its input set");
  }
}

#ifdef KYVO_SIM_ROBOT_SWERVE
/* Swerve mode: four stand-in modules (drive motors 1-4, steer motors 11-14, encoders 21-24)
 * and a stand-in IMU (30) form a drivetrain through the swerve C interface. The robot drives
 * field-centric at 1 m/s for three seconds; the estimated pose is printed every half second. */
static int SwerveMode(void) {
  enum { kModules = 4, kImu = 30 };
  const double kSpeedAt12Volts = 12.0 * 500.0 / 60.0 / 6.75 * 2.0 * 3.14159265358979323846 * 0.05;
  Check(c_kyvo_vireon6_platform_sim_create(OSTREL2, kImu) == 0, "stand-in IMU created");
  for (int i = 0; i < kModules; ++i) {
    Check(c_kyvo_vireon6_platform_sim_create(FERRIK_Q, 1 + i) == 0, "stand-in drive motor created");
    Check(c_kyvo_vireon6_platform_sim_create(FERRIK_Q, 11 + i) == 0, "stand-in steer motor created");
    Check(c_kyvo_vireon6_platform_sim_create(ROTALIS, 21 + i) == 0, "stand-in encoder created");
  }
  /* The odometry runs at 250 Hz on this bus and waits for its signals with a deadline of two of
   * its periods; when it starts it sets their rate to its own, and until then the devices send
   * them at 500 Hz. Every signal the drivetrain reads is waited for once before it is built, so
   * its first read finds a value. A pass whose signals did not all arrive within the deadline
   * (a busy machine can delay the simulation's step) is reported and counted as failed. */
  enum { kOdometrySignals = 4 * kModules + 2, kFirstSignals = kOdometrySignals + kModules };
  NetworkSignalRef rates[kOdometrySignals];
  SignalRef first[kFirstSignals];
  int n = 0;
  for (int i = 0; i < kModules; ++i) {
    const int motorIds[2] = {1 + i, 11 + i};
    for (int m = 0; m < 2; ++m) {
      const uint32_t hash = Hash(motorIds[m], "ferrik q");
      first[n] = (SignalRef){hash, SPN_POSITION};
      first[n + 1] = (SignalRef){hash, SPN_VELOCITY};
      n += 2;
    }
  }
  first[n++] = (SignalRef){Hash(kImu, "ostrel 2"), SPN_YAW};
  first[n++] = (SignalRef){Hash(kImu, "ostrel 2"), SPN_YAW_RATE};
  for (int i = 0; i < kOdometrySignals; ++i) rates[i] = (NetworkSignalRef){kBus, first[i].deviceHash, first[i].spn};
  for (int i = 0; i < kModules; ++i) first[n++] = (SignalRef){Hash(21 + i, "rotalis"), SPN_ABSOLUTE_POSITION};
  const int32_t rated = c_kyvo_vireon6_SetUpdateFrequencyForAll(0, rates, kOdometrySignals, 500.0, 1.0);
  SignalValue values[kFirstSignals];
  const int32_t received = c_kyvo_vireon6_get_signal(kFirstSignals, first, values, kBus, true, 2.0);
  printf("%d signals of 13 devices, odometry signals at 500 Hz (status %d), received (status %d)\n", kFirstSignals,
         rated, received);
  Check(rated == 0, "signal rates set");
  Check(received == 0, "every signal arrived");
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants(kBus, kImu);
  _swerve_module_constants_t* modules = c_kyvo_vireon6_swerve_create_module_constants_arr(kModules);
  if (constants == NULL || modules == NULL) {
    printf("out of memory\n");
    return 1;
  }
  static const double kAt[kModules][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  for (int i = 0; i < kModules; ++i) {
    /* steer, drive, encoder ids; 6.75:1 gearing, 5 cm wheels; the speed at 12 V is what the
     * simulated motors give: 500 rpm per volt, 12 V, through the gearing to the wheel. */
    c_kyvo_vireon6_swerve_set_module_constants(modules, (uint64_t)i, 11 + i, 1 + i, 21 + i, 0.0, kAt[i][0],
                                               kAt[i][1], false, false, false, 6.75, 0.0, 0.0, 0.05, 0, 0, 0.0, kSpeedAt12Volts,
                                               0, 0, 0, 0.0, 0.0, 0.0, 0.0);
  }
  const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain(constants, modules, kModules);
  free(modules);
  free(constants);
  if (id == 0) {
    printf("the drivetrain could not be built\n");
    return 1;
  }
  printf("swerve drivetrain %d: %d modules, odometry at %.0f Hz\n", id, kModules,
         c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(id));
  /* Field-centric, field frame: 1 m/s along the field's x, open-loop voltage on the drive,
   * closed-loop position on the steer. */
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 1, true, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  _swerve_module_state_t states[kModules], targets[kModules];
  _swerve_module_position_t positions[kModules];
  _swerve_drive_state_t state;
  memset(&state, 0, sizeof state);
  state.ModuleStates = states;
  state.ModuleTargets = targets;
  state.ModulePositions = positions;
  for (int step = 1; step <= 6; ++step) {
    RunFor(500, true);
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
    printf("  t=%.1f s  pose x %6.3f m  y %6.3f m  heading %6.3f rad   vx %5.2f m/s   passes %d (%d failed)\n",
           0.5 * step, state.PoseX, state.PoseY, state.PoseTheta, state.SpeedsVx, state.SuccessfulDaqs,
           state.FailedDaqs);
  }
  c_kyvo_vireon6_swerve_drivetrain_set_control_idle(id);
  c_kyvo_vireon6_swerve_drivetrain_odom_stop(id);
  c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
  printf("final pose: x %.3f m, y %.3f m, heading %.3f rad\n", state.PoseX, state.PoseY, state.PoseTheta);
  Check(state.PoseX > 0.5, "the drivetrain moved forward");
  Check(fabs(state.PoseY) < 0.2, "and kept its line");
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
  if (g_failures == 0) {
    printf("all checks passed\n");
  } else {
    printf("%d checks failed\n", g_failures);
  }
  return g_failures == 0 ? 0 : 1;
}
#else
/* Built against the tools library alone (without the device interface library). */
static int SwerveMode(void) {
  printf("this build of the program has no swerve mode\n");
  return 1;
}
#endif

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc > 1 && strcmp(argv[1], "swerve") == 0) return SwerveMode();
  const uint32_t motor = Hash(1, "ferrik q");
  if (c_kyvo_vireon6_platform_sim_create(FERRIK_Q, 1) != 0) {
    printf("cannot create the simulated FerrikQ\n");
    return 1;
  }
  /* The signal log of the run: the simulated bus's frames and one user signal, in "./logs". */
  Check(c_kyvo_vireon6_platform_start_logger() == 0, "signal logger started");
  DriveMotor(motor);
  LookAtSensors();
  Check(c_kyvo_vireon6_platform_write_double("RobotChecksFailed", "", (double)g_failures, 0.0) == 0,
        "user signal logged");
  Check(c_kyvo_vireon6_platform_stop_logger() == 0, "signal logger stopped");
  if (g_failures == 0) {
    printf("all checks passed\n");
  } else {
    printf("%d checks failed\n", g_failures);
  }
  return g_failures == 0 ? 0 : 1;
}
