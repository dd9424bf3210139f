#include "diagnostics/config2/ostrel2_definitions.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/config_numeric.h"

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;

json Definition(const char* name, json format, int number, const char* description) {
  return json{{"Name", name}, {"Description", description}, {"Format", std::move(format)}, {"Number", number}};
}

json DefinitionGroup(const char* name, const char* description, json definitions) {
  return json{{"Name", name},   {"Type", ""},  {"Description", description},
              {"Ordinal", 0},   {"Sort", 0},   {"Definitions", std::move(definitions)}};
}

// The sample in "Format" is never read as a value; only its JSON type is.
json BuildOstrel2Definitions() {
  return json{{"Configs", json::array({
      DefinitionGroup("Feature Enable/Disable", "Enable and disable various Ostrel2 Features",
                      json::array({
                          Definition("Enable Compass", true, 800, "Set to true to Enable magnetometer usage"),
                          Definition("Disable Temperature Compensation", true, 818,
                                     "Set to true to Disable Temperature Compensation"),
                          Definition("Disable No Motion Calibration", true, 820,
                                     "Set to true to Disable No Motion Calibration"),
                      })),
      DefinitionGroup("Mounting Orientation", "Mounting orientation configurations",
                      json::array({
                          Definition("Yaw Pose", 1.0, 824, "Yaw rotation of the Ostrel2"),
                          Definition("Pitch Pose", 1.0, 825, "Pitch rotation of the Ostrel2"),
                          Definition("Roll Pose", 1.0, 826, "Roll rotation of the Ostrel2"),
                      })),
      DefinitionGroup("Gyro Sensitivities", "Scaling the Gyro for enhanced sensitivity",
                      json::array({
                          Definition("Yaw Error About X", 1.0, 828, "How many degrees off when rotating 1 rotation about X"),
                          Definition("Yaw Error About Y", 1.0, 829, "How many degrees off when rotating 1 rotation about Y"),
                          Definition("Yaw Error About Z", 1.0, 830, "How many degrees off when rotating 1 rotation about Z"),
                      })),
      DefinitionGroup("Custom Params", "Custom parameters",
                      json::array({
                          Definition("Custom Param 0", 1, 831, "Custom Param 0"),
                          Definition("Custom Param 1", 1, 832, "Custom Param 1"),
                      })),
  })}};
}

// Built while the library loads and never destroyed: the library's static objects are destroyed
// at exit before its exit step has ended the diagnostics server's clients, which read it.
const json& kOstrel2Definitions = *new json(BuildOstrel2Definitions());

constexpr uint32_t kUnsignedReadCap = 0x7FFFFFFF;

json RawToJson(uint32_t raw, json::value_t kind) {
  switch (kind) {
    case json::value_t::boolean:
      return raw != 0;
    case json::value_t::number_float:
      return SingleFromBits(raw);
    case json::value_t::number_integer:
      return static_cast<int32_t>(raw);
    case json::value_t::number_unsigned:
      return std::min(raw, kUnsignedReadCap);
    case json::value_t::string: {
      std::string text;
      for (int i = 0; i < 4 && static_cast<char>(raw >> (8 * i)) != '\0'; ++i) text.push_back(static_cast<char>(raw >> (8 * i)));
      return text;
    }
    default:
      return 0;
  }
}

// Integers keep their low 32 bits, floating-point numbers truncate with saturation, booleans
// give 0 or 1; anything else is refused by the library's conversion.
template <typename Truncate>
uint32_t IntegerRaw(const json& value, Truncate truncate) {
  if (value.is_number_float()) return static_cast<uint32_t>(truncate(value.get<double>()));
  if (value.is_boolean()) return value.get<bool>() ? 1u : 0u;
  return static_cast<uint32_t>(value.get<uint64_t>());
}

uint32_t JsonToRaw(const json& value, json::value_t kind) {
  switch (kind) {
    case json::value_t::boolean:
      return value.get<bool>() ? 1u : 0u;
    case json::value_t::number_float:
      return SingleBits(config2::JsonNumberToDouble(value));
    case json::value_t::number_integer:
      return IntegerRaw(value, [](double v) { return TruncToInt32(v); });
    case json::value_t::number_unsigned:
      return IntegerRaw(value, [](double v) { return TruncToUint32(v); });
    case json::value_t::string: {
      // A text shorter than four bytes is zero-filled, never left with undefined bytes.
      const std::string text = value.get<std::string>();
      uint32_t raw = 0;
      for (size_t i = 0; i < std::min<size_t>(text.size(), 4); ++i) {
        raw |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
      }
      return raw;
    }
    default:
      return 0;
  }
}

std::string ValueKey(const std::string& group, const std::string& name) { return group + "/" + name; }

// The values a document gives, by "Group/Name"; the first occurrence of a key counts. False for
// "Values" that are neither an object nor empty; throws json::exception for a document that
// does not read otherwise.
bool ValuesOf(const json& document, std::map<std::string, json>& values) {
  for (const json& group : document.at("Configs")) {
    const json& groupValues = group.at("Values");
    if (groupValues.is_null() || (groupValues.is_array() && groupValues.empty())) continue;
    if (!groupValues.is_object()) return false;
    if (groupValues.empty()) continue;
    const std::string groupName = group.at("Name").get<std::string>();
    for (const auto& [name, value] : groupValues.items()) values.emplace(ValueKey(groupName, name), value);
  }
  return true;
}

// Each defined value of the definitions, by "Group/Name", with its definition.
template <typename Visit>
void ForEachDefinition(const json& definitions, Visit visit) {
  for (const json& group : definitions.at("Configs")) {
    const std::string groupName = group.at("Name").get<std::string>();
    for (const json& definition : group.at("Definitions")) {
      visit(ValueKey(groupName, definition.at("Name").get<std::string>()), definition);
    }
  }
}

// The word a raw value shows as once read back and given again (an unsigned number above the
// read's cap shows as the cap, a text stops at its first zero byte).
uint32_t AsRead(uint32_t raw, json::value_t kind) { return JsonToRaw(RawToJson(raw, kind), kind); }

}  // namespace

const json& GetOstrel2ConfigDefinitions() noexcept { return kOstrel2Definitions; }

namespace config2 {

const json* LookupConfigDefinitions(const char* modelName, size_t length, bool currentGeneration) noexcept {
  if (modelName == nullptr || currentGeneration) return nullptr;
  return std::string_view(modelName, length).find("ostrel 2") != std::string_view::npos ? &kOstrel2Definitions
                                                                                       : nullptr;
}

StatusCode Ostrel2DefinitionsToJson(const std::string& modelName, const ConfigByteArray& block, bool currentGeneration,
                                    json& output) {
  const json* definitions = LookupConfigDefinitions(modelName.data(), modelName.size(), currentGeneration);
  if (definitions == nullptr) return StatusCode::InvalidModel;
  return ConfigBytesToDefinitionsJson(block.bytes, static_cast<int32_t>(block.ValidLength()), *definitions, output);
}

StatusCode Ostrel2DefinitionsFromJson(const std::string& modelName, const json& uploaded, bool currentGeneration,
                                      ConfigByteArray& block) {
  const json* definitions = LookupConfigDefinitions(modelName.data(), modelName.size(), currentGeneration);
  if (definitions == nullptr) return StatusCode::InvalidModel;
  std::vector<uint8_t> bytes;
  const StatusCode status = DefinitionsJsonToConfigBytes(*definitions, uploaded, bytes);
  if (status != StatusCode::OK) return status;
  const size_t length = std::min<size_t>(bytes.size(), kConfigByteArrayCapacity);
  std::memcpy(block.bytes, bytes.data(), length);
  block.length = static_cast<uint32_t>(length);
  return StatusCode::OK;
}

StatusCode ConfigBytesToDefinitionsJson(const uint8_t* bytes, int32_t length, const json& definitions, json& output) {
  try {
    output.clear();
    if (bytes == nullptr || length < static_cast<int32_t>(kConfigBlockHeaderSize)) return StatusCode::InvalidParamValue;
    if (bytes[0] != kConfigBlockVersion) return StatusCode::FirmwareVersNotCompatible;
    const std::map<uint16_t, uint32_t> records = ReadConfigBlockRecords(bytes, static_cast<size_t>(length));

    json groups = json::array();
    for (const json& group : definitions.at("Configs")) {
      json values;  // null until a value is stored
      for (const json& definition : group.at("Definitions")) {
        const auto number = definition.at("Number").get<uint32_t>();
        if (number > 0xFFFF) continue;  // no record can carry it
        const auto record = records.find(static_cast<uint16_t>(number));
        if (record == records.end()) continue;
        values[definition.at("Name").get<std::string>()] = RawToJson(record->second, definition.at("Format").type());
      }
      groups.push_back(json{{"Name", group.at("Name")},
                            {"Type", group.at("Type")},
                            {"Description", group.at("Description")},
                            {"Ordinal", group.at("Ordinal")},
                            {"Sort", group.at("Sort")},
                            {"Values", std::move(values)}});
    }
    output["Configs"] = std::move(groups);
    return StatusCode::OK;
  } catch (const json::exception&) {
    output.clear();
    return StatusCode::InvalidParamValue;
  }
}

bool NamesOnlyDefinedValues(const json& definitions, const json& uploaded) {
  try {
    std::map<std::string, json> values;
    if (!ValuesOf(uploaded, values)) return true;  // not a document of values: the conversion refuses it
    ForEachDefinition(definitions, [&](const std::string& key, const json&) { values.erase(key); });
    return values.empty();
  } catch (const json::exception&) {
    return true;  // not a document of values: the conversion refuses it
  }
}

StatusCode DefinitionsJsonToConfigBytes(const json& definitions, const json& uploaded, std::vector<uint8_t>& bytes) {
  std::map<uint16_t, uint32_t> records;
  try {
    std::map<std::string, json> values;
    if (!ValuesOf(uploaded, values)) return StatusCode::InvalidParamValue;
    ForEachDefinition(definitions, [&](const std::string& key, const json& definition) {
      const auto value = values.find(key);
      if (value == values.end()) return;
      const auto number = static_cast<uint16_t>(definition.at("Number").get<uint32_t>());
      const uint32_t raw = JsonToRaw(value->second, definition.at("Format").type());
      records.emplace(number, raw);  // the first definition of a number wins
    });
    // A value the definitions do not have would be passed over while the others are written,
    // and the read-back would then lack it: the upload is refused before anything is written.
    if (!NamesOnlyDefinedValues(definitions, uploaded)) return StatusCode::InvalidParamValue;
  } catch (const json::exception&) {
    return StatusCode::InvalidParamValue;
  }
  if (records.empty()) return StatusCode::InvalidParamValue;
  std::vector<_ConfigAllElement> list;
  for (const auto& [number, raw] : records) list.push_back({number, static_cast<int32_t>(raw)});
  AppendConfigBlock(list, bytes);
  return StatusCode::OK;
}

bool DefinitionsJsonMatches(const json& definitions, const json& readBack, const json& uploaded) {
  try {
    std::map<std::string, json> values;
    std::map<std::string, json> held;
    if (!ValuesOf(uploaded, values) || !ValuesOf(readBack, held)) return false;
    bool same = NamesOnlyDefinedValues(definitions, uploaded);
    ForEachDefinition(definitions, [&](const std::string& key, const json& definition) {
      const auto value = values.find(key);
      if (value == values.end()) return;
      const auto heldValue = held.find(key);
      const json::value_t kind = definition.at("Format").type();
      if (heldValue == held.end() || AsRead(JsonToRaw(value->second, kind), kind) != JsonToRaw(heldValue->second, kind)) {
        same = false;
      }
    });
    return same;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace config2
}  // namespace kyvo::vireon::diagnostics
