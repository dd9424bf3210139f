#include "swerve/swerve_drive_pose_estimator.h"

#include <algorithm>
#include <cmath>

namespace kyvo::vireon6::swerve::impl {

namespace {

// The length of the odometry history, and how far outside it a measurement may lie.
constexpr units::time::second_t kBufferDuration{1.5};

bool IsFinite(const Pose2d& p) {
  return std::isfinite(p.translation.x) && std::isfinite(p.translation.y) && std::isfinite(p.rotation.value) &&
         std::isfinite(p.rotation.cos) && std::isfinite(p.rotation.sin);
}

bool AllFinite(const std::array<double, 3>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::array<double, 3> Squares(const std::array<double, 3>& v) { return {v[0] * v[0], v[1] * v[1], v[2] * v[2]}; }

}  // namespace

SwerveDrivePoseEstimator::SwerveDrivePoseEstimator(const SwerveDriveKinematics& kinematics,
                                                   const Rotation2d& gyroAngle,
                                                   std::vector<SwerveModulePosition> modulePositions,
                                                   Pose2d initialPose, const std::array<double, 3>& stateStdDevs,
                                                   const std::array<double, 3>& visionStdDevs)
    : odometry_(kinematics, gyroAngle, std::move(modulePositions), initialPose),
      q_(Squares(stateStdDevs)),
      r_(Squares(visionStdDevs)),
      visionK_(std::make_unique<Eigen::Matrix3d>(Eigen::Matrix3d::Zero())),
      odometryPoseBuffer_(kBufferDuration),
      poseEstimate_(initialPose) {
  UpdateVisionMatrices();
}

void SwerveDrivePoseEstimator::ReserveHistory(double passesPerSecond) {
  if (!(passesPerSecond > 0.0) || !std::isfinite(passesPerSecond)) return;
  // The history holds the samples of its last 1.5 s and one more.
  odometryPoseBuffer_.Reserve(static_cast<size_t>(std::ceil(kBufferDuration.value() * passesPerSecond)) + 2);
}

void SwerveDrivePoseEstimator::UpdateVisionMatrices() {
  for (int i = 0; i < 3; ++i) {
    const double q = q_[static_cast<size_t>(i)];
    const double r = r_[static_cast<size_t>(i)];
    double k = q == 0.0 ? 0.0 : q / (q + std::sqrt(q * r));
    // Only reachable from the constructor's deviations (the setters refuse non-finite ones):
    // an axis without a meaningful gain takes no vision at all.
    if (!std::isfinite(k)) {
      k = 0.0;
    }
    (*visionK_)(i, i) = k;
  }
}

void SwerveDrivePoseEstimator::SetVisionMeasurementStdDevs(const std::array<double, 3>& visionMeasurementStdDevs) {
  if (!AllFinite(visionMeasurementStdDevs)) {
    return;
  }
  r_ = Squares(visionMeasurementStdDevs);
  UpdateVisionMatrices();
}

void SwerveDrivePoseEstimator::SetStateStdDevs(const std::array<double, 3>& stateStdDevs) {
  if (!AllFinite(stateStdDevs)) {
    return;
  }
  q_ = Squares(stateStdDevs);
  UpdateVisionMatrices();
}

Pose2d SwerveDrivePoseEstimator::Update(units::time::second_t timestamp, const Rotation2d& gyroAngle,
                                        const std::vector<SwerveModulePosition>& modulePositions) {
  const Pose2d& odometryPose = odometry_.Update(gyroAngle, modulePositions);
  odometryPoseBuffer_.Insert(timestamp, odometryPose);
  poseEstimate_ = visionUpdates_.empty() ? odometryPose : visionUpdates_.back().second.Correct(odometryPose);
  return poseEstimate_;
}

std::vector<SwerveDrivePoseEstimator::VisionEntry>::const_iterator SwerveDrivePoseEstimator::NewestUpdateAtOrBefore(
    units::time::second_t time) const {
  auto later = std::upper_bound(visionUpdates_.begin(), visionUpdates_.end(), time,
                                [](units::time::second_t t, const VisionEntry& e) { return t < e.first; });
  return later == visionUpdates_.begin() ? visionUpdates_.end() : std::prev(later);
}

void SwerveDrivePoseEstimator::CleanUpVisionUpdates() {
  const auto& history = odometryPoseBuffer_.GetInternalBuffer();
  if (history.empty() || visionUpdates_.empty()) {
    return;
  }
  const units::time::second_t oldest = history.front().first;
  if (oldest < visionUpdates_.front().first) {
    return;
  }
  // The newest update at or before the oldest pass still corrects the passes after it.
  const auto keep = NewestUpdateAtOrBefore(oldest);
  visionUpdates_.erase(visionUpdates_.begin(), keep);
}

std::optional<Pose2d> SwerveDrivePoseEstimator::SampleAt(units::time::second_t timestamp) const {
  const auto& history = odometryPoseBuffer_.GetInternalBuffer();
  // A time that is not a number has no place in the history; the clamp below would keep it.
  if (history.empty() || std::isnan(timestamp.value())) {
    return std::nullopt;
  }
  const units::time::second_t t = std::min(std::max(timestamp, history.front().first), history.back().first);
  const std::optional<Pose2d> odometryPose = odometryPoseBuffer_.Lookup(t);
  if (visionUpdates_.empty() || t < visionUpdates_.front().first) {
    return odometryPose;
  }
  const auto update = NewestUpdateAtOrBefore(t);
  if (update == visionUpdates_.end()) {
    return odometryPose;
  }
  return update->second.Correct(*odometryPose);
}

void SwerveDrivePoseEstimator::AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp) {
  if (!std::isfinite(timestamp.value()) || !IsFinite(visionRobotPose)) {
    return;
  }
  const auto& history = odometryPoseBuffer_.GetInternalBuffer();
  if (history.empty() || timestamp < history.front().first - kBufferDuration ||
      timestamp > history.back().first + kBufferDuration) {
    return;
  }
  CleanUpVisionUpdates();

  const std::optional<Pose2d> odometrySample = odometryPoseBuffer_.Lookup(timestamp);
  if (!odometrySample) {
    return;
  }
  const std::optional<Pose2d> visionSample = SampleAt(timestamp);
  if (!visionSample) {
    return;
  }

  // The estimate's error at the measurement's time, in the robot's frame at that time.
  const Transform2d error(*visionSample, visionRobotPose);
  const Eigen::Vector3d k =
      *visionK_ * Eigen::Vector3d(error.translation.x, error.translation.y, error.rotation.value);
  const Transform2d scaledCorrection({k(0), k(1)}, Rotation2d(k(2)));
  const VisionUpdate update{*visionSample + scaledCorrection, *odometrySample};

  // A measurement replaces one at the same time and discards every correction made after
  // its time; they were blended on an estimate it has now changed.
  auto from = std::lower_bound(visionUpdates_.begin(), visionUpdates_.end(), timestamp,
                               [](const VisionEntry& e, units::time::second_t t) { return e.first < t; });
  visionUpdates_.erase(from, visionUpdates_.end());
  visionUpdates_.emplace_back(timestamp, update);

  poseEstimate_ = update.Correct(odometry_.GetPose());
}

void SwerveDrivePoseEstimator::AddVisionMeasurement(const Pose2d& visionRobotPose, units::time::second_t timestamp,
                                                    const std::array<double, 3>& visionMeasurementStdDevs) {
  // A measurement of unknown confidence is not blended in with the previous one's gains.
  if (!AllFinite(visionMeasurementStdDevs)) {
    return;
  }
  SetVisionMeasurementStdDevs(visionMeasurementStdDevs);
  AddVisionMeasurement(visionRobotPose, timestamp);
}

void SwerveDrivePoseEstimator::ResetWithPositions(const Rotation2d& gyroAngle,
                                                  const std::vector<SwerveModulePosition>& modulePositions,
                                                  const Pose2d& pose) {
  if (!IsFinite(pose) || !IsFinite({{}, gyroAngle})) {
    return;
  }
  odometry_.ResetWithPositions(gyroAngle, modulePositions, pose);
  odometryPoseBuffer_.Clear();
  visionUpdates_.clear();
  poseEstimate_ = odometry_.GetPose();
}

// A reset to a value that is not a finite number is ignored: its heading would enter the gyro
// offset, and no later reset could bring the heading back from not-a-number.
void SwerveDrivePoseEstimator::ResetPose(const Pose2d& pose) {
  if (!IsFinite(pose)) {
    return;
  }
  odometry_.ResetPose(pose);
  odometryPoseBuffer_.Clear();
  visionUpdates_.clear();
  poseEstimate_ = odometry_.GetPose();
}

template <typename Adjust>
void SwerveDrivePoseEstimator::RestartKeepingNewestCorrection(Adjust adjust) {
  const std::optional<VisionEntry> newest =
      visionUpdates_.empty() ? std::nullopt : std::optional<VisionEntry>(visionUpdates_.back());
  odometryPoseBuffer_.Clear();
  visionUpdates_.clear();
  if (newest) {
    const VisionUpdate kept = adjust(newest->second);
    visionUpdates_.emplace_back(newest->first, kept);
    poseEstimate_ = kept.Correct(odometry_.GetPose());
  } else {
    poseEstimate_ = odometry_.GetPose();
  }
}

void SwerveDrivePoseEstimator::ResetTranslation(const Translation2d& translation) {
  if (!std::isfinite(translation.x) || !std::isfinite(translation.y)) {
    return;
  }
  odometry_.ResetTranslation(translation);
  RestartKeepingNewestCorrection([&](const VisionUpdate& u) {
    return VisionUpdate{{translation, u.visionPose.rotation}, {translation, u.odometryPose.rotation}};
  });
}

void SwerveDrivePoseEstimator::ResetRotation(const Rotation2d& rotation) {
  if (!IsFinite({{}, rotation})) {
    return;
  }
  odometry_.ResetRotation(rotation);
  RestartKeepingNewestCorrection([&](const VisionUpdate& u) {
    return VisionUpdate{{u.visionPose.translation, rotation}, {u.odometryPose.translation, rotation}};
  });
}

}  // namespace kyvo::vireon6::swerve::impl
