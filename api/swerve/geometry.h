#pragma once
#include <cmath>

// The plane in which the swerve drive works: value types of doubles in SI units (metres,
// radians, seconds). The plane is right-handed: a positive angle turns x towards y, so a
// chassis turning at a positive rate moves a point at (x, y) in the direction (-y, x).
// Everything here is an inline value computation that never allocates and never fails.
namespace kyvo::vireon6::swerve {

struct Rotation2d;

struct Translation2d {
  double x = 0.0;  // metres
  double y = 0.0;  // metres

  // This point rotated about the origin by `r`, from its stored cosine and sine.
  constexpr Translation2d Rotated(const Rotation2d& r) const;

  constexpr Translation2d operator+(const Translation2d& o) const { return {x + o.x, y + o.y}; }
  constexpr Translation2d operator-(const Translation2d& o) const { return {x - o.x, y - o.y}; }
  // Equal when both components differ by less than 1e-9: a centre of rotation that moved by
  // rounding only is the same centre.
  constexpr bool operator==(const Translation2d& o) const {
    return (x - o.x < 1e-9 && o.x - x < 1e-9) && (y - o.y < 1e-9 && o.y - y < 1e-9);
  }
};

// An angle kept together with its cosine and sine, so rotating a point costs four
// multiplications. Built from radians the angle is kept as given (4 stays 4); built from
// components or as a sum it lies in -pi to pi.
struct Rotation2d {
  double value = 0.0;  // radians
  double cos = 1.0;
  double sin = 0.0;

  constexpr Rotation2d() = default;
  // From radians.
  explicit Rotation2d(double radians) : value(radians), cos(std::cos(radians)), sin(std::sin(radians)) {}
  // The direction of the vector (x, y); vectors no longer than 1e-6 give the identity.
  Rotation2d(double x, double y) {
    const double m = std::hypot(x, y);
    if (m > 1e-6) {
      cos = x / m;
      sin = y / m;
      value = std::atan2(sin, cos);
    }
  }

  Rotation2d operator+(const Rotation2d& o) const {
    return Rotation2d(cos * o.cos - sin * o.sin, cos * o.sin + sin * o.cos);
  }
  Rotation2d operator-() const { return Rotation2d(-value); }
  Rotation2d operator-(const Rotation2d& o) const { return *this + (-o); }
};

constexpr Translation2d Translation2d::Rotated(const Rotation2d& r) const {
  return {x * r.cos - y * r.sin, x * r.sin + y * r.cos};
}

// A pose increment along a constant-curvature arc, in the frame of the pose it starts from.
struct Twist2d {
  double dx = 0.0;      // metres
  double dy = 0.0;      // metres
  double dtheta = 0.0;  // radians

  constexpr Twist2d operator*(double f) const { return {dx * f, dy * f, dtheta * f}; }
};

struct Transform2d;

// A place with a heading in the field or odometry frame.
struct Pose2d {
  Translation2d translation;
  Rotation2d rotation;

  Pose2d operator+(const Transform2d& t) const;
  // The pose reached by moving along the arc whose increment, in this pose's frame, is `twist`.
  Pose2d Exp(const Twist2d& twist) const;
  // The twist that Exp needs to go from this pose to `end`.
  Twist2d Log(const Pose2d& end) const;
};

// The pose of one frame seen from another; same layout as a pose.
struct Transform2d {
  Translation2d translation;
  Rotation2d rotation;

  Transform2d() = default;
  Transform2d(const Translation2d& t, const Rotation2d& r) : translation(t), rotation(r) {}
  // The pose of `final` seen from `initial`: initial + this transform gives final.
  Transform2d(const Pose2d& initial, const Pose2d& final) {
    const Rotation2d n = -initial.rotation;
    translation = (final.translation - initial.translation).Rotated(n);
    rotation = final.rotation + n;
  }

  // Applying this transform and then `other`.
  Transform2d operator+(const Transform2d& other) const {
    const Pose2d origin;
    return Transform2d(origin, (origin + *this) + other);
  }
};

inline Pose2d Pose2d::operator+(const Transform2d& t) const {
  return {translation + t.translation.Rotated(rotation), rotation + t.rotation};
}

inline Pose2d Pose2d::Exp(const Twist2d& twist) const {
  const double theta = twist.dtheta;
  const double sinTheta = std::sin(theta);
  const double cosTheta = std::cos(theta);
  double s;
  double c;
  // Below 1e-9 the quotients lose their digits; their series take over.
  if (std::abs(theta) < 1e-9) {
    s = 1.0 - theta * theta / 6.0;
    c = theta / 2.0;
  } else {
    s = sinTheta / theta;
    c = (1.0 - cosTheta) / theta;
  }
  const Transform2d arc({twist.dx * s - twist.dy * c, twist.dx * c + twist.dy * s}, Rotation2d(cosTheta, sinTheta));
  return *this + arc;
}

inline Twist2d Pose2d::Log(const Pose2d& end) const {
  const Transform2d t(*this, end);
  const double theta = t.rotation.value;
  const double h = theta / 2.0;
  double k;
  if (std::abs(t.rotation.cos - 1.0) < 1e-9) {
    k = 1.0 - theta * theta / 12.0;
  } else {
    k = -(h * t.rotation.sin) / (t.rotation.cos - 1.0);
  }
  const Translation2d unit = t.translation.Rotated(Rotation2d(k, -h));
  const double scale = std::hypot(k, h);
  return {unit.x * scale, unit.y * scale, theta};
}

// Speeds of the whole chassis in its own frame.
struct ChassisSpeeds {
  double vx = 0.0;     // metres per second
  double vy = 0.0;     // metres per second
  double omega = 0.0;  // radians per second
};

// The velocity of one wheel: signed speed along the wheel's direction.
struct SwerveModuleState {
  double speed = 0.0;  // metres per second
  Rotation2d angle;
};

// The signed distance one wheel has rolled, and its current direction.
struct SwerveModulePosition {
  double distance = 0.0;  // metres
  Rotation2d angle;
};

}  // namespace kyvo::vireon6::swerve
