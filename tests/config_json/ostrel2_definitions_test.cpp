/*
 * Checks how Ostrel 2 settings convert between JSON and blocks of numbered records, steered by a
 * definitions document that gives each value its group, name, number and a sample Format. Reading
 * finds the definition by record number and fills the Values of its group. Writing joins group and
 * value name into a key, looks up the definition and emits the records in ascending number order.
 * The JSON kind of the Format sample decides the coding in both directions. A separate comparison
 * then tells whether an upload agrees with a later read. Some tests use the built-in definitions
 * through the model text, others pass small definitions of their own.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include <nlohmann/json.hpp>

#include "config_block_support.h"
#include "diagnostics/config2/ostrel2_definitions.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::GetOstrel2ConfigDefinitions;
using namespace kyvo::vireon::diagnostics::config2;
using namespace config_json_test;

// Records carry a real value as the raw bits of a float. Comparing bits also tells -0.0 from 0.0,
// which == on floats would treat as equal.
uint32_t Ostrel2Bits(float value) { return std::bit_cast<uint32_t>(value); }

// Name and Values are all that writing needs from a group; the Type, Ordinal, Sort and Description
// that a read also shows are left out.
json Group(const std::string& name, json values) { return json{{"Name", name}, {"Values", std::move(values)}}; }
json Document(json groups) { return json{{"Configs", std::move(groups)}}; }

TEST(Ostrel2Definitions, DocumentShape) {
  const json& definitions = GetOstrel2ConfigDefinitions();
  const json& groups = definitions.at("Configs");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0]["Name"], "Feature Enable/Disable");
  EXPECT_EQ(groups[3]["Name"], "Custom Params");
  std::vector<int> numbers;
  for (const json& group : groups) {
    EXPECT_EQ(group["Type"], "");
    EXPECT_EQ(group["Ordinal"], 0);
    EXPECT_EQ(group["Sort"], 0);
    // Numbers are collected in document order and not sorted, so the list below also fixes that
    // they rise from one group to the next without repeats.
    for (const json& definition : group["Definitions"]) numbers.push_back(definition["Number"]);
  }
  EXPECT_EQ(numbers, (std::vector<int>{800, 818, 820, 824, 825, 826, 828, 829, 830, 831, 832}));
  // Format is a sample whose JSON kind selects the coding, so the kind is what has to be right
  // here, not the sample's value.
  EXPECT_TRUE(groups[0]["Definitions"][0]["Format"].is_boolean());
  EXPECT_TRUE(groups[1]["Definitions"][0]["Format"].is_number_float());
  EXPECT_TRUE(groups[3]["Definitions"][0]["Format"].is_number_integer());
}

TEST(Ostrel2Definitions, LookupByModelTextAndGeneration) {
  const std::string matching = "ostrel 2 vers. s";
  // This compares addresses: the lookup hands out the shared definitions object itself. The misses
  // that follow come from a capital letter, from the flag being true, and from a null text, which
  // is refused even though the length says 8.
  EXPECT_EQ(LookupConfigDefinitions(matching.data(), matching.size(), false), &GetOstrel2ConfigDefinitions());
  EXPECT_EQ(LookupConfigDefinitions("Ostrel 2", 8, false), nullptr);
  EXPECT_EQ(LookupConfigDefinitions("ostrel 2", 8, true), nullptr);
  EXPECT_EQ(LookupConfigDefinitions(nullptr, 8, false), nullptr);

  // A refused model must leave the output alone in both directions. The read is refused because of
  // the flag and the write because of the capital letter, and the earlier content has to survive
  // each time.
  json out = json{{"kept", 1}};
  EXPECT_EQ(Ostrel2DefinitionsToJson("ostrel 2", RecordBlock({}), true, out), StatusCode::InvalidModel);
  EXPECT_EQ(out, (json{{"kept", 1}}));
  ConfigByteArray block = RecordBlock({{1, 2}});
  EXPECT_EQ(Ostrel2DefinitionsFromJson("Ostrel 2", Document(json::array({Group("Custom Params", {{"Custom Param 0", 1}})})),
                                       false, block),
            StatusCode::InvalidModel);
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}}));
}

TEST(Ostrel2Definitions, ReadDirectionStatusAndEmptyGroups) {
  json out;
  // Three bytes are too short for the four-byte header, so the length is refused although the
  // first byte is the accepted 19. Below, the length is right but the first byte is 20, and the
  // status is the version one instead.
  EXPECT_EQ(Ostrel2DefinitionsToJson("ostrel 2", BlockOfBytes({19, 0, 0}), false, out), StatusCode::InvalidParamValue);
  EXPECT_TRUE(out.is_null());
  EXPECT_EQ(Ostrel2DefinitionsToJson("ostrel 2", BlockOfBytes({20, 0, 0, 0}), false, out),
            StatusCode::FirmwareVersNotCompatible);
  EXPECT_TRUE(out.is_null());

  // The header's upper bytes are not examined.
  ASSERT_EQ(Ostrel2DefinitionsToJson("ostrel 2", BlockOfBytes({19, 7, 7, 7}), false, out), StatusCode::OK);
  ASSERT_EQ(out["Configs"].size(), 4u);
  for (const json& group : out["Configs"]) {
    // A group without records still appears, with null Values and not an empty object.
    EXPECT_TRUE(group["Values"].is_null());
    // The six keys are the five descriptive ones and Values; the Definitions list is not carried
    // over into a read.
    EXPECT_EQ(group.size(), 6u);
  }
  // The whole text can be compared because nlohmann::json keeps object keys in sorted order.
  EXPECT_EQ(out["Configs"][1].dump(),
            R"({"Description":"Mounting orientation configurations","Name":"Mounting Orientation","Ordinal":0,)"
            R"("Sort":0,"Type":"","Values":null})");
}

TEST(Ostrel2Definitions, ReadDirectionDecodesByFormat) {
  // Record 800 appears twice and the first one counts, so the flag stays true. 801 has no
  // definition and is skipped. 0x3F800000 is the float 1.0, and 0xFFFFFFFF reads as -1 because the
  // Format of 831 is a signed integer.
  ConfigByteArray block = RecordBlock({{800, 1}, {800, 0}, {801, 5}, {824, 0x3F800000}, {831, 0xFFFFFFFF}, {832, 7}});
  // The length goes from 4 + 6 * 6 = 40 to 37. The incomplete record for 832 must be dropped
  // without an error, which is why Custom Param 1 is absent below.
  block.length -= 6;  // the last record is cut: 3 of its bytes remain
  block.length += 3;
  json out;
  ASSERT_EQ(Ostrel2DefinitionsToJson("ostrel 2", block, false, out), StatusCode::OK);
  const json& groups = out["Configs"];
  EXPECT_EQ(groups[0]["Values"], (json{{"Enable Compass", true}}));
  EXPECT_EQ(groups[1]["Values"], (json{{"Yaw Pose", 1.0}}));
  EXPECT_TRUE(groups[2]["Values"].is_null());
  EXPECT_EQ(groups[3]["Values"], (json{{"Custom Param 0", -1}}));
}

// Every format kind through a definitions document of the same shape.
TEST(Ostrel2Definitions, EveryFormatKindBothWays) {
  json definitions = json::parse(R"({"Configs":[{"Name":"G","Type":"t","Description":"d","Ordinal":1,"Sort":2,
    "Definitions":[{"Name":"b","Format":false,"Number":1},{"Name":"f","Format":0.5,"Number":2},
                   {"Name":"i","Format":-1,"Number":3},{"Name":"u","Format":1,"Number":4},
                   {"Name":"s","Format":"abc","Number":5},{"Name":"n","Format":null,"Number":6}]}]})");
  // A plain int literal would make this a signed JSON number; the cast is what selects the
  // unsigned coding.
  definitions["Configs"][0]["Definitions"][3]["Format"] = static_cast<uint64_t>(1);  // an unsigned sample
  ASSERT_TRUE(definitions["Configs"][0]["Definitions"][3]["Format"].is_number_unsigned());

  // Text is packed with its first character in the lowest byte, so 0x00636261 is "abc" followed by
  // a zero. The flag's raw value 2 checks that anything but zero reads as true.
  const auto block = RecordBlock({{1, 2}, {2, Ostrel2Bits(-2.5f)}, {3, 0xFFFFFFFE}, {4, 0xFFFFFFFF}, {5, 0x00636261}, {6, 9}});
  json out;
  ASSERT_EQ(ConfigBytesToDefinitionsJson(block.bytes, static_cast<int32_t>(block.length), definitions, out), 0);
  const json& values = out["Configs"][0]["Values"];
  EXPECT_EQ(values["b"], true);
  EXPECT_EQ(values["f"], -2.5);
  EXPECT_EQ(values["i"], -2);
  // Reading caps an unsigned value at 0x7FFFFFFF, so 0xFFFFFFFF shows as 2147483647. Writing has
  // no such cap, as the 1e12 case below shows.
  EXPECT_EQ(values["u"], 2147483647u);
  EXPECT_TRUE(values["u"].is_number_unsigned());
  EXPECT_EQ(values["s"], "abc");
  // A null Format gives 0 whatever the record holds, here 9, and writing stores 0 whatever the
  // upload says.
  EXPECT_EQ(values["n"], 0);
  EXPECT_EQ(out["Configs"][0]["Type"], "t");
  EXPECT_EQ(out["Configs"][0]["Sort"], 2);

  // Real numbers are cut toward zero and stop at the limits of the target: -3.9 becomes -3 or,
  // unsigned, 0, and 1e12 becomes the largest word. A whole number keeps its low 32 bits instead,
  // so 0x100000005 gives 5. Text is cut to four bytes or padded with zeros.
  struct Case {
    const char* name;
    json value;
    uint32_t raw;
  } cases[] = {
      {"b", true, 1},           {"f", 90, Ostrel2Bits(90.0f)},      {"f", true, Ostrel2Bits(1.0f)},
      {"i", -3.9, 0xFFFFFFFD},  {"i", 1e12, 0x7FFFFFFF},     {"i", 0x100000005LL, 5},
      {"u", -3.9, 0},           {"u", 1e12, 0xFFFFFFFF},     {"u", false, 0},
      {"s", "ab", 0x00006261},  {"s", "abcdef", 0x64636261}, {"n", "anything", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(DefinitionsJsonToConfigBytes(definitions, Document(json::array({Group("G", {{c.name, c.value}})})), bytes),
              0)
        << c.name << " " << c.value;
    // at(0) throws when no record was written, so an empty result fails the test and is not read
    // out of range.
    EXPECT_EQ(RecordsOf(BlockOfBytes(bytes)).at(0).second, c.raw) << c.name << " " << c.value;
  }
  // The kinds do not convert freely: a real accepts true, but a flag refuses 1, and numbers refuse
  // text and null.
  for (const auto& [name, value] : std::vector<std::pair<const char*, json>>{
           {"b", 1}, {"f", "1.0"}, {"i", "1"}, {"s", 1}, {"f", nullptr}}) {
    // The marker must still be the sole content afterwards, so a refused upload neither clears nor
    // extends the output.
    std::vector<uint8_t> bytes{0xEE};
    EXPECT_EQ(DefinitionsJsonToConfigBytes(definitions, Document(json::array({Group("G", {{name, value}})})), bytes),
              StatusCode::InvalidParamValue)
        << name << " " << value;
    EXPECT_EQ(bytes, std::vector<uint8_t>{0xEE});
  }
}

TEST(Ostrel2Definitions, WriteDirectionOrderKeysAndFailures) {
  // Ascending signal numbers whatever the upload's order.
  ConfigByteArray block;
  const json upload = Document(json::array({Group("Gyro Sensitivities", {{"Yaw Error About Z", 2.0}}),
                                            Group("Feature Enable/Disable", {{"Enable Compass", true}})}));
  ASSERT_EQ(Ostrel2DefinitionsFromJson("ostrel 2", upload, false, block), StatusCode::OK);
  // Four header bytes plus two records of six bytes, each a two-byte number and a four-byte value.
  EXPECT_EQ(block.length, 16u);
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{800, 1}, {830, Ostrel2Bits(2.0f)}}));

  // Only the joined text matters: "Feature Enable" + "Disable/Enable Compass" is the same key.
  ASSERT_EQ(Ostrel2DefinitionsFromJson(
                "ostrel 2", Document(json::array({Group("Feature Enable", {{"Disable/Enable Compass", false}})})),
                false, block),
            StatusCode::OK);
  // Both spellings join to "Feature Enable/Disable/Enable Compass". A cleared flag is written as a
  // record with 0 and not left out, and the two records of the earlier upload are gone, so the
  // block is replaced and not extended.
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{800, 0}}));

  // Only the first occurrence of a key counts.
  ASSERT_EQ(Ostrel2DefinitionsFromJson("ostrel 2",
                                       Document(json::array({Group("Custom Params", {{"Custom Param 1", 4}}),
                                                             Group("Custom Params", {{"Custom Param 1", 5}})})),
                                       false, block),
            StatusCode::OK);
  // This is the reverse of the legacy IMU groups, where the last of several matching groups wins.
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{832, 4}}));

  json noName = Document(json::array({json{{"Values", {{"Yaw Pose", 1.0}}}}}));
  // An empty array counts as no values, so the missing Name does no harm. The second group
  // supplies a value, without which the upload would be refused for having none.
  json emptyNoName = Document(json::array({json{{"Values", json::array()}}, Group("Custom Params", {{"Custom Param 0", 3}})}));
  struct Case {
    const char* what;
    json document;
    int32_t status;
  } cases[] = {
      {"a number for a boolean", Document(json::array({Group("Feature Enable/Disable", {{"Enable Compass", 1}})})),
       StatusCode::InvalidParamValue},
      {"no matching name", Document(json::array({Group("Custom Params", {{"Custom Param 9", 1}})})),
       StatusCode::InvalidParamValue},
      // A value the definitions do not have is refused with the others, not passed over.
      {"an unknown name beside a known one",
       Document(json::array({Group("Custom Params", {{"Custom Param 0", 3}, {"Custom Param 9", 1}})})),
       StatusCode::InvalidParamValue},
      {"an unknown group beside a known one",
       Document(json::array({Group("Custom Params", {{"Custom Param 0", 3}}), Group("Other Params", {{"Custom Param 0", 3}})})),
       StatusCode::InvalidParamValue},
      {"no values at all", Document(json::array({Group("Custom Params", nullptr)})), StatusCode::InvalidParamValue},
      {"no Configs", json::object(), StatusCode::InvalidParamValue},
      {"group without Values", Document(json::array({json{{"Name", "Custom Params"}}})), StatusCode::InvalidParamValue},
      {"group with values but no Name", noName, StatusCode::InvalidParamValue},
      {"Values a scalar", Document(json::array({Group("Custom Params", 3)})), StatusCode::InvalidParamValue},
      {"Values a non-empty array", Document(json::array({Group("Custom Params", json::array({1}))})),
       StatusCode::InvalidParamValue},
      {"root not an object", json::array(), StatusCode::InvalidParamValue},
      {"empty Values need no Name", emptyNoName, StatusCode::OK},
      {"integer for a float", Document(json::array({Group("Mounting Orientation", {{"Yaw Pose", 90}})})), StatusCode::OK},
  };
  for (const Case& c : cases) {
    // The record planted here must survive each refusal. Cases that pair a valid value with an
    // unknown one would expose a write that starts before the whole upload has been checked.
    ConfigByteArray kept = RecordBlock({{1, 2}});
    EXPECT_EQ(Ostrel2DefinitionsFromJson("ostrel 2", c.document, false, kept), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(RecordsOf(kept), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}})) << c.what;
    }
  }
}

// The read-back check pairs values by group and value name (every group of the definitions has
// the same empty Type) and compares them as the definition encodes them.
TEST(Ostrel2Definitions, ReadBackMatchesEachUploadedValueByName) {
  const json& definitions = GetOstrel2ConfigDefinitions();
  json readBack;
  // 0.1f is shown as a double slightly above 0.1, so comparing it directly with an uploaded 0.1
  // would fail. Encoding both as floats gives the same bits.
  ASSERT_EQ(Ostrel2DefinitionsToJson("ostrel 2",
                                     RecordBlock({{800, 1}, {824, Ostrel2Bits(90.0f)}, {825, Ostrel2Bits(0.1f)}, {831, 7}}),
                                     false, readBack),
            0);
  // An upload matches when each of its values is found in the read with the same encoding; the
  // read may hold more, as the lone Yaw Pose case shows. A value absent from the read is a
  // mismatch even if the upload asks for 0, and so is an upload with no Configs.
  struct Case {
    const char* what;
    json upload;
    bool same;
  } cases[] = {
      {"every value read", json::parse(readBack.dump()), true},
      {"one value of a later group", Document(json::array({Group("Mounting Orientation", {{"Yaw Pose", 90.0}})})), true},
      {"an integer for a real, a double for a single", 
       Document(json::array({Group("Mounting Orientation", {{"Yaw Pose", 90}, {"Pitch Pose", 0.1}})})), true},
      {"the joined key", Document(json::array({Group("Feature Enable", {{"Disable/Enable Compass", true}})})), true},
      {"groups as an object", json{{"Configs", {{"g", Group("Custom Params", {{"Custom Param 0", 7}})}}}}, true},
      {"another value", Document(json::array({Group("Mounting Orientation", {{"Yaw Pose", 45.0}})})), false},
      {"another group's value of the same name",
       Document(json::array({Group("Custom Params", {{"Yaw Pose", 90.0}})})), false},
      {"a value the device does not show", Document(json::array({Group("Custom Params", {{"Custom Param 1", 0}})})),
       false},
      {"a flag cleared", Document(json::array({Group("Feature Enable/Disable", {{"Enable Compass", false}})})), false},
      {"a value of the wrong kind", Document(json::array({Group("Custom Params", {{"Custom Param 0", "7"}})})), false},
      {"Values a scalar", Document(json::array({Group("Custom Params", 7)})), false},
      {"no Configs", json::object(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefinitionsJsonMatches(definitions, readBack, c.upload), c.same) << c.what;
  }
  // The same upload matched the full read above, so the empty read is the sole reason for the
  // mismatch.
  EXPECT_FALSE(DefinitionsJsonMatches(definitions, json::object(), cases[1].upload));

  // An unsigned number shows at most the read's cap, which is what it is compared as.
  const json unsignedDefinitions = json::parse(
      R"({"Configs":[{"Name":"G","Type":"","Description":"","Ordinal":0,"Sort":0,
          "Definitions":[{"Name":"u","Format":4294967295,"Number":1}]}]})");
  ASSERT_TRUE(unsignedDefinitions["Configs"][0]["Definitions"][0]["Format"].is_number_unsigned());
  // The read shows this record as 2147483647 while the upload says 4294967295. They agree because
  // the uploaded value passes through the same cap before the comparison.
  const auto block = RecordBlock({{1, 0xFFFFFFFF}});
  json shown;
  ASSERT_EQ(ConfigBytesToDefinitionsJson(block.bytes, static_cast<int32_t>(block.length), unsignedDefinitions, shown), 0);
  EXPECT_TRUE(DefinitionsJsonMatches(unsignedDefinitions, shown,
                                     Document(json::array({Group("G", {{"u", 4294967295u}})}))));
}

TEST(Ostrel2Definitions, ReadOutputUploadedUnchangedGivesTheRecordsBack) {
  // The records are out of order and hold awkward floats: negative zero, a denormal (1e-40) and
  // one near the upper limit (3.0e38). Each must come back bit for bit.
  const std::vector<std::pair<uint16_t, uint32_t>> records = {
      {832, 0xFFFFFF00}, {800, 5}, {818, 0}, {820, 1}, {824, Ostrel2Bits(90.0f)}, {825, Ostrel2Bits(-0.0f)},
      {826, Ostrel2Bits(1e-40f)}, {828, Ostrel2Bits(3.0e38f)}, {829, 0}, {830, Ostrel2Bits(0.1f)}, {831, 0x7FFFFFFF}, {807, 9}};
  json out;
  ASSERT_EQ(Ostrel2DefinitionsToJson("ostrel 2", RecordBlock(records), false, out), 0);
  ConfigByteArray block;
  // Going through dump and parse puts the values through text, so the printed digits must be
  // enough to restore the same float.
  ASSERT_EQ(Ostrel2DefinitionsFromJson("ostrel 2", json::parse(out.dump()), false, block), 0);
  std::vector<std::pair<uint16_t, uint32_t>> expected;
  for (const auto& [number, raw] : records) {
    if (number == 807) continue;  // no definition
    expected.emplace_back(number, number == 800 ? 1u : raw);  // a boolean comes back as 1
  }
  // Pairs sort by number first, which matches the ascending order in which records are written.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RecordsOf(block), expected);
}

}  // namespace
