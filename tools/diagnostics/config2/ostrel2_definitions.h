#pragma once
// The configuration of an Ostrel2 IMU on its previous firmware generation: a record block
// (format version 19, then {signal number, raw value} records) described by one constant
// definitions document that names, groups and encodes each value. The translations work from
// any definitions document of that shape ({"Configs": [{"Name", "Type", "Description",
// "Ordinal", "Sort", "Definitions": [{"Name", "Description", "Format", "Number"}]}]}), where
// the JSON type of "Format" fixes the encoding: boolean, floating, signed or unsigned integer,
// string (four bytes), anything else zero.
//
// The document is built when the library loads and only read after; the translations keep no
// state, so any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// The Ostrel2 definitions: four groups, eleven values with signal numbers 800 to 832.
const nlohmann::json& GetOstrel2ConfigDefinitions() noexcept;

namespace config2 {

// The definitions for a lower-cased model text that contains "ostrel 2", when the device runs
// the previous firmware generation (flag false); otherwise null.
const nlohmann::json* LookupConfigDefinitions(const char* modelName, size_t length, bool currentGeneration) noexcept;

// Block to document ({"Configs": one group per definition group, "Values" mapping each
// defined value the block carries to its decoded value, null when none}). -135 when no
// definitions apply (output untouched); else as ConfigBytesToDefinitionsJson.
StatusCode Ostrel2DefinitionsToJson(const std::string& modelName, const ConfigByteArray& block, bool currentGeneration,
                                    nlohmann::json& output);
// Upload to block: one record per defined value the upload gives, ascending by signal number.
// -135 when no definitions apply, -1002 for an upload that does not read, gives no value or
// gives a value the definitions do not have; the block is written only on 0.
StatusCode Ostrel2DefinitionsFromJson(const std::string& modelName, const nlohmann::json& uploaded,
                                      bool currentGeneration, ConfigByteArray& block);

// The output is emptied first; -1002 for fewer than 4 bytes, -10028 for a format version other
// than 19, -1002 for any JSON error on the way.
StatusCode ConfigBytesToDefinitionsJson(const uint8_t* bytes, int32_t length, const nlohmann::json& definitions,
                                        nlohmann::json& output);
// Appends the block to `bytes` only when every uploaded value ("Group/Name") is defined and
// converted; -1002 otherwise (a value the definitions do not have beside defined ones
// included), and when the upload gives no value.
StatusCode DefinitionsJsonToConfigBytes(const nlohmann::json& definitions, const nlohmann::json& uploaded,
                                        std::vector<uint8_t>& bytes);
// Whether every value the upload gives ("Group/Name") is one the definitions have; true for a
// document that does not read as values, which the conversion refuses on its own.
bool NamesOnlyDefinedValues(const nlohmann::json& definitions, const nlohmann::json& uploaded);
// The read-back check of an upload: every value it gives is defined, and the read-back shows,
// under the same "Group/Name", the value it becomes once written in its definition's encoding
// (90 for a real pose is 90.0; an unsigned number above the read's cap is that cap). Any
// malformed part reads as a difference.
bool DefinitionsJsonMatches(const nlohmann::json& definitions, const nlohmann::json& readBack,
                            const nlohmann::json& uploaded);

}  // namespace config2
}  // namespace kyvo::vireon::diagnostics
