#pragma once
// The sub-groups of the legacy motor controllers' 356-byte parameter block
// (`MotorControllerParamBlock`: 89 little-endian words, word 0 the tree's tag 2). Each class is
// named after the "Type" of its group in the configuration document and translates its own
// words to and from that group's "Values". The words each value lives in, its key and its coding
// are listed in motor_controller_param_block_table.def; every field starts at zero.
//
// The same classes serve the integrated motor controller's longer block, which keeps these
// words at the same offsets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/config2/config_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

inline constexpr uint32_t kMotorControllerParamBlockSize = 356;
inline constexpr uint32_t kMotorControllerParamBlockTag = 2;
inline constexpr int kSlotGroupCount = 4;
inline constexpr uint32_t kSlotGroupStride = 36;  // bytes between the words of two slots

// The four operations every sub-group of the block offers: the group's "Values" object to read
// or fill (0, or -700 for a missing key, a value of the wrong kind or a "Values" that cannot
// hold keys), and the block to decode or encode (always 0; only the group's own words).
#define KYVO_PARAM_SUBGROUP_OPERATIONS(Class)                         \
  virtual ~Class() = default;                                         \
  virtual int32_t FromJson(const nlohmann::json& values);             \
  virtual int32_t ToJson(nlohmann::json& values);                     \
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);      \
  virtual int32_t ToConfigBytes(ConfigByteArray& block);

class MotorOutputGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(MotorOutputGroup)
  int32_t neutralMode = 0;
  double neutralDeadband = 0.0;        // -1..1
  double openLoopRamp = 0.0;           // seconds from neutral to full output
  double peakForwardOutput = 0.0;      // 0..1
  double peakReverseOutput = 0.0;      // -1..0
  double nominalForwardOutput = 0.0;   // 0..1
  double nominalReverseOutput = 0.0;   // -1..0
};

class CurrentLimitGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(CurrentLimitGroup)
  double peakCurrentLimit = 0.0;
  double peakCurrentDuration = 0.0;
  double continuousCurrentLimit = 0.0;
};

class VoltageCompGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(VoltageCompGroup)
  double voltageCompensationSaturation = 0.0;  // volts, kept in 1/256 V
};

class HardLimitSwitchGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(HardLimitSwitchGroup)
  int32_t limitForward = 0;
  int32_t limitReverse = 0;
  int32_t limitForwardSource = 0;
  int32_t limitReverseSource = 0;
  int32_t limitForwardDeviceId = 0;
  int32_t limitReverseDeviceId = 0;
};

class SoftLimitSwitchGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(SoftLimitSwitchGroup)
  bool forwardSoftLimitEnable = false;
  bool reverseSoftLimitEnable = false;
  double softLimitForwardValue = 0.0;
  double softLimitReverseValue = 0.0;
};

class KinetraGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(KinetraGroup)
  double cruiseVelocity = 0.0;
  double acceleration = 0.0;
  int32_t curveStrength = 0;
};

class MotionProfileGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(MotionProfileGroup)
  int32_t baseTrajectoryPeriodMs = 0;
  bool trajectoryInterpolationEnable = false;  // stored inverted: the word is 0 when enabled
};

class ClosedLoopGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(ClosedLoopGroup)
  double closedLoopRamp = 0.0;
  int32_t pid0PrimaryFeedbackSensor = 0;
  double pid0PrimarySensorCoefficient = 0.0;
  int32_t pid1AuxFeedbackSensor = 0;
  double pid1AuxSensorCoefficient = 0.0;
  bool pid1Polarity = false;
};

// One of the four gain slots; the block operations take the slot's index, and an index outside
// 0..3 reads and writes nothing.
class SlotGroup {
 public:
  virtual ~SlotGroup() = default;
  virtual int32_t FromJson(const nlohmann::json& values);
  virtual int32_t ToJson(nlohmann::json& values);
  virtual int32_t FromConfigBytes(const ConfigByteArray& block, int32_t slotIndex);
  virtual int32_t ToConfigBytes(ConfigByteArray& block, int32_t slotIndex);
  double kP = 0.0;
  double kI = 0.0;
  double kD = 0.0;
  double kF = 0.0;
  double iZone = 0.0;
  double allowableError = 0.0;
  double maxIntegralAccum = 0.0;
  double peakOutput = 0.0;  // 0..1
  uint32_t loopPeriodMs = 0;
};

class RemoteSensorGroup {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(RemoteSensorGroup)
  int32_t filter0DeviceId = 0;
  int32_t filter1DeviceId = 0;
  int32_t filter0Source = 0;
  int32_t filter1Source = 0;
  // The three "Neutral If Missing" switches are stored inverted: the word is 0 when set.
  bool neutralIfMissingRemoteSensorDurClosedLoop = false;
  bool neutralIfMissingRemoteLimitSwitch = false;
  bool neutralIfMissingRemoteSoftLimit = false;
  int32_t sumTerm0 = 0;
  int32_t sumTerm1 = 0;
  int32_t diffTerm0 = 0;
  int32_t diffTerm1 = 0;
};

// Controllers without a quadrature index input build this group `withoutQuadIndex`: its document
// then neither shows nor reads "Clear Pos On Quad Index", and the word is always written 0.
class HomeSensorGroup {
 public:
  explicit HomeSensorGroup(bool withoutQuadIndex = false) : withoutQuadIndex(withoutQuadIndex) {}
  KYVO_PARAM_SUBGROUP_OPERATIONS(HomeSensorGroup)
  bool withoutQuadIndex;
  bool clearPosOnForwardLimit = false;
  bool clearPosOnReverseLimit = false;
  bool clearPosOnQuadIndex = false;
};

class AdvancedSensorMeas {
 public:
  KYVO_PARAM_SUBGROUP_OPERATIONS(AdvancedSensorMeas)
  int32_t velocityPeriod = 0;
  int32_t velocityWindow = 0;
  int32_t voltageMeasFilter = 0;
  bool feedbackNotContinuous = false;
  int32_t pulseWidthEdgesPerRotation = 0;
  int32_t pulseWidthFilterWindow = 0;
};

#undef KYVO_PARAM_SUBGROUP_OPERATIONS

// The sub-groups both motor-controller trees hold under the same member names. Finds the member
// for a group's "Type" (a slot by its ordinal 0..3) and returns fn(member); nothing when the tree
// has no such member. `CurrentLimitGroup` is not among them: only one of the trees holds it.
template <typename Tree, typename Fn>
std::optional<int32_t> VisitSharedParamGroup(Tree& tree, std::string_view type, int ordinal, Fn&& fn) {
  if (type == "MotorOutputGroup") return fn(tree.motorOutput);
  if (type == "VoltageCompGroup") return fn(tree.voltageComp);
  if (type == "HardLimitSwitchGroup") return fn(tree.hardLimitSwitches);
  if (type == "SoftLimitSwitchGroup") return fn(tree.softLimitSwitches);
  if (type == "KinetraGroup") return fn(tree.kinetra);
  if (type == "MotionProfileGroup") return fn(tree.motionProfile);
  if (type == "ClosedLoopGroup") return fn(tree.closedLoop);
  if (type == "SlotGroup" && ordinal >= 0 && ordinal < kSlotGroupCount) return fn(tree.slots[ordinal]);
  if (type == "RemoteSensorGroup") return fn(tree.remoteSensor);
  if (type == "HomeSensorGroup") return fn(tree.homeSensor);
  if (type == "AdvancedSensorMeas") return fn(tree.advancedSensorMeas);
  return std::nullopt;
}

// Decodes or encodes the shared sub-groups of a tree, the slots with their indices 0..3. They
// touch disjoint words and never fail, so their order does not matter.
template <typename Tree>
void SharedParamGroupsFromConfigBytes(Tree& tree, const ConfigByteArray& block) {
  tree.motorOutput.FromConfigBytes(block);
  tree.voltageComp.FromConfigBytes(block);
  tree.hardLimitSwitches.FromConfigBytes(block);
  tree.softLimitSwitches.FromConfigBytes(block);
  tree.kinetra.FromConfigBytes(block);
  tree.motionProfile.FromConfigBytes(block);
  tree.closedLoop.FromConfigBytes(block);
  for (int32_t slot = 0; slot < kSlotGroupCount; ++slot) tree.slots[slot].FromConfigBytes(block, slot);
  tree.remoteSensor.FromConfigBytes(block);
  tree.homeSensor.FromConfigBytes(block);
  tree.advancedSensorMeas.FromConfigBytes(block);
}

template <typename Tree>
void SharedParamGroupsToConfigBytes(Tree& tree, ConfigByteArray& block) {
  tree.motorOutput.ToConfigBytes(block);
  tree.voltageComp.ToConfigBytes(block);
  tree.hardLimitSwitches.ToConfigBytes(block);
  tree.softLimitSwitches.ToConfigBytes(block);
  tree.kinetra.ToConfigBytes(block);
  tree.motionProfile.ToConfigBytes(block);
  tree.closedLoop.ToConfigBytes(block);
  for (int32_t slot = 0; slot < kSlotGroupCount; ++slot) tree.slots[slot].ToConfigBytes(block, slot);
  tree.remoteSensor.ToConfigBytes(block);
  tree.homeSensor.ToConfigBytes(block);
  tree.advancedSensorMeas.ToConfigBytes(block);
}

// A tree's FromJson and ToJson over its members: `visit` (tree, type, ordinal, fn) returns
// fn(member) for a group's member, or nothing for a group the tree does not hold.
template <typename Tree, typename Visit>
int32_t ParamTreeFromJson(Tree& tree, const nlohmann::json& document, Visit visit) {
  return TreeFromJson(document, [&tree, visit](std::string_view type, int ordinal) -> ValuesReader {
    if (!visit(tree, type, ordinal, [](auto&) { return 0; })) return {};
    return [&tree, visit, type = std::string(type), ordinal](const nlohmann::json& values) {
      return *visit(tree, type, ordinal, [&](auto& group) { return group.FromJson(values); });
    };
  });
}

template <typename Tree, typename Visit>
int32_t ParamTreeToJson(Tree& tree, const std::string& modelName, nlohmann::json& out, Visit visit) {
  return TreeToJson(modelName, out, [&tree, visit](std::string_view type, int ordinal, nlohmann::json& values) {
    return visit(tree, type, ordinal, [&](auto& group) { return group.ToJson(values); });
  });
}

}  // namespace kyvo::vireon::diagnostics::config2
