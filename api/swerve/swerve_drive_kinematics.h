#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <units.h>

#include "swerve/geometry.h"

namespace kyvo::vireon6::swerve::impl {

// Converts between the motion of the chassis and the motion of its N modules. The inverse
// direction (chassis speeds to wheel states) serves the requests; the forward direction
// (wheel states or increments to chassis speeds or a twist) is the least-squares solution of
// the origin-centred system, serving odometry and the drive-state snapshot.
//
// Not synchronised: ToSwerveModuleStates changes the object, so one instance is used under
// its drivetrain's lock.
class SwerveDriveKinematics {
 public:
  struct KinematicsMatrices {
    // 2N x 3: row 2i is (1, 0, -(y_i - c_y)), row 2i+1 is (0, 1, x_i - c_x) for the current
    // centre of rotation c. Only column 2 ever changes, when the centre does.
    Eigen::Matrix<double, Eigen::Dynamic, 3> inverse;
    // 3 x 2N: the least-squares solution operator of the origin-centred matrix, computed
    // once, in closed form, when the geometry is built. A forward solve is then one small
    // product and never allocates. A layout whose matrix is rank-deficient (no modules, one
    // module, every module at one point) has no unique least-squares solution; it gets the
    // minimum-norm one, which is finite.
    Eigen::Matrix<double, 3, Eigen::Dynamic> forward;
  };

  explicit SwerveDriveKinematics(std::vector<Translation2d> moduleLocations);
  SwerveDriveKinematics(const SwerveDriveKinematics& other);
  SwerveDriveKinematics& operator=(const SwerveDriveKinematics& other);
  SwerveDriveKinematics(SwerveDriveKinematics&&) noexcept = default;
  SwerveDriveKinematics& operator=(SwerveDriveKinematics&&) noexcept = default;
  ~SwerveDriveKinematics();

  size_t GetNumModules() const { return numModules_; }
  const std::vector<Translation2d>& GetModuleLocations() const { return moduleLocations_; }

  // One state per module for the chassis speeds about `centerOfRotation`. All-zero speeds
  // keep every wheel at its last direction with speed 0.
  std::vector<SwerveModuleState> ToSwerveModuleStates(const ChassisSpeeds& speeds,
                                                      const Translation2d& centerOfRotation);
  // The same into `states` (resized to N): no allocation once it has held N states.
  void ToSwerveModuleStates(const ChassisSpeeds& speeds, const Translation2d& centerOfRotation,
                            std::vector<SwerveModuleState>& states);
  // The least-squares chassis speeds for one state per module, in module order. Entries
  // beyond N are ignored; missing ones count as standing wheels.
  ChassisSpeeds ToChassisSpeeds(const std::vector<SwerveModuleState>& moduleStates) const;
  // The least-squares twist for each module's increment since the previous call (rolled
  // distance, current direction). Entries beyond N are ignored; missing ones count as zero.
  Twist2d ToTwist2d(const std::vector<SwerveModulePosition>& moduleDeltas) const;

  // Scales every speed down by one factor so the fastest wheel runs at `attainableMaxSpeed`,
  // when it would run faster. A negative or NaN maximum leaves the states unchanged (it
  // would otherwise reverse or poison every wheel).
  static void DesaturateWheelSpeeds(std::vector<SwerveModuleState>* moduleStates,
                                    units::velocity::meters_per_second_t attainableMaxSpeed);

 private:
  // The forward solve of b, read as 2N values: b(2i) and b(2i+1) for module i < count.
  template <typename Components>
  Eigen::Vector3d Solve(size_t count, Components components) const;

  size_t numModules_;
  std::vector<Translation2d> moduleLocations_;
  std::unique_ptr<KinematicsMatrices> matrices_;
  std::vector<Rotation2d> lastModuleHeadings_;
  Translation2d previousCenterOfRotation_;
};

}  // namespace kyvo::vireon6::swerve::impl
