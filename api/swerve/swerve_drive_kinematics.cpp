#include "swerve/swerve_drive_kinematics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

// The least-squares solution operator of the origin-centred matrix of `locations`: column j
// is the solution for the j-th unit right-hand side, so the operator times b is the solution
// for b. Measured from the layout's centroid c, module i sits at c + d_i with the d_i summing
// to zero, so the spin column of the matrix splits into a part along the two translation
// columns and a part (-d_y, d_x) orthogonal to both: the translation about c is the mean of the
// wheel motions and the spin is their projection on that part, which gives every column in
// closed form (what a QR factorisation of the matrix would compute, without its cost).
ForwardMatrix LeastSquaresOperator(const std::vector<Translation2d>& locations) {
  const size_t n = locations.size();
  ForwardMatrix f(3, static_cast<Eigen::Index>(2 * n));
  if (n == 0) {
    return f;
  }
  const double count = static_cast<double>(n);
  double cx = 0.0;
  double cy = 0.0;
  for (const Translation2d& p : locations) {
    cx += p.x;
    cy += p.y;
  }
  cx /= count;
  cy /= count;
  double spread = 0.0;  // sum of |d_i|^2
  double norm = 0.0;    // sum of |p_i|^2, the squared length of the spin column
  for (const Translation2d& p : locations) {
    spread += (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    norm += p.x * p.x + p.y * p.y;
  }
  // The pivots of the matrix are sqrt(n), sqrt(n) and sqrt(spread). A spread within rounding of
  // the coordinates (one module, every module at one point) leaves no unique solution: the
  // spin and the translation could trade against each other. It gets the minimum-norm
  // solution, which stays finite where a solve would divide by a vanishing pivot and poison
  // the pose for good.
  const double pivot = std::sqrt(spread);
  const bool fullRank =
      pivot > std::max(std::sqrt(count), std::sqrt(norm)) * 2.0 * count * std::numeric_limits<double>::epsilon();
  const double minimumNorm = 1.0 / (count * (1.0 + cx * cx + cy * cy));
  for (size_t i = 0; i < n; ++i) {
    // The spin for a unit motion of wheel i along x, then along y; the translation follows.
    double spinX = -cy * minimumNorm;
    double spinY = cx * minimumNorm;
    if (fullRank) {
      spinX = -(locations[i].y - cy) / spread;
      spinY = (locations[i].x - cx) / spread;
    }
    const auto col = static_cast<Eigen::Index>(2 * i);
    f.col(col) << 1.0 / count + cy * spinX, -cx * spinX, spinX;
    f.col(col + 1) << cy * spinY, 1.0 / count - cx * spinY, spinY;
  }
  return f;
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
  matrices_->forward = LeastSquaresOperator(moduleLocations_);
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
  std::vector<SwerveModuleState> states;
  ToSwerveModuleStates(speeds, centerOfRotation, states);
  return states;
}

void SwerveDriveKinematics::ToSwerveModuleStates(const ChassisSpeeds& speeds, const Translation2d& centerOfRotation,
                                                 std::vector<SwerveModuleState>& states) {
  states.resize(numModules_);
  if (IsZero(speeds.vx) && IsZero(speeds.vy) && IsZero(speeds.omega)) {
    // A stopping chassis leaves the wheels pointing where they last pointed.
    for (size_t i = 0; i < numModules_; ++i) {
      states[i] = {0.0, lastModuleHeadings_[i]};
    }
    return;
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
    // A command without numbers gives a NaN direction; the next stop keeps the last real one.
    if (std::isfinite(direction.value)) lastModuleHeadings_[i] = direction;
  }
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
