#include "swerve/swerve_drive_kinematics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/Dense>

namespace kyvo::vireon6::swerve::impl {

namespace {

using InverseMatrix = Eigen::Matrix<double, Eigen::Dynamic, 3>;
using ForwardMatrix = Eigen::Matrix<double, 3, Eigen::Dynamic>;

InverseMatrix OriginCentredMatrix(const std::vector<Translation2d>& locations) {
  const auto n = static_cast<Eigen::Index>(locations.size());
  InverseMatrix m(2 * n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Translation2d& p = locations[static_cast<size_t>(i)];
    m.row(2 * i) << 1.0, 0.0, -p.y;
    m.row(2 * i + 1) << 0.0, 1.0, p.x;
  }
  return m;
}

// The least-squares solution operator of m: column j is the solution for the j-th unit
// right-hand side, so the operator times b is the solution for b.
ForwardMatrix LeastSquaresOperator(const InverseMatrix& m) {
  const Eigen::Index rows = m.rows();
  if (rows == 0) {
    return ForwardMatrix(3, 0);
  }
  if (rows >= 3) {
    const Eigen::HouseholderQR<InverseMatrix> qr(m);
    const auto diagonal = qr.matrixQR().diagonal().cwiseAbs();
    const double threshold = diagonal.maxCoeff() * static_cast<double>(rows) * std::numeric_limits<double>::epsilon();
    if (diagonal.minCoeff() > threshold) {
      return qr.solve(Eigen::MatrixXd::Identity(rows, rows));
    }
  }
  // Rank-deficient: the Householder solve would divide by a vanishing pivot and return
  // infinities that no later pass could wash out of the pose.
  return Eigen::CompleteOrthogonalDecomposition<InverseMatrix>(m).pseudoInverse();
}

// Zero as the units library compares a double with 0: below the smallest normal double.
bool IsZero(double v) { return std::abs(v) < std::numeric_limits<double>::min(); }

}  // namespace

SwerveDriveKinematics::SwerveDriveKinematics(std::vector<Translation2d> moduleLocations)
    : numModules_(moduleLocations.size()),
      moduleLocations_(std::move(moduleLocations)),
      matrices_(std::make_unique<KinematicsMatrices>()),
      lastModuleHeadings_(numModules_) {
  matrices_->inverse = OriginCentredMatrix(moduleLocations_);
  matrices_->forward = LeastSquaresOperator(matrices_->inverse);
}

SwerveDriveKinematics::SwerveDriveKinematics(const SwerveDriveKinematics& other)
    : numModules_(other.numModules_),
      moduleLocations_(other.moduleLocations_),
      matrices_(std::make_unique<KinematicsMatrices>(*other.matrices_)),
      lastModuleHeadings_(other.lastModuleHeadings_),
      previousCenterOfRotation_(other.previousCenterOfRotation_) {}

SwerveDriveKinematics& SwerveDriveKinematics::operator=(const SwerveDriveKinematics& other) {
  if (this != &other) {
    SwerveDriveKinematics copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SwerveDriveKinematics::~SwerveDriveKinematics() = default;

std::vector<SwerveModuleState> SwerveDriveKinematics::ToSwerveModuleStates(const ChassisSpeeds& speeds,
                                                                           const Translation2d& centerOfRotation) {
  std::vector<SwerveModuleState> states(numModules_);
  if (IsZero(speeds.vx) && IsZero(speeds.vy) && IsZero(speeds.omega)) {
    // A stopping chassis leaves the wheels pointing where they last pointed.
    for (size_t i = 0; i < numModules_; ++i) {
      states[i] = {0.0, lastModuleHeadings_[i]};
    }
    return states;
  }

  InverseMatrix& m = matrices_->inverse;
  if (!(centerOfRotation == previousCenterOfRotation_)) {
    for (size_t i = 0; i < numModules_; ++i) {
      const auto row = static_cast<Eigen::Index>(2 * i);
      m(row, 2) = -(moduleLocations_[i].y - centerOfRotation.y);
      m(row + 1, 2) = moduleLocations_[i].x - centerOfRotation.x;
    }
    previousCenterOfRotation_ = centerOfRotation;
  }

  const Eigen::Vector3d chassis(speeds.vx, speeds.vy, speeds.omega);
  for (size_t i = 0; i < numModules_; ++i) {
    const auto row = static_cast<Eigen::Index>(2 * i);
    const double x = m.row(row).dot(chassis);
    const double y = m.row(row + 1).dot(chassis);
    // A wheel whose contact point stands still gets atan2(0, 0) = 0 as its direction, and
    // keeps it as its last heading.
    const Rotation2d direction(std::atan2(y, x));
    states[i] = {std::hypot(x, y), direction};
    lastModuleHeadings_[i] = direction;
  }
  return states;
}

template <typename Components>
Eigen::Vector3d SwerveDriveKinematics::Solve(size_t count, Components components) const {
  const ForwardMatrix& f = matrices_->forward;
  Eigen::Vector3d s = Eigen::Vector3d::Zero();
  const size_t n = std::min(count, numModules_);
  for (size_t i = 0; i < n; ++i) {
    const auto [bx, by] = components(i);
    const auto col = static_cast<Eigen::Index>(2 * i);
    s += f.col(col) * bx + f.col(col + 1) * by;
  }
  return s;
}

ChassisSpeeds SwerveDriveKinematics::ToChassisSpeeds(const std::vector<SwerveModuleState>& moduleStates) const {
  const Eigen::Vector3d s = Solve(moduleStates.size(), [&](size_t i) {
    const SwerveModuleState& st = moduleStates[i];
    // Speeds are resolved from the angle's value, not its stored cosine and sine.
    return std::pair{st.speed * std::cos(st.angle.value), st.speed * std::sin(st.angle.value)};
  });
  return {s(0), s(1), s(2)};
}

Twist2d SwerveDriveKinematics::ToTwist2d(const std::vector<SwerveModulePosition>& moduleDeltas) const {
  const Eigen::Vector3d s = Solve(moduleDeltas.size(), [&](size_t i) {
    const SwerveModulePosition& d = moduleDeltas[i];
    return std::pair{d.distance * d.angle.cos, d.distance * d.angle.sin};
  });
  return {s(0), s(1), s(2)};
}

void SwerveDriveKinematics::DesaturateWheelSpeeds(std::vector<SwerveModuleState>* moduleStates,
                                                  units::velocity::meters_per_second_t attainableMaxSpeed) {
  if (moduleStates == nullptr || moduleStates->empty()) {
    return;
  }
  const double maxSpeed = attainableMaxSpeed.value();
  if (!(maxSpeed >= 0.0)) {
    return;
  }
  double largest = std::abs((*moduleStates)[0].speed);
  for (const SwerveModuleState& s : *moduleStates) {
    largest = std::max(largest, std::abs(s.speed));
  }
  if (maxSpeed < largest) {
    const double factor = maxSpeed / largest;
    for (SwerveModuleState& s : *moduleStates) {
      s.speed *= factor;
    }
  }
}

}  // namespace kyvo::vireon6::swerve::impl
