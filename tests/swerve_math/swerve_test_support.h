#pragma once
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "swerve/geometry.h"

// Layouts and expectations shared by the swerve math tests. Wheel motions here come from the
// rigid-body formula written out directly, not from the kinematics under test.
namespace kyvo::vireon6::swerve::test {

constexpr double kPi = 3.14159265358979323846;

// Four modules at the corners of a 0.6 m square, front-left first.
inline std::vector<Translation2d> SquareLayout() { return {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}}; }

// The wheel increments of every module for a chassis increment (dx, dy, dtheta) applied as
// one straight step: contact point i moves by (dx - dtheta y_i, dy + dtheta x_i).
inline std::vector<SwerveModulePosition> WheelIncrements(const std::vector<Translation2d>& layout, double dx, double dy,
                                                         double dtheta) {
  std::vector<SwerveModulePosition> out;
  for (const Translation2d& p : layout) {
    const double x = dx - dtheta * p.y;
    const double y = dy + dtheta * p.x;
    out.push_back({std::hypot(x, y), Rotation2d(std::atan2(y, x))});
  }
  return out;
}

// Adds increments to running wheel positions (distances add, directions are replaced).
inline void Roll(std::vector<SwerveModulePosition>& positions, const std::vector<SwerveModulePosition>& increments) {
  for (size_t i = 0; i < positions.size(); ++i) {
    positions[i].distance += increments[i].distance;
    positions[i].angle = increments[i].angle;
  }
}

inline void ExpectPoseNear(const Pose2d& actual, double x, double y, double heading, double tolerance) {
  EXPECT_NEAR(actual.translation.x, x, tolerance);
  EXPECT_NEAR(actual.translation.y, y, tolerance);
  EXPECT_NEAR(actual.rotation.value, heading, tolerance);
  EXPECT_NEAR(actual.rotation.cos, std::cos(heading), tolerance);
  EXPECT_NEAR(actual.rotation.sin, std::sin(heading), tolerance);
}

}  // namespace kyvo::vireon6::swerve::test
