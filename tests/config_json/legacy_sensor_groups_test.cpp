/*
 * Checks that legacy config blocks and JSON documents convert into each other correctly for two
 * models, "ostrel imu" and "rotalis". A block is filled word by word or encoded from JSON, then
 * inspected through its words, the resulting document or the decoded tree. Some tests go through
 * ConfigBytesToJson and JsonToConfigBytes, which take the model text; others call FromConfigBytes
 * and ToConfigBytes on a tree and so leave JSON out. A refused upload must leave the caller's
 * block as it was, which the tests detect with a marker byte planted beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/ostrel_imu_group.h"
#include "diagnostics/config2/rotalis_group.h"
#include "legacy_block_support.h"
#include "support/float_constants.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::diagnostics::config2;
using namespace legacy_block_test;

using kyvo::test::kNaN;

// Name and Type get the same text, so a group built here is matched or passed over by that one
// spelling, whichever of the two keys the reader looks at.
json TypedGroup(const char* type, json values) {
  return json{{"Name", type}, {"Type", type}, {"Ordinal", 0}, {"Values", std::move(values)}};
}

// ---- legacy IMU ----

TEST(OstrelIMUGroup, InvertSettingBothWays) {
  ConfigByteArray block;
  // The 0x5A fill puts noise in every word except the setting, the tag included. Decoding must
  // still succeed and show Invert alone, so the other words are neither checked nor reported.
  std::memset(block.bytes, 0x5A, sizeof block.bytes);
  block.length = 128;
  WriteBlockWord(block, 0x07C, 1);
  json document;
  ASSERT_EQ(ConfigBytesToJson("ostrel imu", block, document), StatusCode::OK);
  ASSERT_EQ(document["Configs"].size(), 1u);
  EXPECT_EQ(document["Configs"][0]["Type"], "ConfigGroup");
  EXPECT_EQ(document["Configs"][0]["Values"], (json{{"Invert", 1}}));

  // Encoding clears everything but the tag and the setting, whatever the decoded block held.
  ConfigByteArray encoded;
  // A word the encoder left unwritten would still read 0xCCCCCCCC in the loop below, and
  // bytes[128] shows that nothing is written past the 128 bytes of the block.
  std::memset(encoded.bytes, 0xCC, sizeof encoded.bytes);
  ASSERT_EQ(JsonToConfigBytes("ostrel imu", document, encoded), StatusCode::OK);
  EXPECT_EQ(encoded.length, 128u);
  // The conditional binds more loosely than ||, so 1 is expected both at the tag (word 0) and at
  // the setting, and 0 at the other offsets.
  for (uint32_t at = 0; at < 128; at += 4) EXPECT_EQ(ReadBlockWord(encoded, at), at == 0 || at == 0x07C ? 1u : 0u) << at;
  EXPECT_EQ(encoded.bytes[128], 0xCC);

  // What a read shows is what the read-back comparison of an upload sees.
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("ostrel imu", encoded, readBack), StatusCode::OK);
  EXPECT_TRUE(CompareConfigJson(readBack, document));

  // All 32 bits set must come out as -1, the two's complement reading of the word. The value 1
  // used above cannot tell a signed reading from an unsigned one.
  WriteBlockWord(block, 0x07C, 0xFFFFFFFF);
  OstrelIMUGroup tree;
  tree.FromConfigBytes(block);
  EXPECT_EQ(tree.general.invert, -1);
}

TEST(OstrelIMUGroup, UploadedInvert) {
  // Numbers and booleans are converted to a whole number: true gives 1, 2.9 is cut to 2, and -4 is
  // stored as 0xFFFFFFFC. Text is refused even when it spells a number, and so is null.
  const struct {
    json invert;
    int32_t status;
    uint32_t word;
  } cases[] = {{true, 0, 1}, {2.9, 0, 2}, {-4, 0, static_cast<uint32_t>(-4)}, {"1", StatusCode::InvalidJson, 0},
               {nullptr, StatusCode::InvalidJson, 0}};
  for (const auto& c : cases) {
    ConfigByteArray block;
    // Marker for the refused cases: the tag that a successful encoding puts in word 0 would
    // replace this byte.
    block.bytes[0] = 0xCC;
    const json upload = {{"Configs", json::array({TypedGroup("ConfigGroup", {{"Invert", c.invert}})})}};
    ASSERT_EQ(JsonToConfigBytes("ostrel imu", upload, block), c.status) << c.invert;
    if (c.status == 0) {
      EXPECT_EQ(ReadBlockWord(block, 0x07C), c.word) << c.invert;
    } else {
      EXPECT_EQ(block.bytes[0], 0xCC) << c.invert;
    }
  }
  // Matched case-sensitively; the last of several groups wins; the starting setting is 0.
  ConfigByteArray block;
  const json upload = {{"Configs", json::array({TypedGroup("configgroup", {{"Invert", 5}}), TypedGroup("ConfigGroup", {{"Invert", 3}}),
                                                TypedGroup("ConfigGroup", {{"Invert", 6}})})}};
  ASSERT_EQ(JsonToConfigBytes("ostrel imu", upload, block), StatusCode::OK);
  EXPECT_EQ(ReadBlockWord(block, 0x07C), 6u);
  // The block still holds 6 from the upload before. Reading 0 now shows that the setting does not
  // start from the block's old content, and that an unmatched group is passed over without an
  // error.
  ASSERT_EQ(JsonToConfigBytes("ostrel imu", json{{"Configs", json::array({TypedGroup("configgroup", {{"Invert", 5}})})}}, block),
            StatusCode::OK);
  EXPECT_EQ(ReadBlockWord(block, 0x07C), 0u);
  // A matched group has to carry its value: empty Values are refused here, while a group of
  // another type was merely skipped above.
  ASSERT_EQ(JsonToConfigBytes("ostrel imu", json{{"Configs", json::array({TypedGroup("ConfigGroup", json::object())})}}, block),
            StatusCode::InvalidJson);
}

// ---- legacy encoder ----

TEST(RotalisParamBlock, EveryWordDecodesToItsOwnValue) {
  // The unit text (words 9 and 10) is checked on its own below.
  CheckOffsetGolden("rotalis", 52,
                    {{0x04, "IntegratedSensor", false, "Absolute Sensor Range", Coding::Int},
                     {0x08, "IntegratedSensor", false, "Sensor Initialization Strategy", Coding::Int},
                     {0x0C, "IntegratedSensor", false, "Sensor Direction", Coding::Flag},
                     {0x14, "AdvancedSensorMeas", false, "Velocity Period", Coding::Uint},
                     {0x18, "AdvancedSensorMeas", false, "Velocity Window", Coding::Uint},
                     {0x1C, "CustomParams", false, "Custom Param 0", Coding::Int},
                     {0x20, "CustomParams", false, "Custom Param 1", Coding::Int},
                     {0x30, "UnitCoeffGroup", false, "Sensor Time Base", Coding::Int},
                     {0x10, "IntegratedSensor", false, "Magnet Offset (deg)", Coding::MagnetOffset},
                     {0x24, "UnitCoeffGroup", false, "Unit String", Coding::Skip},
                     {0x28, "UnitCoeffGroup", false, "Unit String", Coding::Skip},
                     {0x2C, "UnitCoeffGroup", false, "Sensor Coefficient", Coding::Coefficient27}});
}

TEST(RotalisGroup, CodingsOfOffsetCoefficientAndUnit) {
  // The expected words fit degrees * 4096 / 360 plus one half, cut toward zero: 90 gives 1024.5
  // and so 1024, while -1 gives -11.38 + 0.5 = -10.88 and so -10. NaN becomes 0, and a value too
  // large stops at the biggest signed word.
  const struct {
    double degrees;
    uint32_t word;
  } offsets[] = {{90.0, 1024}, {-1.0, static_cast<uint32_t>(-10)}, {360.0, 4096}, {kNaN, 0}, {1e12, 0x7FFFFFFF}};
  for (const auto& c : offsets) {
    RotalisGroup tree;
    tree.integratedSensor.magnetOffset = c.degrees;
    ConfigByteArray block;
    tree.ToConfigBytes(block);
    // Offsets are decimal bytes in this test: 16 is the 0x10 of the table above, 44 is its 0x2C,
    // and the unit text starts at 36, its 0x24.
    EXPECT_EQ(ReadBlockWord(block, 16), c.word) << c.degrees;
  }
  // Fixed point with 27 fraction bits in an unsigned word, so 1.0 is 1 << 27. Negative values and
  // NaN become 0. 40.0 would need 40 * 2^27, more than 32 bits hold, and stops at 0xFFFFFFFF.
  const struct {
    double coefficient;
    uint32_t word;
  } coefficients[] = {{1.0, 1u << 27}, {0.5, 1u << 26}, {-0.5, 0}, {40.0, 0xFFFFFFFF}, {kNaN, 0}};
  for (const auto& c : coefficients) {
    RotalisGroup tree;
    tree.unitCoeff.sensorCoefficient = c.coefficient;
    ConfigByteArray block;
    tree.ToConfigBytes(block);
    EXPECT_EQ(ReadBlockWord(block, 44), c.word) << c.coefficient;
  }
  // The field has eight bytes. "rotations" has nine letters, so its key is stored instead; the
  // match ignores case, which is why "Rotations" reads back in small letters. "deg" fits and is
  // stored as it is.
  const struct {
    const char* unit;
    const char* stored;
    const char* readBack;
  } units[] = {{"rotations", "______03", "rotations"}, {"Rotations", "______03", "rotations"}, {"deg", "deg", "deg"},
               {"", "", ""}};
  for (const auto& c : units) {
    RotalisGroup tree;
    tree.unitCoeff.unitString = c.unit;
    ConfigByteArray block;
    tree.ToConfigBytes(block);
    // The ninth byte keeps the copy terminated, because an eight-character key fills the field and
    // leaves no zero of its own.
    char stored[9] = {};
    std::memcpy(stored, block.bytes + 36, 8);
    EXPECT_STREQ(stored, c.stored) << c.unit;
    // Text length plus zero bytes must make up the whole field, so whatever follows the text is
    // zero: "deg" gives 3 + 5.
    EXPECT_EQ(std::string(stored).size() + std::count(block.bytes + 36, block.bytes + 44, 0), 8u) << c.unit;
    RotalisGroup back;
    back.FromConfigBytes(block);
    EXPECT_EQ(back.unitCoeff.unitString, c.readBack) << c.unit;
  }

  ConfigByteArray block;
  block.length = 52;
  // Decoding reverses the scales: 1024 * 360 / 4096 is 90 and 2^27 / 2^27 is 1. Both are exact in
  // a double, so plain equality is enough.
  WriteBlockWord(block, 16, 1024);
  WriteBlockWord(block, 44, 1u << 27);
  // Any bit pattern other than zero should count as true; 7 is written back as 1, so a round trip
  // does not keep the word's original bits.
  WriteBlockWord(block, 12, 7);
  RotalisGroup tree;
  tree.FromConfigBytes(block);
  EXPECT_EQ(tree.integratedSensor.magnetOffset, 90.0);
  EXPECT_EQ(tree.unitCoeff.sensorCoefficient, 1.0);
  EXPECT_TRUE(tree.integratedSensor.sensorDirection);
  ConfigByteArray encoded;
  tree.ToConfigBytes(encoded);
  EXPECT_EQ(ReadBlockWord(encoded, 12), 1u);
}

TEST(RotalisGroup, DocumentAndEncodedBlock) {
  ConfigByteArray block;
  block.length = 52;
  WriteBlockWord(block, 0, 9);  // not examined
  WriteBlockWord(block, 4, 2);
  WriteBlockWord(block, 8, 1);
  // With all bits set, a signed reading would show -1. The document must show 4294967295 as an
  // unsigned number.
  WriteBlockWord(block, 20, 0xFFFFFFFF);
  std::memcpy(block.bytes + 36, "______16", 8);
  WriteBlockWord(block, 48, 2);
  // The document already has an entry. Decoding appends to Configs, so the four decoded groups
  // start at index 1 and the size becomes 5.
  json out = {{"Configs", json::array({"earlier"})}};
  ASSERT_EQ(ConfigBytesToJson("rotalis", block, out), StatusCode::OK);
  const json& configs = out["Configs"];
  ASSERT_EQ(configs.size(), 5u);
  EXPECT_EQ(configs[1]["Name"], "Integrated Sensor");
  EXPECT_EQ(configs[1]["Values"], (json{{"Absolute Sensor Range", 2}, {"Sensor Initialization Strategy", 1},
                                        {"Sensor Direction", false}, {"Magnet Offset (deg)", 0.0}}));
  EXPECT_EQ(configs[2]["Values"], (json{{"Unit String", "centimeter"}, {"Sensor Coefficient", 0.0}, {"Sensor Time Base", 2}}));
  EXPECT_EQ(configs[4]["Name"], "Advanced Sensor and Meas");
  EXPECT_TRUE(configs[4]["Values"]["Velocity Period"].is_number_unsigned());
  EXPECT_EQ(configs[4]["Values"]["Velocity Period"], 4294967295u);

  out["Configs"].erase(0);  // an element that is not a group would not read
  ConfigByteArray encoded;
  std::memset(encoded.bytes, 0xCC, sizeof encoded.bytes);
  ASSERT_EQ(JsonToConfigBytes("rotalis", out, encoded), StatusCode::OK);
  EXPECT_EQ(encoded.length, 52u);
  EXPECT_EQ(ReadBlockWord(encoded, 0), 1u);
  // Word 0 went from 9 to the tag 1. The unit text survives the trip: "______16" is shown as
  // "centimeter", which is too long for eight bytes and is shortened to the same key again.
  EXPECT_EQ(DifferingWords(encoded, block, 52), std::vector<uint32_t>{0});  // only the tag changed
  EXPECT_EQ(encoded.bytes[52], 0xCC);
}

TEST(RotalisGroup, UploadedGroups) {
  // Only the groups present are read; the others keep their zero start.
  ConfigByteArray block;
  // The two lookalike types come later and carry 1 for the same value, so finding -7 in the block
  // shows that they were passed over.
  ASSERT_EQ(JsonToConfigBytes("rotalis", json{{"Configs", json::array({TypedGroup("CustomParams", {{"Custom Param 0", -7},
                                                                                              {"Custom Param 1", 3}}),
                                                                        TypedGroup("Custom Params", {{"Custom Param 0", 1}}),
                                                                        TypedGroup("customparams", {{"Custom Param 0", 1}})})}},
                              block),
            StatusCode::OK);
  EXPECT_EQ(ReadBlockWord(block, 28), static_cast<uint32_t>(-7));
  EXPECT_EQ(ReadBlockWord(block, 32), 3u);
  EXPECT_EQ(ReadBlockWord(block, 4), 0u);

  // A complete, accepted set of values. Each variant below spoils one thing: a flag given as the
  // number 1, or a missing value. Neither is converted or filled in with a default; the whole
  // upload is refused.
  const json sensor = {{"Absolute Sensor Range", 1}, {"Sensor Initialization Strategy", 0}, {"Sensor Direction", true},
                       {"Magnet Offset (deg)", 10.0}};
  json directionAsNumber = sensor;
  directionAsNumber["Sensor Direction"] = 1;
  json noOffset = sensor;
  noOffset.erase("Magnet Offset (deg)");
  for (const json& values : {directionAsNumber, noOffset}) {
    ConfigByteArray untouched;
    untouched.bytes[0] = 0xCC;
    EXPECT_EQ(JsonToConfigBytes("rotalis", json{{"Configs", json::array({TypedGroup("IntegratedSensor", values)})}}, untouched),
              StatusCode::InvalidJson)
        << values;
    EXPECT_EQ(untouched.bytes[0], 0xCC);
  }
  ConfigByteArray unitBlock;
  // The unit must be text. The number 3 fails the upload although the other two values of the
  // group are well formed.
  EXPECT_EQ(JsonToConfigBytes("rotalis", json{{"Configs", json::array({TypedGroup("UnitCoeffGroup", {{"Unit String", 3},
                                                                                                 {"Sensor Coefficient", 1.0},
                                                                                                 {"Sensor Time Base", 0}})})}},
                              unitBlock),
            StatusCode::InvalidJson);
}

}  // namespace
