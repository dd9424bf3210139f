#pragma once
// One swerve drivetrain: an IMU, N modules, the kinematics of their layout, a pose estimator,
// the active swerve request, a snapshot of the drive state, an optional telemetry callback and
// the odometry thread that ties them together. All devices sit on one bus.
//
// Locks: a recursive state lock guards the estimator, the snapshot, the request, the telemetry
// callback, the operator direction, the modules and the module position and state lists. It is
// held only for bounded work that calls out of the library nowhere: never across a device wait
// of the odometry loop (the loop fills its own copies of the signals, see LoopSignal, and makes
// them current under the lock) and never while a callback that calls out (a C callback, the
// telemetry function) runs, so a callback may call any drivetrain without two state locks ever
// being taken in opposite orders. The odometry thread's start and stop have their own mutex; its
// counters and requested priority are atomics.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <units.h>

#include "hardware/can_bus.h"
#include "hardware/core/core_ostrel2.h"
#include "platform/status_code.h"
#include "signals/status_signal.h"
#include "swerve/control_parameters.h"
#include "swerve/geometry.h"
#include "swerve/loop_signal.h"
#include "swerve/swerve_drive_kinematics.h"
#include "swerve/swerve_drive_pose_estimator.h"
#include "swerve/swerve_module.h"
#include "swerve/swerve_module_constants.h"

namespace kyvo::vireon6::swerve::impl {

class SwerveDrivetrainImpl {
 public:
  using ControlParameters = impl::ControlParameters;
  using ModuleSpan = std::span<const std::unique_ptr<SwerveModuleImpl>>;
  using RequestFunction = std::function<vireon::StatusCode(const ControlParameters&, ModuleSpan)>;

  // The snapshot every odometry pass leaves.
  //
  // The measured module angles (ModuleStates, ModulePositions) are the steer position as it
  // stands, not wrapped: a module that has turned a turn and a quarter clockwise reads -450°
  // where it points at -90°. The targets (ModuleTargets) are wrapped, within -180° to 180° (a
  // PointWheelsAt direction given outside that range can stay outside it). Compare the two
  // through their cosine and sine, or wrap the measured angle, rather than by value.
  struct SwerveDriveState {
    Pose2d Pose;
    ChassisSpeeds Speeds;                             // robot-relative, from the measured module states
    std::vector<SwerveModuleState> ModuleStates;      // measured, module order; angles not wrapped
    std::vector<SwerveModuleState> ModuleTargets;     // last applied; angles wrapped
    std::vector<SwerveModulePosition> ModulePositions;  // measured; angles not wrapped
    Rotation2d RawHeading;                            // IMU yaw, age-compensated, without any reset or offset
    units::time::second_t Timestamp{0.0};
    units::time::second_t OdometryPeriod{0.0};        // average pass period
    int32_t SuccessfulDaqs = 0;
    int32_t FailedDaqs = 0;
  };
  using TelemetryFunction = std::function<void(const SwerveDriveState&)>;

  class OdometryThread;

  // Builds the IMU and the modules on the constants' bus; the odometry thread is built but not
  // started. A frequency of 0 selects 250 Hz on a CAN FD bus and 100 Hz otherwise. Throws
  // std::invalid_argument without modules, or with a frequency that is negative or not finite.
  template <typename DriveConfig, typename SteerConfig, typename EncoderConfig>
  SwerveDrivetrainImpl(const SwerveDrivetrainConstants& constants, units::frequency::hertz_t odometryFrequency,
                       const std::array<double, 3>& odometryStandardDeviation,
                       const std::array<double, 3>& visionStandardDeviation,
                       std::span<const SwerveModuleConstants<DriveConfig, SteerConfig, EncoderConfig>> modules)
      : SwerveDrivetrainImpl(constants, odometryFrequency, odometryStandardDeviation, visionStandardDeviation,
                             Entries(modules)) {}
  ~SwerveDrivetrainImpl();
  SwerveDrivetrainImpl(const SwerveDrivetrainImpl&) = delete;
  SwerveDrivetrainImpl& operator=(const SwerveDrivetrainImpl&) = delete;

  bool IsOnCANFD() const { return _isOnCANFD; }
  units::frequency::hertz_t GetOdometryFrequency() const { return _odometryFrequency; }
  // More than two passes have acquired their signals.
  bool IsOdometryValid() const;

  // How the loop runs a request: a request of the library's own runs under the state lock; one
  // that calls out of the library (a C control callback, which may call this or any other
  // drivetrain) runs with no lock held, and takes what it calls itself.
  enum class RequestKind { Locked, CallsOut };
  // Makes `request` the active request from the next pass; an empty one does nothing. From any
  // thread but an odometry loop's, it returns once the request it replaced no longer runs.
  void SetControl(RequestFunction request, RequestKind kind = RequestKind::Locked);
  SwerveDriveState GetState() const;
  // Called with a copy of the snapshot at the end of every pass, with no lock held; an empty
  // function removes it. From any thread but an odometry loop's, it returns once the function
  // it replaced no longer runs.
  void RegisterTelemetry(TelemetryFunction telemetry);
  // Every module's drive neutral mode; the first failure, after trying every module.
  vireon::StatusCode ConfigNeutralMode(signals::NeutralModeValue mode,
                                       units::time::second_t timeout = units::time::second_t{0.1});
  // Drive positions to 0 and the pose to the origin.
  void TareEverything();
  // The robot's present heading becomes `rotation` from the operator's forward direction.
  void SeedFieldCentric(const Rotation2d& rotation);
  void ResetPose(const Pose2d& pose);
  void ResetTranslation(const Translation2d& translation);
  void ResetRotation(const Rotation2d& rotation);
  // The field direction the operator calls forward. One that is not finite is refused and
  // reported (InvalidParamValue); the direction stays as it was.
  void SetOperatorPerspectiveForward(const Rotation2d& fieldDirection);
  Rotation2d GetOperatorForwardDirection() const;
  void AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp);
  void AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp,
                            const std::array<double, 3>& visionMeasurementStdDevs);
  void SetVisionMeasurementStdDevs(const std::array<double, 3>& visionMeasurementStdDevs);
  void SetStateStdDevs(const std::array<double, 3>& stateStdDevs);
  std::optional<Pose2d> SamplePoseAt(units::time::second_t timestamp) const;

  // The modules in construction order and the odometry thread, for the callers that reach them
  // directly. A module call from another thread takes the state lock (GetStateLock), so it never
  // overlaps the odometry pass's use of the same module or its signals; the loop makes fresh
  // signal values current under that lock only.
  size_t GetNumModules() const { return _modules.size(); }
  SwerveModuleImpl& GetModule(size_t index) { return *_modules.at(index); }
  std::recursive_mutex& GetStateLock() const { return _stateLock; }
  // Runs `request` once, under the state lock, with the parameters of the last pass (the
  // constructor's before the first) and the module list; the active request stays.
  vireon::StatusCode ApplyOnce(const RequestFunction& request);
  OdometryThread& GetOdometryThread() { return *_odometryThread; }
  hardware::core::CoreOstrel2& GetOstrel2() { return _ostrel2; }

  // Highest odometry rate: a faster loop would spin without waiting for new data.
  static constexpr double kMaxOdometryFrequencyHz = 1000.0;

 private:
  struct ModuleEntry {
    Translation2d location;
    double speedAt12Volts;
    std::function<std::unique_ptr<SwerveModuleImpl>(const CANBus&)> make;
  };
  template <typename D, typename S, typename E>
  static std::vector<ModuleEntry> Entries(std::span<const SwerveModuleConstants<D, S, E>> modules) {
    std::vector<ModuleEntry> entries;
    for (const SwerveModuleConstants<D, S, E>& c : modules) {
      entries.push_back({{c.LocationX, c.LocationY}, c.SpeedAt12Volts,
                         [c](const CANBus& bus) { return std::make_unique<SwerveModuleImpl>(c, bus); }});
    }
    return entries;
  }

  SwerveDrivetrainImpl(const SwerveDrivetrainConstants& constants, units::frequency::hertz_t odometryFrequency,
                       const std::array<double, 3>& odometryStandardDeviation,
                       const std::array<double, 3>& visionStandardDeviation, const std::vector<ModuleEntry>& entries);
  // Construction steps, in member order. The arguments are checked before any device is made.
  static std::string CheckedBusName(const SwerveDrivetrainConstants& constants,
                                    units::frequency::hertz_t odometryFrequency,
                                    const std::vector<ModuleEntry>& entries);
  std::vector<std::unique_ptr<SwerveModuleImpl>> MakeModules(const std::vector<ModuleEntry>& entries) const;
  static std::vector<Translation2d> LocationsOf(const std::vector<ModuleEntry>& entries);
  std::vector<SwerveModulePosition> RefreshedPositions();
  std::vector<SwerveModuleState> CurrentStates() const;
  Rotation2d InitialGyroAngle();
  units::frequency::hertz_t OdometryFrequencyFor(units::frequency::hertz_t requested) const;

  // Waits, under no lock, until the loop no longer runs a callback taken out before this call
  // (`running`); at once on an odometry loop's own thread.
  void WaitUntilNotRunning(const bool& running);

  CANBus _canbus;
  hardware::core::CoreOstrel2 _ostrel2;
  LoopSignal<units::angle::degree_t> _yawSignal;
  LoopSignal<units::angular_velocity::degrees_per_second_t> _angularVelocitySignal;
  std::vector<std::unique_ptr<SwerveModuleImpl>> _modules;
  std::vector<Translation2d> _moduleLocations;
  std::vector<SwerveModulePosition> _modulePositions;
  std::vector<SwerveModuleState> _moduleStates;
  SwerveDriveKinematics _kinematics;
  SwerveDrivePoseEstimator _poseEstimator;
  Rotation2d _operatorForwardDirection;
  RequestFunction _requestToApply;
  RequestKind _requestKind = RequestKind::Locked;
  ControlParameters _requestParameters;
  mutable std::recursive_mutex _stateLock;
  SwerveDriveState _cachedState;
  TelemetryFunction _telemetryFunction;
  // Set by RegisterTelemetry: tells the pass, which runs the function moved out of its place,
  // that another one (or none) was put there meanwhile. (SetControl never stores none.)
  bool _telemetryReplaced = false;
  // Whether the loop runs a request or a telemetry function outside the state lock now; under
  // _callbackMutex, which a replacing caller waits on.
  bool _requestRunning = false;
  bool _telemetryRunning = false;
  std::mutex _callbackMutex;
  std::condition_variable _callbackDone;
  bool _isOnCANFD;
  units::frequency::hertz_t _odometryFrequency;
  std::unique_ptr<OdometryThread> _odometryThread;
};

}  // namespace kyvo::vireon6::swerve::impl
