/*
 * Exercises how a device's model text selects a tree of configuration groups, and how the JSON
 * documents of those groups are built, pruned and compared. The tests run from the choice of tree,
 * through the default documents built for a model, to the comparison of an upload with what the
 * device reads back, and end with the number conversions to and from raw block words. The
 * comparison tests lean on those conversions: two different decimals count as equal when they
 * round to the same word. Each test builds its own documents and blocks, so none depends on
 * another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "config_block_support.h"
#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/config_unit_conversions.h"
#include "support/float_constants.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::diagnostics::config2;
using namespace config_json_test;

using kyvo::test::kNaN;
using kyvo::test::kInf;

// The match is a case-sensitive search anywhere in the text, and the order of the checks decides
// when several names occur. "ferrik b glowen" holds two known names and yields MotorController, so
// that name must be tried before "glowen". "ferrik qe" needs no entry of its own because it
// contains "ferrik q", while "Ferrik B" matches nothing on account of its capitals.
TEST(ConfigTreeChoice, FirstSubstringInOrder) {
  const struct {
    const char* model;
    ConfigTree tree;
  } cases[] = {
      {"ferrik b", ConfigTree::MotorController}, {"gandel b 3", ConfigTree::MotorController},
      {"ferrik q", ConfigTree::FerrikQ},         {"ferrik qe", ConfigTree::FerrikQ},
      {"x ferrik qe y", ConfigTree::FerrikQ},    {"rotalis", ConfigTree::Rotalis},
      {"ostrel 2", ConfigTree::OstrelIMU},       {"ostrelimu", ConfigTree::OstrelIMU},
      {"glowen", ConfigTree::Glowen},            {"ferrik b glowen", ConfigTree::MotorController},
      {"Ferrik B", ConfigTree::None},            {"", ConfigTree::None},
      {"farsel", ConfigTree::None},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseConfigTree(c.model), c.tree) << c.model;
}

// Both directions must reject an unknown model before touching their output. The outputs are
// filled beforehand, because an empty one could not show whether it had been cleared on the way to
// the error.
TEST(ConfigTreeChoice, NoTreeIsInvalidModelAndWritesNothing) {
  json out = json{{"kept", 1}};
  EXPECT_EQ(ConfigBytesToJson("Ferrik B", RecordBlock({}), out), StatusCode::InvalidModel);
  EXPECT_EQ(out, (json{{"kept", 1}}));
  // One record, number 1 with raw value 2. The document passed next has a well-formed, empty
  // "Configs" array, so the empty model text is what gets the call rejected, and the record must
  // still be there afterwards.
  auto block = RecordBlock({{1, 2}});
  EXPECT_EQ(JsonToConfigBytes("", json{{"Configs", json::array()}}, block), StatusCode::InvalidModel);
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}}));
}

// Collects the "Type" texts in document order, so a test can check content and order in one
// comparison. The document must have "Configs" and each group a "Type": on a const json,
// operator[] with an absent key is undefined behaviour and does not insert null. A "Type" that is
// not a string throws in the implicit conversion.
std::vector<std::string> TypesOf(const json& document) {
  std::vector<std::string> types;
  for (const json& group : document["Configs"]) types.push_back(group["Type"]);
  return types;
}
// Same preconditions as TypesOf, with "Sort" holding a number. The values are taken in document
// order and not sorted here, so a comparison with an ascending list also proves that the groups
// are stored in that order.
std::vector<int> SortsOf(const json& document) {
  std::vector<int> sorts;
  for (const json& group : document["Configs"]) sorts.push_back(group["Sort"]);
  return sorts;
}

TEST(DefaultConfigJson, DocumentsByModelText) {
  const json ferrikB = DefaultConfigJson("ferrik b");
  // An ASSERT because the lines below index into the array: reading element 10 of a shorter const
  // array would be undefined behaviour, so the test has to stop here.
  ASSERT_EQ(ferrikB["Configs"].size(), 15u);
  EXPECT_EQ(SortsOf(ferrikB), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // Position 10 equals Sort 10 only because this document's Sort numbers run from 0 to 14 without
  // a gap. In the "gandel b" document below, Sort 10 sits at position 9.
  const json& slot2 = ferrikB["Configs"][10];
  EXPECT_EQ(slot2, (json{{"Name", "Slot 2"}, {"Type", "SlotGroup"}, {"Description", "Group of all configs relating to slot 2"},
                         {"Ordinal", 2}, {"Sort", 10}, {"Values", json::object()}}));
  EXPECT_EQ(ferrikB["Configs"][4]["Description"], "Group of all configs relating to software limit switches");

  const json gandel = DefaultConfigJson("gandel b");
  // Sort 1 is absent and the later groups keep their numbers, so Sort identifies a group's place
  // across models and is not a running index. Renumbering after leaving out a group would break
  // this.
  EXPECT_EQ(SortsOf(gandel), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  const auto gandelTypes = TypesOf(gandel);
  EXPECT_EQ(std::count(gandelTypes.begin(), gandelTypes.end(), "CurrentLimitGroup"), 0);

  const json ferrikQ = DefaultConfigJson("ferrik qe");  // "ferrik q" document
  // Sort numbers 3 and 4 are skipped here, which leaves 18 groups ending at Sort 19. Position and
  // Sort agree only for the first three.
  EXPECT_EQ(SortsOf(ferrikQ), (std::vector<int>{0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(ferrikQ["Configs"][1]["Name"], "Current Limit - Supply");
  EXPECT_EQ(ferrikQ["Configs"].back()["Description"], "Configures how the integrated sensor is processed.");

  const json rotalis = DefaultConfigJson("rotalis");
  EXPECT_EQ(TypesOf(rotalis),
            (std::vector<std::string>{"IntegratedSensor", "UnitCoeffGroup", "CustomParams", "AdvancedSensorMeas"}));
  // The wording differs from the "ferrik q" document, which says "the integrated sensor" for its
  // last group, so the two descriptions cannot share one text.
  EXPECT_EQ(rotalis["Configs"][0]["Description"], "Configures how the sensor is processed.");
  EXPECT_EQ(SortsOf(rotalis), (std::vector<int>{1, 2, 3, 4}));

  // The type texts are spelled with blanks here, whereas the "rotalis" document has "CustomParams"
  // as one word. Types are compared as exact text, so the two spellings are not interchangeable.
  EXPECT_EQ(TypesOf(DefaultConfigJson("glowen")), (std::vector<std::string>{"LED Control", "Custom Params"}));
  // "ostrel 2" does choose a tree, yet its default document has no groups, just like that of the
  // unmatched "Glowen" below. An empty "Configs" therefore does not tell a caller that the model
  // is unknown; ChooseConfigTree does.
  EXPECT_EQ(DefaultConfigJson("ostrel 2"), (json{{"Configs", json::array()}}));
  EXPECT_EQ(DefaultConfigJson("Glowen"), (json{{"Configs", json::array()}}));
}

// A group goes when its "Values" is an empty object, an empty array, null or absent; a non-empty
// array such as [1] keeps it. The entry 5 is no object and stays. The empty group behind the 5 is
// expected to stay too, although an identical one at the front is removed, so a change to the loop
// must preserve that.
TEST(PruneEmptyConfigGroups, RemovesGroupsWithoutValues) {
  json configs = json::parse(R"([{"Values":{}},{"Values":{"a":1}},{"Name":"x"},{"Values":[]},{"Values":null},
                                 {"Values":[1]},5,{"Values":{}}])");
  PruneEmptyConfigGroups(configs);
  EXPECT_EQ(configs, json::parse(R"([{"Values":{"a":1}},{"Values":[1]},5,{"Values":{}}])"));
}

// Wraps the text of a "Configs" value into a whole document. The text need not be an array: "null"
// gives a document whose "Configs" is null, which one case below uses. Malformed text throws from
// json::parse and fails the test.
json Doc(const char* configs) { return json{{"Configs", json::parse(configs)}}; }

// The two arguments are not interchangeable. The read-back may hold groups the upload does not
// mention, but each non-empty group and value of the upload must be found in the read-back. Groups
// pair up by type and ordinal, not by position: uploading kP 2 for slot 0 differs even though the
// device holds kP 2 in slot 1. The kind of the read-back value also matters: a read-back 1 accepts
// an uploaded true, while a read-back true refuses an uploaded 1.
TEST(CompareConfigJson, ReadBackAgainstUpload) {
  struct Case {
    const char* what;
    const char* readBack;
    const char* uploaded;
    bool same;
  } cases[] = {
      {"equal", R"([{"Values":{"a":1.0,"b":true,"c":"X"}}])", R"([{"Values":{"a":1.0,"b":true,"c":"X"}}])", true},
      // A fraction that is no block value of a known coding compares in single precision.
      {"fractions 1.0 apart", R"([{"Values":{"a":1.0}}])", R"([{"Values":{"a":2.0}}])", false},
      {"fractions a double's digit apart", R"([{"Values":{"a":0.1}}])", R"([{"Values":{"a":0.1000000000001}}])", true},
      // An integer word of the read-back: the upload's number cut toward zero.
      {"integer word, fraction uploaded", R"([{"Values":{"a":2}}])", R"([{"Values":{"a":2.7}}])", true},
      {"integer word, another integer", R"([{"Values":{"a":2}}])", R"([{"Values":{"a":3}}])", false},
      {"unsigned word, negative uploaded", R"([{"Values":{"a":0}}])", R"([{"Values":{"a":-1}}])", false},
      {"texts differing in case", R"([{"Values":{"u":"Rotations"}}])", R"([{"Values":{"u":"rOTATIONS"}}])", true},
      {"boolean against number", R"([{"Values":{"b":true}}])", R"([{"Values":{"b":1}}])", false},
      {"number against boolean reads it", R"([{"Values":{"b":1}}])", R"([{"Values":{"b":true}}])", true},
      {"number against text", R"([{"Values":{"a":1}}])", R"([{"Values":{"a":"1"}}])", false},
      {"empty groups ignored", R"([{"Values":{}},{"Values":{"a":1}}])", R"([{"Values":{"a":1}},{"Values":null}])", true},
      {"groups in another order", R"([{"Type":"A","Values":{"a":1}},{"Type":"B","Values":{"b":5}}])",
       R"([{"Type":"B","Values":{"b":5}},{"Type":"A","Values":{"a":1}}])", true},
      {"a group the device does not have", R"([{"Type":"A","Values":{"a":1}}])", R"([{"Type":"C","Values":{"a":1}}])",
       false},
      // The groups an upload leaves out are the device's own.
      {"one group of several", R"([{"Type":"A","Values":{"a":1}},{"Type":"B","Values":{"b":5}}])",
       R"([{"Type":"B","Values":{"b":5}}])", true},
      {"slots by ordinal", R"([{"Type":"SlotGroup","Ordinal":0,"Values":{"kP":1}},{"Type":"SlotGroup","Ordinal":1,"Values":{"kP":2}}])",
       R"([{"Type":"SlotGroup","Ordinal":1,"Values":{"kP":2}}])", true},
      {"a slot's values under another ordinal", R"([{"Type":"SlotGroup","Ordinal":0,"Values":{"kP":1}},{"Type":"SlotGroup","Ordinal":1,"Values":{"kP":2}}])",
       R"([{"Type":"SlotGroup","Ordinal":0,"Values":{"kP":2}}])", false},
      {"one group more", R"([{"Values":{"a":1}}])", R"([{"Values":{"a":1}},{"Values":{"b":5}}])", false},
      {"one value more", R"([{"Values":{"a":1}}])", R"([{"Values":{"a":1,"b":5}}])", false},
      // Keys count: the same number under another key is another setting.
      {"same value under another key", R"([{"Values":{"a":1}}])", R"([{"Values":{"z":1}}])", false},
      {"no groups on either side", R"([])", R"(null)", true},
      {"no group named", R"([{"Values":{"a":1}}])", R"([])", true},
      {"group that is not an object", R"([{"Values":{"a":1}}])", R"([3])", false},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each case, so the check after the comparison can parse the same text again
    // and detect a change, such as empty groups being pruned from the caller's document instead of
    // from a copy.
    const json readBack = Doc(c.readBack);
    const json uploaded = Doc(c.uploaded);
    EXPECT_EQ(CompareConfigJson(readBack, uploaded), c.same) << c.what;
    EXPECT_EQ(readBack, Doc(c.readBack)) << c.what;  // the caller's documents are not changed
  }
  // A document without "Configs" counts as one with no groups.
  EXPECT_TRUE(CompareConfigJson(json::object(), json{{"Configs", json::array()}}));
  // The outermost value must be an object. An array is refused even against an empty object, where
  // there would be no group to disagree about.
  EXPECT_FALSE(CompareConfigJson(json::array(), json::object()));
  // NaN, which only an in-memory document can hold, is equal to NaN alone.
  EXPECT_FALSE(CompareConfigJson(json{{"Configs", {{{"Values", {{"a", kNaN}}}}}}},
                                 json{{"Configs", {{{"Values", {{"a", 0.5}}}}}}}));
  // NaN == NaN is false in C++, so an ordinary comparison of the two numbers would report a
  // difference here. The pair needs its own treatment.
  EXPECT_TRUE(CompareConfigJson(json{{"Configs", {{{"Values", {{"a", kNaN}}}}}}},
                                json{{"Configs", {{{"Values", {{"a", kNaN}}}}}}}));
}

// The values of the legacy trees compare as the block words they become: a value the encoding
// clamps (the device holds another one) differs, one that rounds to the word the device holds
// is equal.
TEST(CompareConfigJson, NumbersAsTheBlockWordsTheyBecome) {
  // Worked rows: -0.5 times 1023 is -511.5, which rounds away from zero to -512, so a read-back of
  // -512/1023 is equal and -511/1023 is not. A kP of 0.0000001 times 2^22 is about 0.42 and
  // becomes word 0; 0.0000002 gives about 0.84 and becomes word 1. For the voltage, 11.001 times
  // 256 is about 2816.3, the same word as 11.0, while 11.01 gives about 2818.6 and rounds to 2819.
  const struct {
    // Type and key together select the coding. The tolerance follows from that coding's word size,
    // so there is no common epsilon: 0.0004 is lost in an output fraction but would be a distinct
    // kP.
    const char* type;
    const char* key;
    double readBack;
    double uploaded;
    // False also where the encoding would clamp the upload to exactly what the device holds. A
    // forward peak of 1.9 ends as word 1023, which reads back as 1.0, yet the case must differ so
    // that the caller learns the requested value was not taken.
    bool same;
  } cases[] = {
      {"MotorOutputGroup", "Peak Reverse Output", 0.0, 0.5, false},  // reverse peaks are 0 or below
      // A word the encoding would not write, held by the device and uploaded as shown.
      {"MotorOutputGroup", "Peak Reverse Output", 1.0 / 1023.0, 1.0 / 1023.0, true},
      {"MotorOutputGroup", "Peak Reverse Output", -512.0 / 1023.0, -0.5, true},
      {"MotorOutputGroup", "Peak Reverse Output", -511.0 / 1023.0, -0.5, false},  // the neighbouring word
      {"MotorOutputGroup", "Peak Forward Output", 1.0, 1.9, false},
      {"MotorOutputGroup", "Peak Forward Output", 1.0, 1.0, true},
      {"MotorOutputGroup", "Peak Forward Output", 512.0 / 1023.0, 0.5, true},
      {"MotorOutputGroup", "Nominal Forward Output", 0.0, 0.0004, true},  // within half a word
      {"MotorOutputGroup", "Nominal Forward Output", 0.0, 0.0006, false},
      {"MotorOutputGroup", "Neutral Deadband", 41.0 / 1023.0, 0.04, true},
      {"MotorOutputGroup", "Neutral Deadband", 0.0, 0.04, false},
      {"MotorOutputGroup", "Open Loop Ramp", 1.022, 1.0, true},   // rate word 10
      {"MotorOutputGroup", "Open Loop Ramp", 10.23, 100.0, false},  // beyond the slowest rate
      {"MotorOutputGroup", "Open Loop Ramp", 0.0, -1.0, false},
      {"SlotGroup", "kP", 0.0, -1.0, false},  // unsigned gain
      {"SlotGroup", "kP", 0.5, 0.5, true},
      {"SlotGroup", "kP", 0.0, 0.0000001, true},  // within half a word of 2^-22
      {"SlotGroup", "kP", 0.0, 0.0000002, false},
      {"SlotGroup", "kF", -1.0, -1.0, true},
      {"SlotGroup", "Peak Output", 1.0, 1.5, false},
      {"VoltageCompGroup", "Voltage Compensation Saturation", 11.0, 11.001, true},  // 1/256 V
      {"VoltageCompGroup", "Voltage Compensation Saturation", 11.0, 11.01, false},
      {"VoltageCompGroup", "Voltage Compensation Saturation", 0.0, -3.0, false},
      {"CurrentLimitGroup", "Peak Current Limit", 1.0, 0.0, false},  // the device's least value
      {"SupplyCurrentLimitGroup", "Trigger Threshold Time", 0.25, 0.2504, true},
      {"IntegratedSensor", "Magnet Offset (deg)", 10.01953125, 10.0, true},  // 114 counts
      {"IntegratedSensor", "Magnet Offset (deg)", 10.01953125, 10.2, false},
      {"LED Control", "Maximum Brightness", 0.5, 0.501, true},
      {"LED Control", "Maximum Brightness", 0.5, 1.5, false},
  };
  for (const auto& c : cases) {
    // The brace depth matters: the extra pair around the group makes "Configs" an array with one
    // object. Without it, nlohmann's initializer rules would turn "Configs" itself into the group
    // object. Type and ordinal are the same on both sides, so only the number can decide the
    // result.
    const json readBack = {{"Configs", {{{"Type", c.type}, {"Ordinal", 0}, {"Values", {{c.key, c.readBack}}}}}}};
    const json uploaded = {{"Configs", {{{"Type", c.type}, {"Ordinal", 0}, {"Values", {{c.key, c.uploaded}}}}}}};
    EXPECT_EQ(CompareConfigJson(readBack, uploaded), c.same) << c.type << " " << c.key << " " << c.uploaded;
  }
}

TEST(UnitConversions, RampAndFixedPointAndFractions) {
  struct Case {
    const char* what;
    // A double so that one table can hold results of different types; it represents every 32-bit
    // integer exactly, so the casts lose nothing.
    double got;
    double expected;
  } cases[] = {
      {"ramp 0.01 s", static_cast<double>(RampSecondsToRaw(0.01)), 1023},
      {"ramp 20 s", static_cast<double>(RampSecondsToRaw(20)), 1},
      {"ramp 1 s", static_cast<double>(RampSecondsToRaw(1)), 10},
      {"ramp 0 s", static_cast<double>(RampSecondsToRaw(0)), 0},
      {"ramp -1 s", static_cast<double>(RampSecondsToRaw(-1)), 0},
      {"ramp NaN", static_cast<double>(RampSecondsToRaw(kNaN)), 0},
      {"ramp +inf", static_cast<double>(RampSecondsToRaw(kInf)), 1},
      {"ramp tiny", static_cast<double>(RampSecondsToRaw(1e-300)), 4294967295.0},
      {"raw 1023", RawToRampSeconds(1023), 0.010},
      {"raw 1", RawToRampSeconds(1), 10.23},
      {"raw 10 (kept: just below 1.023)", RawToRampSeconds(10), 1.022},
      {"raw 0", RawToRampSeconds(0), 0.0},
      {"raw max", RawToRampSeconds(4294967295u), 0.0},
      {"ufix 0.5", static_cast<double>(ToUnsignedFixed22(0.5)), 2097152},
      {"ufix -3", static_cast<double>(ToUnsignedFixed22(-3)), 0},
      {"ufix half up", static_cast<double>(ToUnsignedFixed22(2.5 / 4194304.0)), 3},
      {"ufix huge", static_cast<double>(ToUnsignedFixed22(1e300)), 4294967295.0},
      {"ufix +inf", static_cast<double>(ToUnsignedFixed22(kInf)), 4294967295.0},
      {"ufix NaN", static_cast<double>(ToUnsignedFixed22(kNaN)), 0},
      {"sfix -0.5", static_cast<double>(ToSignedFixed22(-0.5)), -2097152},
      {"sfix half away", static_cast<double>(ToSignedFixed22(-2.5 / 4194304.0)), -3},
      {"sfix -huge", static_cast<double>(ToSignedFixed22(-1e300)), -2147483647},
      {"sfix +inf", static_cast<double>(ToSignedFixed22(kInf)), 2147483647},
      {"sfix NaN", static_cast<double>(ToSignedFixed22(kNaN)), 0},
      {"frac 5000", Raw1023ToFraction(5000), 1.0},
      {"frac 512", Raw1023ToFraction(512), 512 / 1023.0},
      {"sfrac -2000", SignedRaw1023ToFraction(-2000), -1.0},
      {"sfrac min", SignedRaw1023ToFraction(std::numeric_limits<int32_t>::min()), -1.0},
      {"to frac 1.5", static_cast<double>(FractionToRaw1023(1.5)), 1023},
      {"to frac 0.5", static_cast<double>(FractionToRaw1023(0.5)), 512},
      {"to frac -0.1", static_cast<double>(FractionToRaw1023(-0.1)), 0},
      {"to frac NaN", static_cast<double>(FractionToRaw1023(kNaN)), 0},
      {"to frac +inf", static_cast<double>(FractionToRaw1023(kInf)), 1023},
      {"to sfrac -0.5", static_cast<double>(SignedFractionToRaw1023(-0.5)), -512},
      {"to sfrac 0.5", static_cast<double>(SignedFractionToRaw1023(0.5)), 512},
      {"to sfrac -inf", static_cast<double>(SignedFractionToRaw1023(-kInf)), -1023},
      {"to sfrac 2", static_cast<double>(SignedFractionToRaw1023(2)), 1023},
      {"to sfrac NaN", static_cast<double>(SignedFractionToRaw1023(kNaN)), 0},
  };
  // EXPECT_DOUBLE_EQ allows 4 units in the last place, which absorbs division error in the
  // fractions. Neighbouring 32-bit integers lie much further apart than that, so the raw words are
  // still checked exactly.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.expected) << c.what;
}

}  // namespace
