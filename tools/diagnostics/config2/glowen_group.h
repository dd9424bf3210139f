#pragma once
// The legacy configuration tree of the LED controller: a 36-byte block of nine little-endian
// words (word 0 is the block tag 1; Custom Params in words 1 and 2; LED Control in words 3 to 8).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"

namespace kyvo::vireon::diagnostics::config2 {

inline constexpr uint32_t kGlowenBlockSize = 36;

// "LED Control": strip type, maximum brightness (unsigned fixed point, 8 fraction bits), the
// loss-of-signal and status-LED switches, the battery-output behaviour and the 5 V output.
class Glowen_LED_Control_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  int32_t ledStripType = 0;
  double maximumBrightness = 0.0;
  bool disableLedsWhenLos = false;
  bool disableStatusLedWhenActive = false;
  int32_t vbatOutputBehavior = 0;
  bool v5Enabled = false;
};

// "Custom Params": two values the firmware stores and never uses.
class Glowen_CustomParams_Group {
 public:
  virtual int32_t FromConfigBytes(const ConfigByteArray& block);
  virtual int32_t ToConfigBytes(ConfigByteArray& block);
  int32_t FromJson(const nlohmann::json& values);
  int32_t ToJson(nlohmann::json& values) const;

  int32_t customParam0 = 0;
  int32_t customParam1 = 0;
};

class GlowenGroup final : public IConfigGroup {
 public:
  int32_t FromJson(const nlohmann::json& document) override;
  int32_t ToJson(const std::string& modelName, nlohmann::json& out) override;
  int32_t FromConfigBytes(const ConfigByteArray& block) override;
  // Sets the length to 36, clears words 1 to 8 and tags word 0 with 1; bytes from 36 on keep
  // what they held.
  int32_t ToConfigBytes(ConfigByteArray& block) override;

  Glowen_LED_Control_Group ledControl;
  Glowen_CustomParams_Group customParams;
};

}  // namespace kyvo::vireon::diagnostics::config2
