#pragma once
// The JSON form of the configuration schema, as the diagnostics server sends it to the desktop
// configuration tool and reads it back from an upload: an array of group objects
// {"Configs", "Description", "Name", "Ordinal", "Summary"}, each entry an object of thirteen
// members named like the record's fields, each named value {"Comment", "Name", "Value"}.
//
// Writing: texts as they are, Ordinal as a signed integer, SignalId and a named value's Value as
// unsigned integers, and MinValue, MaxValue, DefaultValue and Value always as floating-point
// numbers (a true boolean writes 1.0). "EnumValues" is always present, [] when empty.
//
// Reading (through the library's typed conversion, `json.get<ConfigSchema>()` and the like):
// every listed member is required and fetched with `at`; members not listed are ignored. A list
// must be an array; a failure part-way leaves the target list as it was. The readers raise only
// the JSON library's exceptions: type_error for a wrong kind, out_of_range for a missing member,
// and out_of_range (406) for a 16-bit member (Ordinal, SignalId, a named value's Value) whose
// number lies outside its type, which is refused instead of wrapped onto another number.
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/schema/config_schema.h"

namespace kyvo::vireon::diagnostics {

void to_json(nlohmann::json& j, const ConfigSchemaEnumValue& value);
void to_json(nlohmann::json& j, const ConfigSchemaEntry& entry);
void to_json(nlohmann::json& j, const ConfigSchemaGroup& group);
void to_json(nlohmann::json& j, const ConfigSchema& schema);

void from_json(const nlohmann::json& j, ConfigSchemaEnumValue& value);
void from_json(const nlohmann::json& j, ConfigSchemaEntry& entry);
void from_json(const nlohmann::json& j, ConfigSchemaGroup& group);
void from_json(const nlohmann::json& j, std::vector<ConfigSchemaEnumValue>& values);
void from_json(const nlohmann::json& j, std::vector<ConfigSchemaEntry>& entries);
void from_json(const nlohmann::json& j, std::vector<ConfigSchemaGroup>& groups);
void from_json(const nlohmann::json& j, ConfigSchema& schema);

}  // namespace kyvo::vireon::diagnostics
