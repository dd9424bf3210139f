#pragma once
// The swerve drivetrain as plain C: a program that cannot hold the library's objects (the Java
// natives, any other foreign-language binding) builds constant blocks, creates drivetrains that
// it then names by a small integer id, drives them and destroys them.
//
// Ids start at 1 and are never reused; 0 is never a valid id (a create that fails returns it).
// Every call on a drivetrain looks its id up in a process-wide registry; an unknown id (never
// issued, or destroyed) gives false, 0, zeros, no effect, or -1002 for the calls that return a
// status. No C++ exception leaves these calls.
//
// Callbacks (the control and the telemetry callback) run on the drivetrain's odometry thread
// with no lock of any drivetrain held. They may call the exports of any drivetrain, their own
// included, except those that create or destroy one or stop an odometry thread: a create,
// destroy or stop from a callback is refused (it returns 0 or does nothing, and reports), and a
// start from a callback does nothing while another thread starts or stops that loop. No
// combination of drivetrains, callbacks and other threads waits for good. Replacing a callback
// (set_control, a set_control_* call, register_telemetry) returns once the replaced callback no
// longer runs, so its context may be freed then; from a callback the call returns at once, and
// the replaced callback may still be running on its own drivetrain's thread. A thread that
// replaces a callback while it holds a lock the replaced callback takes therefore waits for good:
// replace callbacks with no such lock held.
//
// At the process's end (or the library's unload) the registry is stopped, never freed: every
// id then answers as an unknown one (a create, 0), and the odometry threads are stopped and
// joined (the one that runs the exit, from a callback, is let go). That step is registered when
// the first drivetrain is made, so it runs before the program's own static objects made until
// then are destroyed: no callback runs into one. A static made later (a function's own static
// first reached after that) is destroyed before the step runs: make what callbacks use before
// the first drivetrain. A call under way is not waited for.
#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bus and IMU of a drivetrain (144 bytes). The name view points into the same block: the block
// owns a copy of the name, so the caller's text may be released at once.
typedef struct _swerve_drivetrain_constants_t {
  uint64_t CANBusNameLength;   // bytes, without the terminator
  const char* CANBusName;      // zero-terminated
  int32_t Ostrel2Id;
  uint8_t CallerBytes[124];    // the caller's; stays zero here and is never read
} _swerve_drivetrain_constants_t;

// One module (416 bytes). Fields named Caller* belong to the caller: stored, never read here.
typedef struct _swerve_module_constants_t {
  int32_t SteerMotorId;
  int32_t DriveMotorId;
  int32_t EncoderId;
  double CallerValue16;
  double LocationX;            // metres
  double LocationY;            // metres
  uint8_t CallerFlag40;
  uint8_t CallerFlag41;
  uint8_t CallerFlag42;
  double DriveMotorGearRatio;  // drive motor rotations per wheel rotation
  double CallerValue56;
  double CouplingRatio;        // drive rotations per steer rotation
  double WheelRadius;          // metres
  uint8_t CallerBlock80[240];  // never written through these calls
  int32_t SteerClosedLoopOutput;  // 0 voltage, 1 torque current
  int32_t DriveClosedLoopOutput;
  double CallerValue328;
  double SpeedAt12Volts;       // m/s
  int32_t DriveMotorType;      // 0 FerrikQ, other FerrikQE
  int32_t SteerMotorType;
  int32_t EncoderType;
  uint8_t CallerBlock356[28];  // never written through these calls
  double CallerValue384;
  double CallerValue392;
  double CallerValue400;
  double CallerValue408;
} _swerve_module_constants_t;

typedef struct _swerve_module_state_t {
  double speed;  // m/s
  double angle;  // rad
} _swerve_module_state_t;

typedef struct _swerve_module_position_t {
  double distance;  // m
  double angle;     // rad
} _swerve_module_position_t;

// The drivetrain's snapshot (104 bytes). The arrays hold one element per module, module order.
typedef struct _swerve_drive_state_t {
  double PoseX, PoseY, PoseTheta;
  double SpeedsVx, SpeedsVy, SpeedsOmega;  // robot-relative, measured
  _swerve_module_state_t* ModuleStates;
  _swerve_module_state_t* ModuleTargets;
  _swerve_module_position_t* ModulePositions;
  double RawHeading;  // rad, without reset or field-centric offset
  double Timestamp;   // s
  double OdometryPeriod;  // s, average
  int32_t SuccessfulDaqs;
  int32_t FailedDaqs;
} _swerve_drive_state_t;

// What a control callback is handed every pass (80 bytes).
typedef struct _swerve_control_params_t {
  double kMaxSpeedMps;
  double operatorForwardDirection;
  double currentChassisSpeedVx, currentChassisSpeedVy, currentChassisSpeedOmega;
  double currentPoseX, currentPoseY, currentPoseTheta;
  double timestamp;
  double updatePeriod;
} _swerve_control_params_t;

// One module target (56 bytes).
typedef struct _swerve_module_request_t {
  _swerve_module_state_t state;
  double wheelForceFeedforwardX;  // N
  double wheelForceFeedforwardY;  // N
  int32_t driveRequest;
  int32_t steerRequest;
  double updatePeriod;  // s
  uint8_t enableFOC;
} _swerve_module_request_t;

typedef int32_t (*swerve_control_callback_t)(void* context, const _swerve_control_params_t* params);
typedef void (*swerve_telemetry_callback_t)(void* context, const _swerve_drive_state_t* state);

// --- Constants and creation -------------------------------------------------------------------
// Null for a null name or when memory runs out. Release with free.
KYVO_C_EXPORT _swerve_drivetrain_constants_t* c_kyvo_vireon6_swerve_create_drivetrain_constants(const char* canbusName,
                                                                                                 int32_t ostrel2Id);
// `count` zero-filled entries; null when memory runs out. Release with free. The array's length
// is kept by its address and bounds set_module_constants and the create calls.
KYVO_C_EXPORT _swerve_module_constants_t* c_kyvo_vireon6_swerve_create_module_constants_arr(uint64_t count);
// Writes entry `index` of an array made by create_module_constants_arr. An index not below the
// array's length, or an array made elsewhere, is refused and reported (-1002): nothing is
// written. An array freed leaves its length with its address until another is made there. The
// values are stored as given; the create calls check them.
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_set_module_constants(
    _swerve_module_constants_t* arr, uint64_t index, int32_t steerMotorId, int32_t driveMotorId, int32_t encoderId,
    double callerValue16, double locationX, double locationY, bool callerFlag40, bool callerFlag41, bool callerFlag42,
    double driveMotorGearRatio, double callerValue56, double couplingRatio, double wheelRadius,
    int32_t steerClosedLoopOutput, int32_t driveClosedLoopOutput, double callerValue328, double speedAt12Volts,
    int32_t driveMotorType, int32_t steerMotorType, int32_t encoderType, double callerValue384,
    double callerValue392, double callerValue400, double callerValue408);
// The new id, or 0 when the drivetrain could not be built (reported). Refused with 0 and
// reported (-1002) before anything is built or the id advances: a module count above the
// length of an array from create_module_constants_arr, or one that no array can have; a bus
// name length beyond the name's terminator; a closed-loop output other than 0 and 1.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_create_drivetrain(const _swerve_drivetrain_constants_t* constants,
                                                              const _swerve_module_constants_t* modules,
                                                              uint64_t moduleCount);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_create_drivetrain_with_freq(const _swerve_drivetrain_constants_t* constants,
                                                                        const _swerve_module_constants_t* modules,
                                                                        uint64_t moduleCount, double odometryHz);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(
    const _swerve_drivetrain_constants_t* constants, const double* stateStdDevs, const double* visionStdDevs,
    const _swerve_module_constants_t* modules, uint64_t moduleCount, double odometryHz);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_destroy_drivetrain(int32_t id);

// --- Drivetrain -------------------------------------------------------------------------------
KYVO_C_EXPORT bool c_kyvo_vireon6_swerve_drivetrain_is_on_can_fd(int32_t id);
KYVO_C_EXPORT double c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(int32_t id);
KYVO_C_EXPORT bool c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control(int32_t id, void* context,
                                                                swerve_control_callback_t callback);
// An unknown id writes zeros to every field but the three array pointers, and nothing through
// them.
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_get_state(int32_t id, _swerve_drive_state_t* state);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_register_telemetry(int32_t id, void* context,
                                                                       swerve_telemetry_callback_t callback);
// The neutral mode is 0 (coast) or 1 (brake); any other value answers -1002 and no device is
// written.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(int32_t id, int32_t neutralMode);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(int32_t id,
                                                                                        int32_t neutralMode,
                                                                                        double timeoutSeconds);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_tare_everything(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_seed_field_centric(int32_t id, double rotation);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_reset_pose(int32_t id, double x, double y, double heading);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_reset_translation(int32_t id, double x, double y);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_reset_rotation(int32_t id, double heading);
// A direction that is not finite is refused and reported (-1002); the direction stays as it was.
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(int32_t id, double direction);
KYVO_C_EXPORT double c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement(int32_t id, double x, double y,
                                                                           double heading, double timestamp);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement_with_stddev(int32_t id,
                                                                                       const double* stdDevs,
                                                                                       double x, double y,
                                                                                       double heading,
                                                                                       double timestamp);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_vision_measurement_stddevs(int32_t id, const double* stdDevs);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_state_stddevs(int32_t id, const double* stdDevs);
KYVO_C_EXPORT bool c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(int32_t id, double* pose, double timestamp);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_odom_start(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_odom_stop(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_odom_set_thread_priority(int32_t id, int32_t priority);

// --- Modules (an index not below the module count acts as an unknown id) ---------------------
// A request whose drive or steer request type is not 0 or 1 is refused and reported (-1002).
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_module_apply(int32_t id, uint64_t index,
                                                      const _swerve_module_request_t* request);
KYVO_C_EXPORT _swerve_module_position_t c_kyvo_vireon6_swerve_module_get_position(int32_t id, uint64_t index,
                                                                                  bool refresh);
KYVO_C_EXPORT _swerve_module_position_t c_kyvo_vireon6_swerve_module_get_cached_position(int32_t id,
                                                                                         uint64_t index);
KYVO_C_EXPORT _swerve_module_state_t c_kyvo_vireon6_swerve_module_get_current_state(int32_t id, uint64_t index);
KYVO_C_EXPORT _swerve_module_state_t c_kyvo_vireon6_swerve_module_get_target_state(int32_t id, uint64_t index);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_module_reset_position(int32_t id, uint64_t index);

// --- Requests: set_control_* installs one for every pass, request_apply_* applies it once -----
// Refused, before anything is built: a drive or steer request type, or a forward perspective,
// other than 0 and 1; a wheel force count that is not 0 with a null array, or that no array can
// have. request_apply_* then answers -1002; set_control_* reports (-1002) and leaves the active
// request in place. Only the first module-count forces of each array are read.
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_idle(int32_t id);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_idle(int32_t id);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_swerve_drive_brake(int32_t id, int32_t driveRequest,
                                                                                   int32_t steerRequest);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_swerve_drive_brake(int32_t id, int32_t driveRequest,
                                                                             int32_t steerRequest);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(
    int32_t id, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, int32_t forwardPerspective,
    double velocityX, double velocityY, double rotationalRate, double deadband, double rotationalDeadband,
    double centerOfRotationX, double centerOfRotationY);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_field_centric(
    int32_t id, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, int32_t forwardPerspective,
    double velocityX, double velocityY, double rotationalRate, double deadband, double rotationalDeadband,
    double centerOfRotationX, double centerOfRotationY);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_robot_centric(
    int32_t id, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double velocityX,
    double velocityY, double rotationalRate, double deadband, double rotationalDeadband, double centerOfRotationX,
    double centerOfRotationY);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_robot_centric(
    int32_t id, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double velocityX,
    double velocityY, double rotationalRate, double deadband, double rotationalDeadband, double centerOfRotationX,
    double centerOfRotationY);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(int32_t id, int32_t driveRequest,
                                                                                int32_t steerRequest,
                                                                                double moduleDirection);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_point_wheels_at(int32_t id, int32_t driveRequest,
                                                                          int32_t steerRequest,
                                                                          double moduleDirection);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(
    int32_t id, const double* wheelForceFeedforwardsX, uint64_t countX, const double* wheelForceFeedforwardsY,
    uint64_t countY, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy,
    double omega, double centerOfRotationX, double centerOfRotationY);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(
    int32_t id, const double* wheelForceFeedforwardsX, uint64_t countX, const double* wheelForceFeedforwardsY,
    uint64_t countY, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy,
    double omega, double centerOfRotationX, double centerOfRotationY);
KYVO_C_EXPORT void c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(
    int32_t id, const double* wheelForceFeedforwardsX, uint64_t countX, const double* wheelForceFeedforwardsY,
    uint64_t countY, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy,
    double omega, double centerOfRotationX, double centerOfRotationY, int32_t forwardPerspective);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(
    int32_t id, const double* wheelForceFeedforwardsX, uint64_t countX, const double* wheelForceFeedforwardsY,
    uint64_t countY, int32_t driveRequest, int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy,
    double omega, double centerOfRotationX, double centerOfRotationY, int32_t forwardPerspective);

#ifdef __cplusplus
}  // extern "C"

#include <thread>

namespace kyvo::vireon6::swerve::capi {
// The module count of a registered drivetrain; 0 for an unknown id.
uint64_t ModuleCount(int32_t id);

// A binding whose callbacks call into another runtime (the Java natives) names the threads that
// this runtime holds for good: a thread that was inside it when it ended never returns. The
// registry's teardown at process exit asks it about each odometry loop; a held loop is told to
// end but neither joined nor destroyed, and its drivetrain stays in memory for the thread. Every
// other loop is stopped and joined, as it is when no check was set.
using HeldThreadCheck = bool (*)(std::thread::id thread);
void SetHeldThreadCheck(HeldThreadCheck check) noexcept;
}  // namespace kyvo::vireon6::swerve::capi
#endif
