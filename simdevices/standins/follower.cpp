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

Drive DifferentialFollowerDrive(OutputRequest kind, double difference, const OutputStageState& stage) noexcept {
  // A stage that took the request holds its output in `ramped`, of the request's kind; one that
  // rested ramps nothing.
  if (!Drives(kind) || stage.rampKind != kind) return {kind, 0.0};
  return {kind, stage.ramped - 2.0 * difference};
}

int32_t OtherMotorControllerKind(int32_t kind) noexcept {
  if (kind == kFerrikQKind) return kFerrikQEKind;
  if (kind == kFerrikQEKind) return kFerrikQKind;
  return -1;
}

}  // namespace kyvo::simdevices::standins
