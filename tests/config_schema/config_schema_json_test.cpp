/*
 * Checks how schema tables turn into JSON and back. The tests take a built-in table from
 * GetConfigSchema, convert it with the nlohmann conversions for entries, groups and lists, and
 * then either inspect the written form or edit the JSON and read it back. Writing is held to exact
 * text, member order and number kinds. Reading is held to equality after a round trip, to
 * tolerance of extra members, and to a given exception id for bad input. Each test fetches its own
 * table, so no state is shared between them.
 */
#include "diagnostics/schema/config_schema_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using kyvo::vireon::diagnostics::ConfigSchema;
using kyvo::vireon::diagnostics::ConfigSchemaEntry;
using kyvo::vireon::diagnostics::ConfigSchemaEnumValue;
using kyvo::vireon::diagnostics::ConfigSchemaGroup;
using kyvo::vireon::diagnostics::GetConfigSchema;

// The first group of the integrated motor controller's schema, cut to two of its entries,
// after a device reported 0 for both, as the desktop tool receives it.
constexpr const char* kMotorOutputExample = R"json(
[
  {
    "Configs": [
      {
        "DefaultValue": 0.0,
        "Description": "",
        "EnumValues": [
          { "Comment": "Positive motor output results in counter-clockwise motion.", "Name": "CounterClockwise_Positive", "Value": 0 },
          { "Comment": "Positive motor output results in clockwise motion.", "Name": "Clockwise_Positive", "Value": 1 }
        ],
        "MaxValue": 1.7976931348623157e+308,
        "MinValue": -1.7976931348623157e+308,
        "Name": "Inverted",
        "Ordinal": 0,
        "SignalId": 1901,
        "SignalName": "Config_Inverted",
        "Summary": "Invert state of the device as seen from the front of the motor.",
        "Type": "InvertedValue",
        "Units": "",
        "Value": 0.0
      },
      {
        "DefaultValue": 0.0,
        "Description": "",
        "EnumValues": [],
        "MaxValue": 0.25,
        "MinValue": 0.0,
        "Name": "Duty Cycle Neutral Deadband",
        "Ordinal": 0,
        "SignalId": 1905,
        "SignalName": "Config_DutyCycleNeutralDB",
        "Summary": "Configures the output deadband duty cycle during duty cycle and voltage based control modes.",
        "Type": "double",
        "Units": "fractional",
        "Value": 0.0
      }
    ],
    "Description": "Includes motor invert, neutral mode, and other features related to motor output.",
    "Name": "Motor Output",
    "Ordinal": -15,
    "Summary": "Configs that directly affect motor output."
  }
]
)json";

// Builds the struct counterpart of the example text from the built-in table: the first group, cut
// to entries 1901 and 1905, with Value set to 0. If the model had no table, value() would throw
// and the test would fail there.
ConfigSchema MotorOutputCutToTwo() {
  ConfigSchema schema = GetConfigSchema("ferrik q").value();
  schema.resize(1);
  auto& configs = schema[0].Configs;
  // erase_if keeps the remaining entries in their order, so 1901 has to stand before 1905 in the
  // table for the text to match.
  std::erase_if(configs, [](const ConfigSchemaEntry& e) { return e.SignalId != 1901 && e.SignalId != 1905; });
  for (auto& e : configs) e.Value = 0;
  return schema;
}

TEST(ConfigSchemaJson, WritesTheMotorOutputExampleExactly) {
  const json written = MotorOutputCutToTwo();
  // Compared as dumped text: member order, number kinds ("0.0" against "0") and the extreme
  // doubles all have to agree, not just the values.
  EXPECT_EQ(written.dump(), json::parse(kMotorOutputExample).dump());
  // The comparison above sends both sides through the same dump, so these searches pin the literal
  // characters as well. They need the indented form, because dump() without an argument writes no
  // blank after a colon.
  const std::string text = written.dump(2);
  EXPECT_NE(text.find("\"MaxValue\": 1.7976931348623157e+308"), std::string::npos);
  EXPECT_NE(text.find("\"MinValue\": -1.7976931348623157e+308"), std::string::npos);
  EXPECT_NE(text.find("\"Value\": 0.0"), std::string::npos);
  EXPECT_NE(text.find("\"Ordinal\": -15"), std::string::npos);
}

// The order comes from the library: json keeps the members of an object in a std::map sorted by
// key, whatever order the writer adds them in.
TEST(ConfigSchemaJson, MembersComeOutInByteOrderOfTheirNames) {
  // The conversion finishes inside this statement, so group owns its data after the temporary
  // schema is gone.
  const json group = GetConfigSchema("ferrik q").value()[0];
  std::vector<std::string> groupKeys, entryKeys, valueKeys;
  for (const auto& [k, v] : group.items()) groupKeys.push_back(k);
  for (const auto& [k, v] : group["Configs"][0].items()) entryKeys.push_back(k);
  for (const auto& [k, v] : group["Configs"][0]["EnumValues"][0].items()) valueKeys.push_back(k);
  EXPECT_EQ(groupKeys, (std::vector<std::string>{"Configs", "Description", "Name", "Ordinal", "Summary"}));
  // SignalId stands before SignalName because the two share their first six bytes, and then 'I' is
  // 73 and 'N' is 78.
  EXPECT_EQ(entryKeys, (std::vector<std::string>{"DefaultValue", "Description", "EnumValues", "MaxValue",
                                                 "MinValue", "Name", "Ordinal", "SignalId", "SignalName",
                                                 "Summary", "Type", "Units", "Value"}));
  EXPECT_EQ(valueKeys, (std::vector<std::string>{"Comment", "Name", "Value"}));
}

TEST(ConfigSchemaJson, NumbersKeepTheirKindsWhateverTheType) {
  ConfigSchemaEntry entry = GetConfigSchema("ferrik q").value()[1].Configs[1];  // a bool entry
  ASSERT_EQ(entry.Type, "bool");
  // A set bool still has to be written as the floating number 1.0, neither as 1 nor as true, so
  // that a client sees one number kind for Value whatever Type says.
  entry.Value = 1;
  entry.Ordinal = -3;
  const json j = entry;
  EXPECT_TRUE(j["Value"].is_number_float());
  EXPECT_EQ(j["Value"].dump(), "1.0");
  EXPECT_TRUE(j["DefaultValue"].is_number_float());
  EXPECT_TRUE(j["MinValue"].is_number_float());
  EXPECT_TRUE(j["SignalId"].is_number_unsigned());
  // is_number_integer is true for unsigned numbers too, so it is the read of -3 below that shows
  // the sign survives.
  EXPECT_TRUE(j["Ordinal"].is_number_integer());
  EXPECT_EQ(j["Ordinal"].get<int>(), -3);
  EXPECT_TRUE(j["EnumValues"].is_array());
  EXPECT_TRUE(j["EnumValues"].empty());
}

TEST(ConfigSchemaJson, EveryTableReadsBackEqual) {
  for (const char* model : {"ferrik q", "rotalis", "ostrel 2", "ferrik qe", "farsel", "pindra", "glowen"}) {
    SCOPED_TRACE(model);
    const ConfigSchema schema = GetConfigSchema(model).value();
    const json j = schema;
    EXPECT_EQ(j.get<ConfigSchema>(), schema);
    // The trip through text also needs dump to write enough digits for a double to parse back to
    // the same value, as with 1.7976931348623157e+308.
    EXPECT_EQ(json::parse(j.dump()).get<std::vector<ConfigSchemaGroup>>(), schema);
  }
}

TEST(ConfigSchemaJson, ReaderTakesIntegersForDoublesAndIgnoresExtraMembers) {
  json j = GetConfigSchema("glowen").value();
  // This reference stays usable after Extra is added to the enclosing group below: that inserts a
  // node into the group's map and does not move its Configs.
  json& entry = j[1]["Configs"][1];
  entry["Value"] = 1;  // an integer where the writer puts 1.0
  entry["Comment"] = "not a member of an entry";
  j[1]["Extra"] = {1, 2, 3};
  // json::array makes the outer list an array of one item. That item is a list of pairs that each
  // start with a string, which the library turns into an object.
  entry["EnumValues"] = json::array({{{"Name", "X"}, {"Value", 3}, {"Comment", ""}, {"More", true}}});
  const auto groups = j.get<ConfigSchema>();
  EXPECT_EQ(groups[1].Configs[1].Value, 1.0);
  ASSERT_EQ(groups[1].Configs[1].EnumValues.size(), 1u);
  EXPECT_EQ(groups[1].Configs[1].EnumValues[0], (ConfigSchemaEnumValue{"X", 3, ""}));
  EXPECT_EQ(j[0]["Configs"][0]["EnumValues"].get<std::vector<ConfigSchemaEnumValue>>(), std::vector<ConfigSchemaEnumValue>{});
}

// Every way an upload can fail to read as the schema JSON raises the JSON library's exception
// (which the translation reports as InvalidJson), and a failed list read leaves its target as it
// was.
TEST(ConfigSchemaJson, ReaderRejections) {
  const json good = GetConfigSchema("ferrik q").value();
  struct Case {
    const char* what;
    void (*edit)(json&);
    int id;  // the library's exception id
  };
  // The ids tell the failures apart: 302 is a value of the wrong kind, 304 is at() on something
  // that is not an object, 403 is a missing key and 406 is a number out of range. The library's
  // plain conversion to a 16-bit type would wrap silently: 67437 - 65536 = 1901, which is the very
  // SignalId this entry has, so the bad upload would look correct. In the same way -32769 would
  // become 32767.
  const Case cases[] = {
      {"group list given as an object", [](json& j) { j = json{{"Configs", j}}; }, 302},
      {"group list given as text", [](json& j) { j = "[]"; }, 302},
      {"group that is not an object", [](json& j) { j[3] = 7; }, 304},
      {"entry without SignalName", [](json& j) { j[0]["Configs"][1].erase("SignalName"); }, 403},
      {"entry without EnumValues", [](json& j) { j[0]["Configs"][2].erase("EnumValues"); }, 403},
      {"entry without Value", [](json& j) { j[5]["Configs"][0].erase("Value"); }, 403},
      {"group without Configs", [](json& j) { j[2].erase("Configs"); }, 403},
      {"named value without Comment", [](json& j) { j[0]["Configs"][0]["EnumValues"][1].erase("Comment"); }, 403},
      {"text where a number belongs", [](json& j) { j[0]["Configs"][0]["Value"] = "1.0"; }, 302},
      {"number where text belongs", [](json& j) { j[0]["Configs"][0]["Type"] = 3; }, 302},
      {"null value", [](json& j) { j[0]["Configs"][0]["MinValue"] = nullptr; }, 302},
      {"EnumValues as an object", [](json& j) { j[0]["Configs"][0]["EnumValues"] = json::object(); }, 302},
      {"Configs as null", [](json& j) { j[1]["Configs"] = nullptr; }, 302},
      // 16-bit members are range-checked instead of wrapping onto another number.
      {"SignalId above 65535", [](json& j) { j[0]["Configs"][0]["SignalId"] = 67437; }, 406},
      {"SignalId negative", [](json& j) { j[0]["Configs"][0]["SignalId"] = -1; }, 406},
      {"SignalId fraction beyond range", [](json& j) { j[0]["Configs"][0]["SignalId"] = 65536.5; }, 406},
      {"SignalId NaN", [](json& j) { j[0]["Configs"][0]["SignalId"] = std::nan(""); }, 406},
      {"entry Ordinal below -32768", [](json& j) { j[0]["Configs"][0]["Ordinal"] = -32769; }, 406},
      {"group Ordinal above 32767", [](json& j) { j[0]["Ordinal"] = 32768u; }, 406},
      {"named value Value above 65535", [](json& j) { j[0]["Configs"][0]["EnumValues"][0]["Value"] = 65536; }, 406},
      {"named value Value negative", [](json& j) { j[0]["Configs"][0]["EnumValues"][0]["Value"] = -2; }, 406},
      {"Ordinal huge double", [](json& j) { j[0]["Ordinal"] = 1e300; }, 406},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one edit does not carry over into the next.
    json upload = good;
    c.edit(upload);
    // The target starts with one recognisable group to expose partial writes. With the Value
    // missing in group 5, groups 0 to 4 have already been readable, and none of them may show up
    // here.
    ConfigSchema target{ConfigSchemaGroup{"kept", "s", "d", 1, {}}};
    try {
      // Called directly because get returns a new value, which would leave no target to look at
      // after an exception.
      kyvo::vireon::diagnostics::from_json(upload, target);
      ADD_FAILURE() << "read without an exception";
    } catch (const json::exception& e) {
      EXPECT_EQ(e.id, c.id) << e.what();
    }
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].Name, "kept");
    // The same upload has to fail through get as well, the way ordinary callers read it.
    EXPECT_THROW(upload.get<std::vector<ConfigSchemaGroup>>(), json::exception);
  }
}

TEST(ConfigSchemaJson, SixteenBitMembersAcceptTheirWholeRange) {
  // The inputs are json so that one column can hold integers, doubles and booleans.
  struct Case {
    json signalId, ordinal, enumValue;
    uint16_t expectedId;
    int16_t expectedOrdinal;
    uint16_t expectedEnumValue;
  };
  // Together with the rejections above this fixes the edge of the range: 65535.9 truncates to
  // 65535 and is taken, while 65536.5 truncates to 65536 and is refused.
  const Case cases[] = {
      {65535, -32768, 65535, 65535, -32768, 65535},
      {0, 32767, 0, 0, 32767, 0},
      {1901.0, -15.0, 1.0, 1901, -15, 1},
      {65535.9, -32768.9, 0.5, 65535, -32768, 0},  // fractions truncate toward zero, as `get` does
      {true, false, true, 1, 0, 1},               // booleans convert, as `get` does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalId.dump());
    json entry = GetConfigSchema("ferrik q").value()[0].Configs[0];
    entry["SignalId"] = c.signalId;
    entry["Ordinal"] = c.ordinal;
    entry["EnumValues"][0]["Value"] = c.enumValue;
    const auto read = entry.get<ConfigSchemaEntry>();
    EXPECT_EQ(read.SignalId, c.expectedId);
    EXPECT_EQ(read.Ordinal, c.expectedOrdinal);
    EXPECT_EQ(read.EnumValues[0].Value, c.expectedEnumValue);
  }
}

TEST(ConfigSchemaJson, NegativeOrdinalsAndEmptyListsRoundTrip) {
  ConfigSchemaGroup group{"G", "S", "D", -15, {}};
  const json j = group;
  EXPECT_EQ(j["Ordinal"].dump(), "-15");
  // An empty list is written as [] and not as null, which the reader would refuse with 302.
  EXPECT_EQ(j["Configs"], json::array());
  const auto back = j.get<ConfigSchemaGroup>();
  EXPECT_EQ(back, group);
  EXPECT_EQ(json::array().get<ConfigSchema>(), ConfigSchema{});
}

}  // namespace
