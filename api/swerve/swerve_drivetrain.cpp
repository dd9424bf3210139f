#include "swerve/swerve_drivetrain.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

#include "hardware/tools_calls.h"
#include "platform/device_hash.h"
#include "swerve/odometry_thread.h"

namespace kyvo::vireon6::swerve::impl {

namespace {

using vireon::StatusCode;

StatusCode DoNothing(const ControlParameters&, SwerveDrivetrainImpl::ModuleSpan) { return StatusCode::OK; }

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// An angle without numbers is refused where it enters, before any arithmetic: a sum of angles
// turns not-a-number into a finite heading of 0, which no later check could tell from a real
// one. The calls that take one return nothing, so the refusal is reported.
bool RefusedAsNotFinite(const Rotation2d& r, const char* description, const char* where) {
  if (std::isfinite(r.value) && std::isfinite(r.cos) && std::isfinite(r.sin)) return false;
  detail::ReportError(1, static_cast<int>(StatusCode::InvalidParamValue), 0, description, where, "");
  return true;
}

// A device of a refused number answers every request -1002 and sends nothing, so its module (or,
// for the IMU, the whole drivetrain) can never move or acquire its signals: said once here, at
// construction, naming the module and the device, rather than only as the loop fails.
void ReportRefusedDevices(const std::vector<std::unique_ptr<SwerveModuleImpl>>& modules,
                          const BaseStatusSignal& yaw) {
  const auto report = [](const std::string& part, const BaseStatusSignal& signal) {
    const hardware::DeviceIdentifier& device = signal.GetDeviceIdentifier();
    if (device.AddressStatus().IsOK()) return;
    const std::string details = "Swerve drivetrain: " + part + " " + device.ToString() +
                                " has a refused device number: it is sent nothing and none of its signals is read";
    detail::ReportError(1, static_cast<int>(StatusCode::InvalidParamValue), 0,
                        vireon::StatusCode(StatusCode::InvalidParamValue).GetDescription(), details.c_str(), "");
  };
  report("IMU", yaw);
  for (size_t i = 0; i < modules.size(); ++i) {
    const std::string module = "module " + std::to_string(i);
    report(module + " drive motor", modules[i]->DrivePosition());
    report(module + " steer motor", modules[i]->SteerPosition());
    report(module + " encoder", modules[i]->EncoderPosition());
  }
}

}  // namespace

std::string SwerveDrivetrainImpl::CheckedBusName(const SwerveDrivetrainConstants& constants,
                                                 units::frequency::hertz_t odometryFrequency,
                                                 const std::vector<ModuleEntry>& entries) {
  // Without a module the kinematics has no solution and the top speed no value.
  if (entries.empty()) throw std::invalid_argument("swerve drivetrain: at least one module is needed");
  // A not-finite location turns the kinematics, and with it every pose, speed and target, into
  // not-a-number for good: no later reset could bring the drivetrain back.
  for (const ModuleEntry& entry : entries) {
    if (!std::isfinite(entry.location.x) || !std::isfinite(entry.location.y)) {
      throw std::invalid_argument("swerve drivetrain: module location (" + std::to_string(entry.location.x) + ", " +
                                  std::to_string(entry.location.y) + ") m is not finite");
    }
  }
  // A negative or not-finite rate would give a negative or not-a-number period: a loop that
  // never sleeps and not-a-number speeds sent to the motors.
  const double f = odometryFrequency.value();
  if (!std::isfinite(f) || f < 0.0) {
    throw std::invalid_argument("swerve drivetrain: odometry frequency " + std::to_string(f) +
                                " Hz is neither 0 (the default) nor a positive rate");
  }
  return constants.CANBusName;
}

std::vector<std::unique_ptr<SwerveModuleImpl>> SwerveDrivetrainImpl::MakeModules(
    const std::vector<ModuleEntry>& entries) const {
  std::vector<std::unique_ptr<SwerveModuleImpl>> modules;
  modules.reserve(entries.size());
  for (const ModuleEntry& entry : entries) modules.push_back(entry.make(_canbus));
  return modules;
}

std::vector<Translation2d> SwerveDrivetrainImpl::LocationsOf(const std::vector<ModuleEntry>& entries) {
  std::vector<Translation2d> locations;
  for (const ModuleEntry& entry : entries) locations.push_back(entry.location);
  return locations;
}

std::vector<SwerveModulePosition> SwerveDrivetrainImpl::RefreshedPositions() {
  std::vector<SwerveModulePosition> positions;
  for (const auto& module : _modules) positions.push_back(module->GetPosition(true));
  return positions;
}

std::vector<SwerveModuleState> SwerveDrivetrainImpl::CurrentStates() const {
  std::vector<SwerveModuleState> states;
  for (const auto& module : _modules) states.push_back(module->GetCurrentState());
  return states;
}

Rotation2d SwerveDrivetrainImpl::InitialGyroAngle() {
  _yawSignal.Get().RefreshValue(true, units::time::second_t{0.05}, true);
  return Rotation2d(Radians(_yawSignal.Get().GetValueAsDouble()));
}

units::frequency::hertz_t SwerveDrivetrainImpl::OdometryFrequencyFor(units::frequency::hertz_t requested) const {
  const double f = requested.value();
  if (std::abs(f) < DBL_MIN) return units::frequency::hertz_t{_isOnCANFD ? 250.0 : 100.0};
  // Faster than the devices can send would only spin.
  return units::frequency::hertz_t{std::min(f, kMaxOdometryFrequencyHz)};
}

SwerveDrivetrainImpl::SwerveDrivetrainImpl(const SwerveDrivetrainConstants& constants,
                                           units::frequency::hertz_t odometryFrequency,
                                           const std::array<double, 3>& odometryStandardDeviation,
                                           const std::array<double, 3>& visionStandardDeviation,
                                           const std::vector<ModuleEntry>& entries)
    : _canbus(CheckedBusName(constants, odometryFrequency, entries)),
      _ostrel2(constants.Ostrel2Id, _canbus),
      _yawSignal(_ostrel2.GetYaw(false)),
      _angularVelocitySignal(_ostrel2.GetAngularVelocityZWorld(false)),
      _modules(MakeModules(entries)),
      _moduleLocations(LocationsOf(entries)),
      _modulePositions(RefreshedPositions()),
      _moduleStates(CurrentStates()),
      _kinematics(_moduleLocations),
      _poseEstimator(_kinematics, InitialGyroAngle(), _modulePositions, Pose2d{}, odometryStandardDeviation,
                     visionStandardDeviation),
      _requestToApply(DoNothing),
      _isOnCANFD(_canbus.IsNetworkFD()),
      _odometryFrequency(OdometryFrequencyFor(odometryFrequency)) {
  double maxSpeed = entries.front().speedAt12Volts;
  for (const ModuleEntry& entry : entries) maxSpeed = std::min(maxSpeed, entry.speedAt12Volts);
  _requestParameters.kinematics = &_kinematics;
  _requestParameters.moduleLocations = _moduleLocations.data();
  _requestParameters.kMaxSpeed = units::velocity::meters_per_second_t{maxSpeed};

  _cachedState.ModuleStates = _moduleStates;
  _cachedState.ModuleTargets.assign(_modules.size(), SwerveModuleState{});
  _cachedState.ModulePositions = _modulePositions;
  _cachedState.RawHeading = Rotation2d(Radians(_yawSignal.Get().GetValueAsDouble()));

  ReportRefusedDevices(_modules, _yawSignal.Get());
  // The pose history takes one sample a pass. Filled once at a slow start (a loaded machine), it
  // would outgrow its storage, an allocation in a steady pass, when the rate rose later; with
  // room for twice the odometry rate it does not.
  _poseEstimator.ReserveHistory(2.0 * _odometryFrequency.value());
  _odometryThread = std::make_unique<OdometryThread>(*this);
  static_cast<void>(vireon::platform::FRC_Report(12, 1, "", 1, 0, nullptr));
}

SwerveDrivetrainImpl::~SwerveDrivetrainImpl() {
  // The loop reads every member below; it ends first.
  _odometryThread.reset();
}

bool SwerveDrivetrainImpl::IsOdometryValid() const { return _odometryThread->IsOdometryValid(); }

void SwerveDrivetrainImpl::WaitUntilNotRunning(const bool& running) {
  // A loop that waited here for another loop's callback could wait for one that waits for it:
  // from a callback the call returns at once, and the function it replaced may still be
  // running on its own loop.
  if (OdometryThread::OnAnyLoop()) return;
  std::unique_lock<std::mutex> lock(_callbackMutex);
  _callbackDone.wait(lock, [&] { return !running; });
}

void SwerveDrivetrainImpl::SetControl(RequestFunction request, RequestKind kind) {
  if (!request) {
    request = DoNothing;
    kind = RequestKind::Locked;
  }
  RequestFunction previous;
  {
    std::lock_guard<std::recursive_mutex> lock(_stateLock);
    // A request of the library's own ends here, under the lock, never during a pass; one that
    // runs outside the lock is waited for below. Called from the request itself, it ends when
    // that call returns.
    previous = std::move(_requestToApply);
    _requestToApply = std::move(request);
    _requestKind = kind;
  }
  previous = nullptr;
  WaitUntilNotRunning(_requestRunning);
}

StatusCode SwerveDrivetrainImpl::ApplyOnce(const RequestFunction& request) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  if (!request) return StatusCode::OK;
  return request(_requestParameters, ModuleSpan{_modules});
}

SwerveDrivetrainImpl::SwerveDriveState SwerveDrivetrainImpl::GetState() const {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  return _cachedState;
}

void SwerveDrivetrainImpl::RegisterTelemetry(TelemetryFunction telemetry) {
  TelemetryFunction previous;
  {
    std::lock_guard<std::recursive_mutex> lock(_stateLock);
    previous = std::move(_telemetryFunction);
    _telemetryFunction = std::move(telemetry);
    _telemetryReplaced = true;
  }
  previous = nullptr;  // outside the lock: a function's end may call out too
  WaitUntilNotRunning(_telemetryRunning);
}

StatusCode SwerveDrivetrainImpl::ConfigNeutralMode(signals::NeutralModeValue mode, units::time::second_t timeout) {
  StatusCode first = StatusCode::OK;
  for (const auto& module : _modules) {
    const StatusCode status = module->ConfigNeutralMode(mode, timeout);
    if (first.IsOK() && !status.IsOK()) first = status;
  }
  return first;
}

void SwerveDrivetrainImpl::TareEverything() {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  for (size_t i = 0; i < _modules.size(); ++i) {
    _modules[i]->ResetPosition();
    _modulePositions[i] = _modules[i]->GetPosition(true);
  }
  _poseEstimator.ResetWithPositions(Rotation2d(Radians(_yawSignal.Get().GetValueAsDouble())), _modulePositions,
                                    Pose2d{});
  _cachedState.Pose = _poseEstimator.GetEstimatedPose();
}

void SwerveDrivetrainImpl::SeedFieldCentric(const Rotation2d& rotation) {
  if (RefusedAsNotFinite(rotation, "Swerve field-centric seed is not finite: the heading stays as it was",
                         "kyvo::vireon6::swerve::impl::SwerveDrivetrainImpl::SeedFieldCentric")) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.ResetRotation(rotation + _operatorForwardDirection);
  _cachedState.Pose = _poseEstimator.GetEstimatedPose();
}

void SwerveDrivetrainImpl::ResetPose(const Pose2d& pose) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.ResetPose(pose);
  _cachedState.Pose = _poseEstimator.GetEstimatedPose();
}

void SwerveDrivetrainImpl::ResetTranslation(const Translation2d& translation) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.ResetTranslation(translation);
  _cachedState.Pose = _poseEstimator.GetEstimatedPose();
}

void SwerveDrivetrainImpl::ResetRotation(const Rotation2d& rotation) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.ResetRotation(rotation);
  _cachedState.Pose = _poseEstimator.GetEstimatedPose();
}

void SwerveDrivetrainImpl::SetOperatorPerspectiveForward(const Rotation2d& fieldDirection) {
  // A direction without numbers would turn every operator-perspective request into one that
  // moves nothing, from then on and without a word: it is refused, and the caller told.
  if (RefusedAsNotFinite(fieldDirection,
                         "Swerve operator forward direction is not finite: the direction stays as it was",
                         "kyvo::vireon6::swerve::impl::SwerveDrivetrainImpl::SetOperatorPerspectiveForward")) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _operatorForwardDirection = fieldDirection;
}

Rotation2d SwerveDrivetrainImpl::GetOperatorForwardDirection() const {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  return _operatorForwardDirection;
}

void SwerveDrivetrainImpl::AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.AddVisionMeasurement(visionRobotPose, timestamp);
}

void SwerveDrivetrainImpl::AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp,
                                                const std::array<double, 3>& visionMeasurementStdDevs) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  // As one call: the estimator refuses the whole measurement when its deviations are not finite.
  _poseEstimator.AddVisionMeasurement(visionRobotPose, timestamp, visionMeasurementStdDevs);
}

void SwerveDrivetrainImpl::SetVisionMeasurementStdDevs(const std::array<double, 3>& visionMeasurementStdDevs) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.SetVisionMeasurementStdDevs(visionMeasurementStdDevs);
}

void SwerveDrivetrainImpl::SetStateStdDevs(const std::array<double, 3>& stateStdDevs) {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  _poseEstimator.SetStateStdDevs(stateStdDevs);
}

std::optional<Pose2d> SwerveDrivetrainImpl::SamplePoseAt(units::time::second_t timestamp) const {
  std::lock_guard<std::recursive_mutex> lock(_stateLock);
  return _poseEstimator.SampleAt(timestamp);
}

}  // namespace kyvo::vireon6::swerve::impl
