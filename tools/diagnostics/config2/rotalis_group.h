#pragma once
// The legacy configuration tree of the magnetic encoder: a 52-byte block of 13 little-endian
// words. Word 0 is the tag 1; the integrated-sensor settings, the velocity measurement, two
// custom parameters and the unit coefficient and text follow. Encoding writes words 0 to 12 and
// leaves the bytes after them as they were.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

inline constexpr uint32_t kRotalisBlockSize = 52;
inline constexpr uint32_t kRotalisBlockTag = 1;

// "IntegratedSensor". The block keeps the range before the strategy and the magnet offset in
// 1/4096 of a rotation.
class Rotalis_IntegratedSensor_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  int32_t sensorInitializationStrategy = 0;
  int32_t absoluteSensorRange = 0;
  bool sensorDirection = false;
  double magnetOffset = 0.0;  // degrees
};

// "UnitCoeffGroup": the unit the encoder reports in, as a text of at most eight bytes (common
// longer names kept as short keys), its coefficient (unsigned, 27 fraction bits) and time base.
class Rotalis_UnitCoeff_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  std::string unitString;
  double sensorCoefficient = 0.0;
  int32_t sensorTimeBase = 0;
};

// "CustomParams": two values the firmware stores and never uses.
class Rotalis_CustomParams_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  int32_t customParam0 = 0;
  int32_t customParam1 = 0;
};

// "AdvancedSensorMeas": the velocity measurement period and window, the device's own codes.
class Rotalis_AdvancedSensorMeas_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  uint32_t velocityPeriod = 0;
  uint32_t velocityWindow = 0;
};

class RotalisGroup final : public IConfigGroup {
 public:
  int32_t FromJson(const nlohmann::json& document) override;
  int32_t ToJson(const std::string& modelName, nlohmann::json& out) override;
  int32_t FromConfigBytes(const ConfigByteArray& block) override;
  int32_t ToConfigBytes(ConfigByteArray& block) override;

  Rotalis_IntegratedSensor_Group integratedSensor;
  Rotalis_UnitCoeff_Group unitCoeff;
  Rotalis_CustomParams_Group customParams;
  Rotalis_AdvancedSensorMeas_Group advancedSensorMeas;
};

}  // namespace kyvo::vireon::diagnostics::config2
