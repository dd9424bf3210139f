#pragma once
// The configuration tree of the two legacy motor controllers ("ferrik b", "gandel b"): their
// 356-byte parameter block as the configuration document and back. Both use the same block and
// tree; only their default documents differ (the "gandel b" one shows no current limit). The
// legacy self-test report also builds one to decode a controller's block.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/motor_controller_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

class MotorControllerGroup final : public IConfigGroup {
 public:
  int32_t FromJson(const nlohmann::json& document) override;
  int32_t ToJson(const std::string& modelName, nlohmann::json& out) override;
  int32_t FromConfigBytes(const ConfigByteArray& block) override;
  // Sets the length to 356, clears the block and tags word 0 with 2 before the groups write.
  int32_t ToConfigBytes(ConfigByteArray& block) override;

  MotorOutputGroup motorOutput;
  CurrentLimitGroup currentLimit;
  VoltageCompGroup voltageComp;
  HardLimitSwitchGroup hardLimitSwitches;
  SoftLimitSwitchGroup softLimitSwitches;
  KinetraGroup kinetra;
  MotionProfileGroup motionProfile;
  ClosedLoopGroup closedLoop;
  SlotGroup slots[kSlotGroupCount];
  RemoteSensorGroup remoteSensor;
  HomeSensorGroup homeSensor{false};
  AdvancedSensorMeas advancedSensorMeas;
};

}  // namespace kyvo::vireon::diagnostics::config2
