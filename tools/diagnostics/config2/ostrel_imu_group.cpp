/*
 * Moves the invert setting between a configuration block, the fields of a group object and a JSON
 * document. A conversion is one From call that fills the fields, then one To call on the same
 * object that writes them out. TreeFromJson and TreeToJson are given callbacks that pick the group
 * by its type text.
 */
#include "diagnostics/config2/ostrel_imu_group.h"

#include <cstring>

#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

constexpr size_t kInvertWord = 0x07C;
constexpr const char* kInvert = "Invert";
constexpr const char* kGeneralType = "ConfigGroup";

// The type text has to stay kGeneralType: ToJson's callback compares against it and fills no
// values for another type.
json GeneralDocument() {
  return json{{"Configs", json::array({json{{"Name", "General"},
                                            {"Type", kGeneralType},
                                            {"Description", "General configs of the IMU"},
                                            {"Ordinal", 0},
                                            {"Sort", 0},
                                            {"Values", json::object()}}})}};
}

}  // namespace

int32_t OstrelGeneralGroup::FromConfigBytes(const ConfigByteArray& block) {
  // The cast keeps the bit pattern, so 0xFFFFFFFF reads as -1 and ToConfigBytes writes it back as
  // 0xFFFFFFFF.
  invert = static_cast<int32_t>(ReadBlockWord(block, kInvertWord));
  return StatusCode::OK;
}

int32_t OstrelGeneralGroup::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockWord(block, kInvertWord, static_cast<uint32_t>(invert));
  return StatusCode::OK;
}

int32_t OstrelGeneralGroup::FromJson(const json& values) {
  try {
    // at() throws for a missing key before the assignment, so a failed read leaves invert as it
    // was.
    invert = JsonToInt32(values.at(kInvert));
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

int32_t OstrelGeneralGroup::ToJson(json& values) const {
  try {
    values[kInvert] = invert;
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

int32_t OstrelIMUGroup::FromJson(const json& document) {
  return TreeFromJson(document, [this](std::string_view type, int) -> ValuesReader {
    if (type != kGeneralType) return {};
    return [this](const json& values) { return general.FromJson(values); };
  });
}

int32_t OstrelIMUGroup::ToJson(const std::string&, json& out) {
  return TreeToJson(GeneralDocument(), out, [this](std::string_view type, int, json& values) -> std::optional<int32_t> {
    if (type != kGeneralType) return std::nullopt;
    return general.ToJson(values);
  });
}

int32_t OstrelIMUGroup::FromConfigBytes(const ConfigByteArray& block) { return general.FromConfigBytes(block); }

int32_t OstrelIMUGroup::ToConfigBytes(ConfigByteArray& block) {
  block.length = kOstrelIMUBlockSize;
  // Clearing has to come before the tag and the setting are written, or it would wipe them.
  std::memset(block.bytes, 0, kOstrelIMUBlockSize);
  WriteBlockWord(block, 0, kOstrelIMUBlockTag);
  return general.ToConfigBytes(block);
}

}  // namespace kyvo::vireon::diagnostics::config2
