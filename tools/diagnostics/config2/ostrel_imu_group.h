#pragma once
// The legacy configuration tree of the legacy IMU: of its 128-byte block it handles the invert
// setting alone (word 0x07C); encoding clears everything else and tags word 0 with 1.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

inline constexpr uint32_t kOstrelIMUBlockSize = 128;
inline constexpr uint32_t kOstrelIMUBlockTag = 1;

// The "ConfigGroup" group: "Invert".
class OstrelGeneralGroup {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  int32_t invert = 0;
};

class OstrelIMUGroup final : public IConfigGroup {
 public:
  int32_t FromJson(const nlohmann::json& document) override;
  // The legacy IMU has no default document of its own; its groups start from a document holding
  // the one "ConfigGroup" group, so what a read shows is what an upload can set and the write
  // action's read-back holds the uploaded group.
  int32_t ToJson(const std::string& modelName, nlohmann::json& out) override;
  int32_t FromConfigBytes(const ConfigByteArray& block) override;
  // Sets the length to 128, clears the block, tags word 0 with 1 and writes the invert setting.
  int32_t ToConfigBytes(ConfigByteArray& block) override;

  OstrelGeneralGroup general;
};

}  // namespace kyvo::vireon::diagnostics::config2
