// Translation between a current-generation device's configuration block and the schema JSON.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/config2/config_numeric.h"
#include "diagnostics/schema/config_schema.h"
#include "diagnostics/schema/config_schema_json.h"
#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;

// Integer, boolean and enumerated entries; "double" is the only type read as a float.
bool IsDoubleType(std::string_view type) noexcept { return type == "double"; }

// Position of a float on the number line counted in representable steps, so two floats one
// unit in the last place apart (across zero too) differ by one.
int64_t SingleOrdinal(float value) noexcept {
  const auto bits = std::bit_cast<int32_t>(value);
  return bits < 0 ? -static_cast<int64_t>(bits & 0x7FFFFFFF) : static_cast<int64_t>(bits);
}

bool SameSingle(double uploaded, double readBack) noexcept {
  const float a = ToSingle(uploaded);
  const float b = ToSingle(readBack);
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::llabs(SingleOrdinal(a) - SingleOrdinal(b)) <= 1;
}

bool SameValue(const ConfigSchemaEntry& uploaded, const ConfigSchemaEntry& readBack) noexcept {
  if (IsDoubleType(uploaded.Type)) return SameSingle(uploaded.Value, readBack.Value);
  const bool nanUploaded = std::isnan(uploaded.Value);
  if (nanUploaded || std::isnan(readBack.Value)) return nanUploaded && std::isnan(readBack.Value);
  // What was written against what the device holds, both as the word the upload's Type
  // gives: an "int" uploaded as 2.7 was written as 2 and reads back as 2.0.
  return ConfigSchema::EncodeRawValue(uploaded.Value, uploaded.Type) ==
         ConfigSchema::EncodeRawValue(readBack.Value, uploaded.Type);
}

}  // namespace

double ConfigSchema::DecodeRawValue(uint32_t raw, std::string_view type) noexcept {
  if (type == "double") return SingleFromBits(raw);
  if (type == "int") return static_cast<int32_t>(raw);
  if (type == "bool") return raw != 0 ? 1.0 : 0.0;
  return raw;
}

uint32_t ConfigSchema::EncodeRawValue(double value, std::string_view type) noexcept {
  if (type == "double") return SingleBits(value);
  if (type == "bool") return TruncToUint32(value);
  return static_cast<uint32_t>(TruncToInt32(value));
}

StatusCode ConfigSchema::ValuesToJson(std::string modelName, const ConfigByteArray& block, json& output) {
  const uint32_t length = block.ValidLength();
  if (length < kConfigBlockHeaderSize) return StatusCode::InvalidParamValue;
  const StatusCode status =
      block.bytes[0] == kConfigBlockVersion ? StatusCode::OK : StatusCode::FirmwareVersNotCompatible;
  const std::map<uint16_t, uint32_t> records = ReadConfigBlockRecords(block.bytes, length);

  string_util::makeLower(modelName);
  std::optional<ConfigSchema> schema = GetConfigSchema(modelName);
  if (!schema) return StatusCode::InvalidDeviceModel;

  for (ConfigSchemaGroup& group : *schema) {
    std::erase_if(group.Configs,
                  [&records](const ConfigSchemaEntry& entry) { return !records.contains(entry.SignalId); });
    for (ConfigSchemaEntry& entry : group.Configs) entry.Value = DecodeRawValue(records.at(entry.SignalId), entry.Type);
  }
  std::erase_if(*schema, [](const ConfigSchemaGroup& group) { return group.Configs.empty(); });
  output = *schema;
  return status;
}

StatusCode ConfigSchema::JsonToValues(std::string modelName, const json& document, ConfigByteArray& block) {
  // The type each number of the model travels as: an entry uploaded under another type would
  // be written as that type's bits (a current limit of 60 sent as "int" is held as 8.4e-44 A,
  // which passes its range check), so such an upload is refused before anything is written.
  // A number the model's schema does not know keeps the uploaded type.
  string_util::makeLower(modelName);
  std::map<uint16_t, std::string> schemaTypes;
  if (const std::optional<ConfigSchema> schema = GetConfigSchema(modelName)) {
    for (const ConfigSchemaGroup& group : *schema) {
      for (const ConfigSchemaEntry& entry : group.Configs) schemaTypes.emplace(entry.SignalId, entry.Type);
    }
  }
  std::vector<_ConfigAllElement> records;
  try {
    const auto groups = document.at("Device").get<std::vector<ConfigSchemaGroup>>();
    for (const ConfigSchemaGroup& group : groups) {
      for (const ConfigSchemaEntry& entry : group.Configs) {
        const auto known = schemaTypes.find(entry.SignalId);
        if (known != schemaTypes.end() && known->second != entry.Type) return StatusCode::InvalidParamValue;
        records.push_back({entry.SignalId, static_cast<int32_t>(EncodeRawValue(entry.Value, entry.Type))});
      }
    }
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
  // More records than a block holds would lose settings without a word; refuse the upload.
  if (records.empty() || records.size() > kMaxConfigBlockRecords) return StatusCode::InvalidParamValue;

  std::vector<uint8_t> bytes;
  AppendConfigBlock(records, bytes);
  std::memcpy(block.bytes, bytes.data(), bytes.size());
  block.length = static_cast<uint32_t>(bytes.size());
  return StatusCode::OK;
}

bool ConfigSchema::JsonValuesMatch(const json& uploaded, const json& readBack) {
  std::vector<ConfigSchemaGroup> sent;
  std::vector<ConfigSchemaGroup> held;
  try {
    sent = uploaded.at("Device").get<std::vector<ConfigSchemaGroup>>();
    held = readBack.get<std::vector<ConfigSchemaGroup>>();
  } catch (const json::exception&) {
    return false;
  }
  for (const ConfigSchemaGroup& sentGroup : sent) {
    for (const ConfigSchemaEntry& a : sentGroup.Configs) {
      bool found = false;
      for (const ConfigSchemaGroup& heldGroup : held) {
        for (const ConfigSchemaEntry& b : heldGroup.Configs) {
          if (b.SignalId != a.SignalId) continue;
          if (!SameValue(a, b)) return false;
          found = true;
        }
      }
      if (!found) return false;
    }
  }
  return true;
}

}  // namespace kyvo::vireon::diagnostics
