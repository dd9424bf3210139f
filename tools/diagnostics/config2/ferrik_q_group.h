#pragma once
// The legacy configuration tree of the integrated motor controller ("ferrik q", and so
// "ferrik qe"): a 412-byte block whose first 356 bytes are laid out as the legacy motor
// controllers' parameter block, except that the three current-limit words hold the supply
// current limit, followed by words of its own (ferrik_q_param_block_table.def).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/motor_controller_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

inline constexpr uint32_t kFerrikQParamBlockSize = 412;
inline constexpr uint32_t kFerrikQParamBlockTag = 2;

// A current limit that applies once the current stays above the trigger threshold for the
// trigger time (seconds; the block keeps thousandths).
struct CurrentLimitTriggerSettings {
  bool enable = false;
  double currentLimit = 0.0;
  double triggerThresholdCurrent = 0.0;
  double triggerThresholdTime = 0.0;
};

class SupplyCurrentLimitGroup : public CurrentLimitTriggerSettings {
 public:
  virtual ~SupplyCurrentLimitGroup() = default;
  virtual int32_t FromJson(const nlohmann::json& values);
  virtual int32_t ToJson(nlohmann::json& values);
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
};

class StatorCurrentLimitGroup : public CurrentLimitTriggerSettings {
 public:
  virtual ~StatorCurrentLimitGroup() = default;
  virtual int32_t FromJson(const nlohmann::json& values);
  virtual int32_t ToJson(nlohmann::json& values);
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
};

// Two values the firmware stores and never uses.
class CustomParams {
 public:
  virtual ~CustomParams() = default;
  virtual int32_t FromJson(const nlohmann::json& values);
  virtual int32_t ToJson(nlohmann::json& values);
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t customParam0 = 0;
  int32_t customParam1 = 0;
};

// How the integrated sensor is processed. The block keeps the range before the strategy.
class FerrikQ_IntegratedSensor_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values);
  int32_t sensorInitializationStrategy = 0;
  int32_t absoluteSensorRange = 0;
  double sensorOffset = 0.0;  // degrees, kept as a whole number
};

class FerrikQGroup final : public IConfigGroup {
 public:
  int32_t FromJson(const nlohmann::json& document) override;
  int32_t ToJson(const std::string& modelName, nlohmann::json& out) override;
  int32_t FromConfigBytes(const ConfigByteArray& block) override;
  // Sets the length to 412, clears the block and tags word 0 with 2; the words no group owns and
  // the quadrature-index word stay 0.
  int32_t ToConfigBytes(ConfigByteArray& block) override;

  MotorOutputGroup motorOutput;
  SupplyCurrentLimitGroup supplyCurrentLimit;
  StatorCurrentLimitGroup statorCurrentLimit;
  VoltageCompGroup voltageComp;
  HardLimitSwitchGroup hardLimitSwitches;
  SoftLimitSwitchGroup softLimitSwitches;
  KinetraGroup kinetra;
  MotionProfileGroup motionProfile;
  ClosedLoopGroup closedLoop;
  SlotGroup slots[kSlotGroupCount];
  RemoteSensorGroup remoteSensor;
  HomeSensorGroup homeSensor{true};  // this controller has no quadrature index input
  AdvancedSensorMeas advancedSensorMeas;
  CustomParams customParams;
  FerrikQ_IntegratedSensor_Group integratedSensor;
};

}  // namespace kyvo::vireon::diagnostics::config2
