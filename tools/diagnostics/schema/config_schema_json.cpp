#include "diagnostics/schema/config_schema_json.h"

#include <limits>
#include <string>

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;

// A 16-bit member as the library's `get` converts it, but refused when the number lies outside
// the type: an uploaded "SignalId": 67437 would otherwise wrap to 1901 and address another
// setting. A fraction truncates toward zero as `get` does, so only its integer part is checked.
template <typename T>
T GetSixteenBit(const json& object, const char* key) {
  const json& member = object.at(key);
  constexpr auto kMin = std::numeric_limits<T>::min();
  constexpr auto kMax = std::numeric_limits<T>::max();
  bool inRange = true;
  switch (member.type()) {
    case json::value_t::number_integer: {
      const int64_t v = member.get<int64_t>();
      inRange = v >= kMin && v <= kMax;
      break;
    }
    case json::value_t::number_unsigned:
      inRange = member.get<uint64_t>() <= static_cast<uint64_t>(kMax);
      break;
    case json::value_t::number_float: {
      const double v = member.get<double>();  // NaN fails both comparisons
      inRange = v > static_cast<double>(kMin) - 1.0 && v < static_cast<double>(kMax) + 1.0;
      break;
    }
    default:
      break;  // booleans convert; every other kind gets the library's type error from `get`
  }
  if (!inRange) {
    throw json::out_of_range::create(
        406, std::string("number overflow: \"") + key + "\" " + member.dump() + " does not fit " +
                 (kMin < 0 ? "a signed" : "an unsigned") + " 16-bit number",
        &member);
  }
  return member.get<T>();
}

// Reads a whole array into a new list and only then replaces the target, so a failure part-way
// leaves the target as it was.
template <typename Record>
void ReadList(const json& j, std::vector<Record>& target) {
  if (!j.is_array()) {
    throw json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(), &j);
  }
  std::vector<Record> list;
  list.reserve(j.size());
  for (const json& element : j) {
    Record record;
    from_json(element, record);
    list.push_back(std::move(record));
  }
  target = std::move(list);
}

// Groups and entries open with the same four members.
template <typename Record>
void WriteHeading(json& j, const Record& record) {
  j = json::object();
  j["Name"] = record.Name;
  j["Summary"] = record.Summary;
  j["Description"] = record.Description;
  j["Ordinal"] = record.Ordinal;
}

template <typename Record>
void ReadHeading(const json& j, Record& record) {
  record.Name = j.at("Name").get<std::string>();
  record.Summary = j.at("Summary").get<std::string>();
  record.Description = j.at("Description").get<std::string>();
  record.Ordinal = GetSixteenBit<int16_t>(j, "Ordinal");
}

// A list is written as an array in list order, [] when empty.
template <typename Record>
json ArrayOf(const std::vector<Record>& records) {
  json array = json::array();
  for (const Record& record : records) array.push_back(record);
  return array;
}

}  // namespace

void to_json(json& j, const ConfigSchemaEnumValue& value) {
  j = json{{"Name", value.Name}, {"Value", value.Value}, {"Comment", value.Comment}};
}

void to_json(json& j, const ConfigSchemaEntry& entry) {
  WriteHeading(j, entry);
  j["MinValue"] = entry.MinValue;
  j["MaxValue"] = entry.MaxValue;
  j["DefaultValue"] = entry.DefaultValue;
  j["Units"] = entry.Units;
  j["Type"] = entry.Type;
  j["SignalId"] = entry.SignalId;
  j["SignalName"] = entry.SignalName;
  j["Value"] = entry.Value;
  j["EnumValues"] = ArrayOf(entry.EnumValues);
}

void to_json(json& j, const ConfigSchemaGroup& group) {
  WriteHeading(j, group);
  j["Configs"] = ArrayOf(group.Configs);
}

void to_json(json& j, const ConfigSchema& schema) { j = ArrayOf<ConfigSchemaGroup>(schema); }

void from_json(const json& j, ConfigSchemaEnumValue& value) {
  value.Name = j.at("Name").get<std::string>();
  value.Value = GetSixteenBit<uint16_t>(j, "Value");
  value.Comment = j.at("Comment").get<std::string>();
}

void from_json(const json& j, ConfigSchemaEntry& entry) {
  ReadHeading(j, entry);
  entry.MinValue = j.at("MinValue").get<double>();
  entry.MaxValue = j.at("MaxValue").get<double>();
  entry.DefaultValue = j.at("DefaultValue").get<double>();
  entry.Units = j.at("Units").get<std::string>();
  entry.Type = j.at("Type").get<std::string>();
  entry.SignalId = GetSixteenBit<uint16_t>(j, "SignalId");
  entry.SignalName = j.at("SignalName").get<std::string>();
  entry.Value = j.at("Value").get<double>();
  ReadList(j.at("EnumValues"), entry.EnumValues);
}

void from_json(const json& j, ConfigSchemaGroup& group) {
  ReadHeading(j, group);
  ReadList(j.at("Configs"), group.Configs);
}

void from_json(const json& j, std::vector<ConfigSchemaEnumValue>& values) { ReadList(j, values); }
void from_json(const json& j, std::vector<ConfigSchemaEntry>& entries) { ReadList(j, entries); }
void from_json(const json& j, std::vector<ConfigSchemaGroup>& groups) { ReadList(j, groups); }
void from_json(const json& j, ConfigSchema& schema) { ReadList(j, schema); }

}  // namespace kyvo::vireon::diagnostics
