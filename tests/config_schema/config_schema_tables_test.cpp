/*
 * Checks the content of the built-in schema tables and the choice of a table by model name. Most
 * tests fetch a table through Schema, flatten it with Entries or pick one entry with Find, and
 * compare the result with figures written out here. Two tests compare it with the networking
 * library's signal descriptors and value enumerations instead, so that a slip in one source shows
 * up against the other. The lookup tests call ModelNameMatches and GetConfigSchema directly,
 * because there a missing table can be the expected answer.
 */
#include "diagnostics/schema/config_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kyvo/vireon6/networking/signal_values.h"
#include "kyvo/vireon6/networking/spn_table.h"

namespace {

using kyvo::vireon::diagnostics::ConfigSchema;
using kyvo::vireon::diagnostics::ConfigSchemaEntry;
using kyvo::vireon::diagnostics::ConfigSchemaEnumValue;
using kyvo::vireon::diagnostics::ConfigSchemaGroup;
using kyvo::vireon::diagnostics::GetConfigSchema;
using kyvo::vireon::diagnostics::ModelNameMatches;
namespace net = kyvo::vireon6::networking;

// lowest() and not min(): for a double, min() is the smallest positive normal number, about
// 2.2e-308.
constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kHighest = std::numeric_limits<double>::max();

// Returns a copy of the model's table. An unknown model records a failure and yields an empty
// schema. ASSERT_TRUE cannot be used here because it needs a function returning void, so a caller
// that indexes the result has to rely on the model being known or check the size first.
ConfigSchema Schema(std::string_view model) {
  auto schema = GetConfigSchema(model);
  EXPECT_TRUE(schema.has_value()) << model;
  return schema.value_or(ConfigSchema{});
}

// Flattens the groups into one list in table order. The pointers refer into the schema passed in,
// so it has to outlive them and must not be changed while they are in use.
std::vector<const ConfigSchemaEntry*> Entries(const ConfigSchema& schema) {
  std::vector<const ConfigSchemaEntry*> all;
  for (const ConfigSchemaGroup& g : schema)
    for (const ConfigSchemaEntry& e : g.Configs) all.push_back(&e);
  return all;
}

// Returns the first entry with this signal number, or nullptr when there is none. The first is
// also the only one, since InvariantsHoldInEveryTable checks that numbers do not repeat within a
// table. The pointer lives as long as the schema: with a temporary schema it may be used only
// inside the same full expression.
const ConfigSchemaEntry* Find(const ConfigSchema& schema, uint16_t signalId) {
  for (const ConfigSchemaEntry* e : Entries(schema))
    if (e->SignalId == signalId) return e;
  return nullptr;
}

// Any type name other than these three is treated as the name of an enumeration, and its entry
// then has to list named values.
bool IsPlain(const std::string& type) { return type == "double" || type == "int" || type == "bool"; }

// The seven model keys, each with the figures its table must have.
struct TableFigures {
  const char* key;
  // The four kinds add up to entries: for ferrik q, 62 + 7 + 13 + 18 = 100. enumerated counts
  // entries, enumerations counts distinct type names, and enumValues sums the list lengths over
  // the entries, so a list used by two entries counts twice.
  size_t groups, entries, doubles, ints, bools, enumerated, enumerations, enumValues, descriptions;
};
// In ferrik q, 18 enumerated entries share 12 type names, which is why the two columns differ.
// EnumerationListsEqualTheValueEnumerations repeats the enumerated column in its final sum, so a
// change here has to be made there too.
constexpr TableFigures kTables[] = {
    {"ferrik q", 18, 100, 62, 7, 13, 18, 12, 77, 31},
    {"rotalis", 2, 5, 2, 2, 0, 1, 1, 2, 2},
    {"ostrel 2", 4, 11, 6, 2, 3, 0, 0, 0, 2},
    {"ferrik qe", 20, 113, 64, 11, 15, 23, 17, 95, 39},
    {"farsel", 4, 11, 8, 2, 0, 1, 1, 3, 2},
    {"pindra", 5, 14, 4, 3, 3, 4, 4, 20, 3},
    {"glowen", 3, 8, 1, 2, 0, 5, 5, 15, 1},
};

TEST(ConfigSchemaTables, EveryTableHasItsCounts) {
  for (const TableFigures& t : kTables) {
    SCOPED_TRACE(t.key);
    const ConfigSchema schema = Schema(t.key);
    const auto entries = Entries(schema);
    size_t doubles = 0, ints = 0, bools = 0, enumerated = 0, enumValues = 0, descriptions = 0;
    // The set keeps one copy of each type name, so its size is the number of distinct
    // enumerations.
    std::set<std::string> enumerations;
    for (const ConfigSchemaEntry* e : entries) {
      // Each comparison adds 1 when it holds and 0 when it does not.
      doubles += e->Type == "double";
      ints += e->Type == "int";
      bools += e->Type == "bool";
      if (!IsPlain(e->Type)) {
        ++enumerated;
        enumerations.insert(e->Type);
        enumValues += e->EnumValues.size();
      }
      // Counted for plain and enumerated entries alike, so it stands outside the branch.
      descriptions += !e->Description.empty();
    }
    EXPECT_EQ(schema.size(), t.groups);
    EXPECT_EQ(entries.size(), t.entries);
    EXPECT_EQ(doubles, t.doubles);
    EXPECT_EQ(ints, t.ints);
    EXPECT_EQ(bools, t.bools);
    EXPECT_EQ(enumerated, t.enumerated);
    EXPECT_EQ(enumerations.size(), t.enumerations);
    EXPECT_EQ(enumValues, t.enumValues);
    EXPECT_EQ(descriptions, t.descriptions);
  }
}

TEST(ConfigSchemaTables, InvariantsHoldInEveryTable) {
  for (const TableFigures& t : kTables) {
    SCOPED_TRACE(t.key);
    const ConfigSchema schema = Schema(t.key);
    // Both sets span the whole table, so a number or key repeated in another group is caught too.
    // They start empty for each model because tables may share entries: 2457 is in both rotalis
    // and ferrik qe.
    std::set<uint16_t> ids;
    std::set<std::string> keys;
    // Remembers the first list seen for each enumeration type, against which later entries of that
    // type are compared, including order and comments.
    std::map<std::string, std::vector<ConfigSchemaEnumValue>> listOfType;
    // A flag and not a fixed index, because the group's place varies: it is first in pindra and
    // fourteenth in ferrik q.
    bool hasCustomParams = false;
    for (const ConfigSchemaGroup& g : schema) {
      SCOPED_TRACE(g.Name);
      EXPECT_FALSE(g.Summary.empty());
      EXPECT_FALSE(g.Description.empty());
      EXPECT_FALSE(g.Configs.empty());
      if (g.Name == "Custom Params") {
        hasCustomParams = true;
        EXPECT_EQ(g.Ordinal, 100);
        EXPECT_EQ(g.Summary, "Custom Params.");
        // An ASSERT because the next two lines index both entries. When it fails it ends the whole
        // test, including the models still to come.
        ASSERT_EQ(g.Configs.size(), 2u);
        EXPECT_EQ(g.Configs[0].SignalName, "CustomParam0");
        EXPECT_EQ(g.Configs[1].SignalName, "CustomParam1");
      }
      for (const ConfigSchemaEntry& e : g.Configs) {
        SCOPED_TRACE(e.SignalName);
        EXPECT_TRUE(ids.insert(e.SignalId).second) << "signal number twice";
        EXPECT_TRUE(keys.insert(e.SignalName).second) << "key twice";
        EXPECT_FALSE(e.Name.empty());
        EXPECT_FALSE(e.Summary.empty());
        // A freshly fetched table holds no device readings, so Value starts out as the default.
        EXPECT_EQ(e.Value, e.DefaultValue);
        // The default is deliberately not compared with the range: Config_ControlTimesyncFreq runs
        // from 50 to 500 and has a default of 0.
        EXPECT_LE(e.MinValue, e.MaxValue);
        if (IsPlain(e.Type)) {
          EXPECT_TRUE(e.EnumValues.empty());
        } else {
          EXPECT_FALSE(e.EnumValues.empty());
          // emplace inserts only if the type is new. Otherwise fresh is false and it points at the
          // list stored earlier, which has to equal this one.
          auto [it, fresh] = listOfType.emplace(e.Type, e.EnumValues);
          if (!fresh) {
            EXPECT_EQ(it->second, e.EnumValues) << "one type, two lists";
          }
        }
        // A bool entry has the full span of a double as its bounds, not 0 and 1.
        if (e.Type == "bool") {
          EXPECT_EQ(e.MinValue, kLowest);
          EXPECT_EQ(e.MaxValue, kHighest);
        }
        // Only entries of type double may carry a unit.
        if (e.Type != "double") {
          EXPECT_EQ(e.Units, "");
        }
      }
    }
    EXPECT_TRUE(hasCustomParams);
  }
}

// Every entry's Type and Units agree with the signal descriptor of its signal number, which
// catches a signal number written into the wrong row.
TEST(ConfigSchemaTables, EntriesAgreeWithTheirSignalDescriptors) {
  // Each line of the list expands to a quoted name and a comma, which gives an array of names. It
  // is indexed by the enumeration's number below, so the list has to follow the numbering from 0.
  static const char* const kSpnEnumNames[] = {
#define KYVO_SPN_ENUM(Name) #Name,
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
  };
  for (const TableFigures& t : kTables) {
    const ConfigSchema schema = Schema(t.key);
    for (const ConfigSchemaEntry* e : Entries(schema)) {
      SCOPED_TRACE(std::string(t.key) + " " + e->SignalName);
      const net::SpnTableRow* row = net::FindSpnTableRow(e->SignalId);
      // An ASSERT because row is dereferenced on the next line.
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->units, e->Units);
      // The descriptor decides which type is expected. Three kinds map to a fixed word, while
      // Enumeration needs the particular enumeration's name.
      switch (row->textKind) {
        case net::SpnValueTextKind::Real: EXPECT_EQ(e->Type, "double"); break;
        case net::SpnValueTextKind::Integer: EXPECT_EQ(e->Type, "int"); break;
        case net::SpnValueTextKind::Bool: EXPECT_EQ(e->Type, "bool"); break;
        case net::SpnValueTextKind::Enumeration:
          EXPECT_EQ(e->Type, kSpnEnumNames[static_cast<uint16_t>(row->enumeration)]);
          break;
      }
    }
  }
}

// The named values of every enumerated entry are exactly those of the value enumeration its
// Type names (same names, same numbers); only their order is the table's own.
TEST(ConfigSchemaTables, EnumerationListsEqualTheValueEnumerations) {
  // Order looks at the number alone, while equality compares number and name. Sorting therefore
  // lines the two lists up by number, and a wrong name at a matching number still makes them
  // unequal.
  struct Named {
    int32_t number;
    std::string name;
    bool operator<(const Named& o) const { return number < o.number; }
    bool operator==(const Named&) const = default;
  };
  // Builds a map from class name to its named values out of the library's own list. A class
  // expands to its quoted name followed by a braced list of Named. The rows are wrapped in
  // parentheses so that their commas do not split them into several macro arguments, and are
  // unwrapped again inside the braces. One set of rows can serve several classes, and each of them
  // gets its own map entry.
  static const std::map<std::string, std::vector<Named>> kValueEnums = {
#define KYVO_VALUE(id, number, text) Named{number, text},
#define KYVO_SCHEMA_TEST_CLASS(cls, rows) {#cls, {KYVO_VALUE_UNPAREN rows}},
#define KYVO_VALUE_LIST(classes, rows) KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_SCHEMA_TEST_CLASS)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_SCHEMA_TEST_CLASS
#undef KYVO_VALUE
  };
  // Counts the lists compared, so that the test cannot pass by skipping them.
  size_t checked = 0;
  for (const TableFigures& t : kTables) {
    const ConfigSchema schema = Schema(t.key);
    for (const ConfigSchemaEntry* e : Entries(schema)) {
      if (IsPlain(e->Type)) continue;
      SCOPED_TRACE(std::string(t.key) + " " + e->SignalName + " " + e->Type);
      const auto it = kValueEnums.find(e->Type);
      ASSERT_NE(it, kValueEnums.end()) << "no such value enumeration";
      std::vector<Named> listed;
      for (const ConfigSchemaEnumValue& v : e->EnumValues) listed.push_back({v.Value, v.Name});
      std::sort(listed.begin(), listed.end());
      // Copied because the map is const and shared between the rounds, and sorting needs a list it
      // can change.
      std::vector<Named> expected = it->second;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listed, expected);
      ++checked;
    }
  }
  // The terms are the enumerated column of kTables in its order, 52 in all.
  EXPECT_EQ(checked, 18u + 1 + 0 + 23 + 1 + 4 + 5);
}

TEST(ConfigSchemaLookup, ModelNameMatchesAKeyWholeOrFollowedByABlank) {
  struct Case {
    const char* model;
    const char* key;
    bool matches;
  };
  // A match needs the key somewhere in the name, followed by a blank or the end. In "ferrik qe 5"
  // the key "ferrik q" is followed by 'e', so it fails, and "ostrel 21" fails on the '1'. Text in
  // front of the key is accepted, as in "x ferrik q y", and upper and lower case count as
  // different.
  const Case cases[] = {
      {"ferrik q", "ferrik q", true},      {"ferrik qe", "ferrik q", false},
      {"ferrik qe", "ferrik qe", true},    {"ferrik qe 5", "ferrik qe", true},
      {"ferrik qe 5", "ferrik q", false},  {"x ferrik q y", "ferrik q", true},
      {"ferrik q 3", "ferrik q", true},    {"ferrik qx", "ferrik q", false},
      {"ferrik qx ferrik q ", "ferrik q", true},  // a later occurrence followed by a blank
      {"Ferrik Q", "ferrik q", false},     {"", "ferrik q", false},
      {"pindra2", "pindra", false},        {"glowen ", "glowen", true},
      {"ostrel 2", "ostrel 2", true},      {"ostrel 21", "ostrel 2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelNameMatches(c.model, c.key), c.matches) << '"' << c.model << "\" / \"" << c.key << '"';
  }
}

TEST(ConfigSchemaLookup, PicksTheTableOfTheFirstMatchingKey) {
  struct Case {
    const char* model;
    size_t groups;  // 0: no schema
    // Null where the table has fewer than four groups, so index 3 is not read. The fourth group is
    // a telling one: ferrik q and ferrik qe start with the same three groups and first differ
    // there.
    const char* fourthGroup;
  };
  const Case cases[] = {
      {"ferrik q", 18, "Torque Current"},       {"ferrik qe", 20, "External Feedback"},
      {"ferrik qe 7", 20, "External Feedback"}, {"my ferrik qe 7", 20, "External Feedback"},
      {"ferrik q 7", 18, "Torque Current"},     {"rotalis", 2, nullptr},
      {"ostrel 2", 4, "Custom Params"},         {"farsel", 4, "Fov Params"},
      {"pindra", 5, "PWM1"},                    {"glowen", 3, nullptr},
      {"ferrik qx", 0, nullptr},                {"Ferrik Q", 0, nullptr},
      {"", 0, nullptr},                         {"torvix", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto schema = GetConfigSchema(c.model);
    if (c.groups == 0) {
      EXPECT_FALSE(schema.has_value());
      // Skips the checks below, which dereference the optional.
      continue;
    }
    ASSERT_TRUE(schema.has_value());
    EXPECT_EQ(schema->size(), c.groups);
    if (c.fourthGroup) {
      EXPECT_EQ((*schema)[3].Name, c.fourthGroup);
    }
  }
}

TEST(ConfigSchemaLookup, EveryCallHandsOutAnIndependentCopy) {
  auto first = Schema("ferrik q");
  // The three edits reach different depths: a number in an entry, a list inside an entry and the
  // list of groups. A copy sharing storage at one of these levels would show the edit in second.
  first[1].Configs[0].Value = 42.0;
  first[0].Configs[0].EnumValues.clear();
  first.erase(first.begin() + 2);
  const auto second = Schema("ferrik q");
  EXPECT_EQ(second.size(), 18u);
  // 120 is the table's own default at this place, so the 42 written above has not leaked into it.
  EXPECT_EQ(second[1].Configs[0].Value, 120.0);
  EXPECT_EQ(second[0].Configs[0].EnumValues.size(), 2u);
  EXPECT_EQ(second, Schema("ferrik q"));
}

TEST(ConfigSchemaTables, MotorControllerGroupsInTableOrder) {
  const auto q = Schema("ferrik q");
  // Position and Ordinal are checked separately because the table is not sorted by Ordinal: Audio
  // with -1 stands before Software Limit Switch with -3, and Torque Current has 11 between
  // negative numbers. Ordinals may also repeat, as the -13 of Closed Loop General and the three
  // slots shows.
  const std::vector<std::pair<std::string, int>> qGroups = {
      {"Motor Output", -15}, {"Current Limits", -14}, {"Voltage", -12},
      {"Torque Current", 11}, {"Feedback", -10}, {"Differential Sensors", -9},
      {"Differential Constants", -8}, {"Open Loop Ramps", -7}, {"Closed Loop Ramps", -6},
      {"Hardware Limit Switch", -4}, {"Audio", -1}, {"Software Limit Switch", -3},
      {"Kinetra", -2}, {"Custom Params", 100}, {"Closed Loop General", -13},
      {"Slot 0", -13}, {"Slot 1", -13}, {"Slot 2", -13}};
  ASSERT_EQ(q.size(), qGroups.size());
  for (size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(q[i].Name, qGroups[i].first);
    EXPECT_EQ(q[i].Ordinal, qGroups[i].second) << q[i].Name;
  }

  // Sixteen groups of the external-motor table are the integrated controller's, unchanged.
  const auto qe = Schema("ferrik qe");
  const std::vector<std::string> qeGroups = {
      "Motor Output", "Current Limits", "Voltage", "External Feedback", "Differential Sensors",
      "Differential Constants", "Open Loop Ramps", "Closed Loop Ramps", "Hardware Limit Switch",
      "Audio", "Software Limit Switch", "Kinetra", "Custom Params", "Closed Loop General",
      "Commutation", "Custom Brushless Motor", "External Temp", "Slot 0", "Slot 1", "Slot 2"};
  ASSERT_EQ(qe.size(), qeGroups.size());
  size_t shared = 0;
  for (size_t i = 0; i < qe.size(); ++i) {
    EXPECT_EQ(qe[i].Name, qeGroups[i]);
    // Searched by name because shared groups can stand at different places: Slot 0 is at index 15
    // in one table and 17 in the other.
    const auto same = std::find_if(q.begin(), q.end(), [&](const auto& g) { return g.Name == qe[i].Name; });
    if (same != q.end()) {
      // Compares whole groups, so the texts, ordinals and entries have to agree as well as the
      // name.
      EXPECT_EQ(*same, qe[i]) << qe[i].Name;
      ++shared;
    }
  }
  // Of the 20 groups, External Feedback, Commutation, Custom Brushless Motor and External Temp
  // have no counterpart, which leaves 16. A renamed group would simply not be found above, and
  // this count is what reports it.
  EXPECT_EQ(shared, 16u);
  // External Feedback has the same Ordinal as Feedback has in the integrated controller's table.
  EXPECT_EQ(qe[3].Ordinal, -10);
  EXPECT_EQ(qe[14].Ordinal, 0);
  // The first four external-feedback entries are the feedback group's entries.
  for (uint16_t id : {1918, 1919, 1921, 2168}) EXPECT_EQ(*Find(qe, id), *Find(q, id)) << id;
  EXPECT_EQ(Find(qe, 1920), nullptr);  // no rotor-sensor feedback source on external motors
}

TEST(ConfigSchemaTables, SensorInputAndLedGroupsInTableOrder) {
  struct Group {
    const char* name;
    const char* summary;
    size_t entries;
  };
  // The entry counts add up to the entries column of kTables: for pindra, 2 + 4 + 2 + 3 + 3 = 14.
  const std::map<std::string, std::vector<Group>> tables = {
      {"rotalis",
       {{"Magnet Sensor", "Configs that affect the magnet sensor and how to interpret it.", 3},
        {"Custom Params", "Custom Params.", 2}}},
      {"ostrel 2",
       {{"Mount Pose", "Configs for Ostrel 2's Mount Pose configuration.", 3},
        {"Gyro Trim", "Configs to trim the Ostrel2's gyroscope.", 3},
        {"Ostrel 2 Features", "Configs to enable/disable various features of the Ostrel2.", 3},
        {"Custom Params", "Custom Params.", 2}}},
      {"farsel",
       {{"Custom Params", "Custom Params.", 2},
        {"ToF Params", "Configs that affect the ToF sensor", 2},
        {"Proximity Params", "Configs that affect the ToF Proximity detection", 3},
        {"Fov Params", "Configs that affect the ToF Field of View", 4}}},
      {"pindra",
       {{"Custom Params", "Custom Params.", 2},
        {"Digital Inputs", "Configs related to the Pindra device's digital I/O settings", 4},
        {"Quadrature", "Configs related to the Pindra device's quadrature interface using both the S1IN and S2IN inputs", 2},
        {"PWM1", "Configs related to the Pindra device's PWM interface on the Signal 1 input (S1IN)", 3},
        {"PWM2", "Configs related to the Pindra device's PWM interface on the Signal 2 input (S2IN)", 3}}},
      {"glowen",
       {{"Custom Params", "Custom Params.", 2},
        {"LED", "Configs related to Glowen LED control.", 3},
        {"Glowen Features", "Configs related to general Glowen features.", 3}}},
  };
  for (const auto& [model, groups] : tables) {
    SCOPED_TRACE(model);
    const ConfigSchema schema = Schema(model);
    ASSERT_EQ(schema.size(), groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(schema[i].Name, groups[i].name);
      EXPECT_EQ(schema[i].Summary, groups[i].summary);
      EXPECT_EQ(schema[i].Configs.size(), groups[i].entries) << groups[i].name;
      // In these five tables the groups other than Custom Params have Ordinal 0.
      EXPECT_EQ(schema[i].Ordinal, schema[i].Name == "Custom Params" ? 100 : 0);
    }
  }
  // The two PWM groups differ only in the input number of their keys and their numbers.
  const ConfigSchema pindra = Schema("pindra");
  EXPECT_EQ(pindra[4].Configs[0].SignalName, "Config_PWM2_AbsoluteSensorOffset");
  EXPECT_EQ(pindra[4].Configs[0].SignalId, 2610);
  EXPECT_EQ(pindra[3].Configs[2].SignalName, "Config_PWM1_SensorDirection");
  EXPECT_EQ(pindra[3].Configs[2].SignalId, 2608);
}

TEST(ConfigSchemaTables, SlotGroupsDifferOnlyInKeysAndNumbers) {
  const auto q = Schema("ferrik q");
  // Indexed by position in the group. The run breaks near the end: positions 8, 9 and 10 have
  // ordinals 9, 8 and 9, so ordinals here are neither sorted nor unique.
  const std::vector<int> ordinals = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 9};
  for (int slot = 0; slot < 3; ++slot) {
    // The slots are the last three groups of the table, at indexes 15, 16 and 17.
    const ConfigSchemaGroup& g = q[15 + slot];
    ASSERT_EQ(g.Configs.size(), 11u);
    EXPECT_EQ(g.Summary, "Gains for the specified slot.");
    for (size_t i = 0; i < g.Configs.size(); ++i) {
      const ConfigSchemaEntry& e = g.Configs[i];
      // Slot 0 is the pattern for the others. In its own round these comparisons hold trivially,
      // and only the prefix, the ordinals and the summary are really tested.
      const ConfigSchemaEntry& base = q[15].Configs[i];
      // The prefix is six characters long while the slot number has one digit:
      // "Slot2_GainSchedBehavior" splits into "Slot2_" and "GainSchedBehavior".
      EXPECT_EQ(e.SignalName.substr(0, 6), "Slot" + std::to_string(slot) + "_");
      EXPECT_EQ(e.SignalName.substr(6), base.SignalName.substr(6));
      EXPECT_EQ(e.Ordinal, ordinals[i]) << e.SignalName;
      EXPECT_EQ(e.Name, base.Name);
      EXPECT_EQ(e.Type, base.Type);
      EXPECT_EQ(e.Summary, base.Summary);
    }
  }
  // Signal numbers are not compared in the loop because they have to differ between slots, so two
  // of them are pinned here.
  EXPECT_EQ(q[16].Configs[0].SignalId, 1885);
  EXPECT_EQ(q[17].Configs[10].SignalId, 2702);
  EXPECT_EQ(q[17].Configs[10].SignalName, "Slot2_GainSchedBehavior");
}

// Spot values that the transcription could get wrong (range, default, ordinal, order).
TEST(ConfigSchemaTables, SpotValues) {
  struct Spot {
    const char* model;
    uint16_t id;
    const char* signalName;
    // def is checked against both DefaultValue and Value.
    double min, max, def;
    int16_t ordinal;
  };
  const Spot spots[] = {
      {"ferrik q", 2167, "Config_ControlTimesyncFreq", 50, 500, 0, 0},
      {"ferrik q", 1906, "Config_StatorCurrentLimit", 0, 800, 120, 0},
      {"ferrik q", 1915, "Config_PeakRevTorqCurr", -800, 800, -800, 0},
      {"ferrik q", 1947, "Config_KinetraExpo_kV", 0.001, 100, 0.12, -2},
      {"ferrik q", 1948, "Config_KinetraExpo_kA", 0.00001, 100, 0.1, -1},
      {"ferrik q", 1930, "Config_ForwardLimitAutosetPosValue", -3.4e38, 3.4e38, 0, 0},
      {"ferrik q", 1929, "Config_ForwardLimitAutosetPosEnable", kLowest, kHighest, 0, -1},
      {"ferrik q", 1931, "Config_ForwardLimitEnable", kLowest, kHighest, 1, -2},
      {"ferrik q", 1937, "Config_ReverseLimitEnable", kLowest, kHighest, 1, 0},
      {"ferrik q", 1877, "Slot0_kP", 0, 3.4e38, 0, 0},
      {"ferrik q", 823, "CustomParam0", -32768, 32767, 0, 0},
      {"ferrik qe", 2366, "Config_MotorType", 0, 10, 0, 0},
      {"ferrik qe", 2456, "Config_QuadratureEdgesPerRotation", 1, 1000000, 4096, 0},
      {"ferrik qe", 2688, "Config_CustomMot_Kv", 0, 2047, 500, 0},
      {"ferrik qe", 2697, "Config_TempSensorSelection", 0, 10, 0, 0},
      {"rotalis", 2457, "Config_AbsoluteSensorDiscontinuityPoint", 0, 1, 0.5, 0},
      {"ostrel 2", 934, "Ostrel2MountPoseYaw", -360, 360, 0, -2},
      {"farsel", 2158, "Farsel_UpdateFreq", 5, 50, 50, 0},
      {"farsel", 2165, "Farsel_FOVRangeX", 6.75, 27, 27, 0},
      {"pindra", 2611, "Config_PWM2_AbsoluteSensorDiscontinuityPoint", 0, 1, 0.5, 0},
      {"glowen", 2656, "Config_Glowen_5VRail", kLowest, kHighest, 0, 0},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::string(s.model) + " " + s.signalName);
    // Kept in a variable because e points into it for the rest of the round.
    const ConfigSchema schema = Schema(s.model);
    const ConfigSchemaEntry* e = Find(schema, s.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->SignalName, s.signalName);
    // Exact comparison is right even for 0.00001 or 3.4e38: the same decimal literal gives the
    // same double on both sides, so no tolerance is needed.
    EXPECT_EQ(e->MinValue, s.min);
    EXPECT_EQ(e->MaxValue, s.max);
    EXPECT_EQ(e->DefaultValue, s.def);
    EXPECT_EQ(e->Value, s.def);
    EXPECT_EQ(e->Ordinal, s.ordinal);
  }
  // 3.4e38 is that double exactly, not the single-precision maximum.
  EXPECT_NE(3.4e38, static_cast<double>(std::numeric_limits<float>::max()));

  // The same entry in two tables is written once.
  EXPECT_EQ(*Find(Schema("pindra"), 2456), *Find(Schema("ferrik qe"), 2456));
  EXPECT_EQ(*Find(Schema("rotalis"), 2457), *Find(Schema("ferrik qe"), 2457));
}

TEST(ConfigSchemaTables, EnumerationOrderIsTheTablesOwn) {
  // Reduces a list to its numbers and names in table order. Comments are left out so that two
  // lists with the same values but their own wording compare equal.
  auto names = [](const ConfigSchemaEntry& e) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& v : e.EnumValues) out.emplace_back(v.Value, v.Name);
    return out;
  };
  const auto q = Schema("ferrik q");
  const auto fwd = names(*Find(q, 1932));
  ASSERT_EQ(fwd.size(), 8u);
  // Number 3 comes last, after number 8, so this list is not sorted by number. Sorting the table
  // would break this line, although the enumeration comparison above would still pass.
  EXPECT_EQ(fwd.back(), (std::pair<int, std::string>{3, "Disabled"}));
  EXPECT_EQ(fwd[6], (std::pair<int, std::string>{8, "RemotePindraS2"}));
  // Both entries offer the same choices in the same order, but each words its comments for its own
  // direction, as the next line shows.
  EXPECT_EQ(names(*Find(q, 1938)), fwd);
  EXPECT_EQ(Find(q, 1938)->EnumValues[0].Comment, "Use the reverse limit switch pin on the limit switch connector.");

  const std::vector<std::pair<int, std::string>> direction = {{0, "CounterClockwise_Positive"}, {1, "Clockwise_Positive"}};
  EXPECT_EQ(names(*Find(q, 1901)), direction);
  // The temporary table lives until the end of this statement, and names returns copies, so
  // nothing points into it afterwards.
  EXPECT_EQ(names(*Find(Schema("rotalis"), 828)), direction);
  EXPECT_EQ(Find(Schema("rotalis"), 828)->EnumValues[1].Comment, "Clockwise motion reports positive rotation.");

  const auto motor = names(*Find(Schema("ferrik qe"), 2366));
  EXPECT_EQ(motor.back(), (std::pair<int, std::string>{8, "Custom Brushless"}));
  // A named value may have an empty comment. In JSON the Comment member is still required.
  EXPECT_EQ(Find(q, 1904)->EnumValues[1].Comment, "");

  const auto glowen = Schema("glowen");
  // The first named value is not the default here: Enabled is listed first while Value is 0.0, so
  // the list has to be searched by number and not by position.
  EXPECT_EQ(Find(glowen, 2656)->EnumValues[0].Name, "Enabled");
  EXPECT_EQ(Find(glowen, 2656)->Value, 0.0);
  const auto strip = names(*Find(glowen, 2653));
  // Index 3 holds number 6, another case where position and number differ.
  EXPECT_EQ(strip[3], (std::pair<int, std::string>{6, "GRBW"}));

  const auto pindra = Schema("pindra");
  EXPECT_EQ(Find(pindra, 2618)->EnumValues[5].Comment, "The S2 input will be treated as closed when it is Low.");
}

}  // namespace
