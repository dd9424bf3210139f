#include "follower.h"

namespace kyvo::simdevices::standins {

namespace {

constexpr int32_t kFerrikQKind = 4;
constexpr int32_t kFerrikQEKind = 7;

}  // namespace

Drive FollowerDrive(const Drive& leader, double leaderPolarity, double followerPolarity, bool opposed,
                    bool strict) noexcept {
  if (strict) return leader;
  const double direction = leaderPolarity * followerPolarity * (opposed ? -1.0 : 1.0);
  return {leader.request, direction * leader.output};
}

int32_t OtherMotorControllerKind(int32_t kind) noexcept {
  if (kind == kFerrikQKind) return kFerrikQEKind;
  if (kind == kFerrikQEKind) return kFerrikQKind;
  return -1;
}

}  // namespace kyvo::simdevices::standins
