#pragma once
// The configuration schema of the current-generation device models: every configuration value
// that the diagnostics server shows and edits, grouped, named, documented and typed, with units,
// range, default and, for enumerated values, the named values. It is the dictionary through which
// a device's configuration block of {signal number, raw value} records becomes a JSON document
// for the desktop configuration tool and back (config_schema_json.h has the JSON form).
//
// The tables are constant data (config_schema_*_table.def); every lookup builds a fresh copy
// that the caller owns and may change. No state, no lock: any thread may call at any time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

struct ConfigByteArray;

// One named value of an enumerated entry. The name is the value's name in the signal value
// enumeration of the entry's Type.
struct ConfigSchemaEnumValue {
  std::string Name;
  uint16_t Value = 0;
  std::string Comment;

  bool operator==(const ConfigSchemaEnumValue&) const = default;
};

// One configuration value. Numbers are in the entry's units; enumerated and boolean values hold
// their number (0 or 1 for booleans). Type is "double", "int", "bool" or the name of a value
// enumeration, in which case EnumValues lists its named values.
struct ConfigSchemaEntry {
  std::string Name;
  std::string Summary;
  std::string Description;
  int16_t Ordinal = 0;
  double MinValue = 0.0;
  double MaxValue = 0.0;
  double DefaultValue = 0.0;
  std::string Units;
  std::string Type;
  uint16_t SignalId = 0;     // the number under which the value travels in configuration records
  std::string SignalName;    // the value's key text ("Config_Inverted", "Slot0_kP")
  double Value = 0.0;        // the current value; a fresh copy holds DefaultValue
  std::vector<ConfigSchemaEnumValue> EnumValues;

  bool operator==(const ConfigSchemaEntry&) const = default;
};

struct ConfigSchemaGroup {
  std::string Name;
  std::string Summary;
  std::string Description;
  int16_t Ordinal = 0;
  std::vector<ConfigSchemaEntry> Configs;

  bool operator==(const ConfigSchemaGroup&) const = default;
};

// The groups of one device model in display order. The order of groups, of entries within a
// group and of the named values of an entry is part of the table; nothing sorts by Ordinal.
//
// The static members translate between a device's configuration block of records and the
// JSON form, for the diagnostics server's configuration actions (config_schema_values.cpp).
// They keep no state; any thread may call them at any time.
struct ConfigSchema : std::vector<ConfigSchemaGroup> {
  using std::vector<ConfigSchemaGroup>::vector;

  // The model's schema in JSON form, keeping only the entries whose signal number the block
  // carries (and the groups left with an entry), each Value decoded from its record.
  // -1002 for a block below 4 bytes and -10041 for a model without schema, the output
  // untouched; -10028 for a format version other than 19, with the output written all the same.
  static StatusCode ValuesToJson(std::string modelName, const ConfigByteArray& block, nlohmann::json& output);

  // The block of one record per entry of the uploaded document's "Device" array, in document
  // order, each encoded by its Type. -700 for a document that does not read as the schema
  // JSON, -1002 for a document without entries, with more entries than a block holds (682), or
  // with an entry whose Type is not the one the model's schema gives its number (a number the
  // schema does not know is encoded by the uploaded Type); the block is written only on 0.
  static StatusCode JsonToValues(std::string modelName, const nlohmann::json& document, ConfigByteArray& block);

  // True when every entry of the upload ("Device") has its signal number in the read-back and
  // every read-back entry of that number holds the same value: the same raw word for
  // integer, boolean and enumerated entries, single-precision values at most one unit in the
  // last place apart for "double" entries, NaN equal only to NaN. Any failure reads false.
  static bool JsonValuesMatch(const nlohmann::json& uploaded, const nlohmann::json& readBack);

  // The raw 32-bit word and the double Value of an entry, by its Type: "double" is a
  // single-precision pattern, "int" a signed word, "bool" non-zero, any other type (the
  // enumerations) an unsigned word that encodes like "int". Encoding saturates; NaN gives 0.
  static double DecodeRawValue(uint32_t raw, std::string_view type) noexcept;
  static uint32_t EncodeRawValue(double value, std::string_view type) noexcept;
};

// True when `modelName` equals `key`, or when `key` followed by one blank occurs anywhere in
// `modelName`: "ferrik qe 3" matches "ferrik qe" but not "ferrik q". Byte-exact and
// case-sensitive; the empty model name never matches.
bool ModelNameMatches(std::string_view modelName, std::string_view key) noexcept;

// A fresh copy of the schema of the first model whose key matches the lower-cased model text
// ("ferrik q", "rotalis", "ostrel 2", "ferrik qe", "farsel", "pindra", "glowen", tried in this
// order), every Value set to its DefaultValue; empty when no key matches.
std::optional<ConfigSchema> GetConfigSchema(std::string_view modelName);

}  // namespace kyvo::vireon::diagnostics
