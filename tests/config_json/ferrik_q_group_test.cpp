/*
 * Checks how the 412-byte config block of the "ferrik q" and "ferrik qe" models turns into a JSON
 * document and back. One test compares the whole block with a table of offsets; the others fill a
 * block or edit a decoded document, convert it and read single words of the result. Uploads start
 * from a decoded document, so every group is present and a table case differs from it in one
 * value. Marker bytes set beforehand show what a conversion wrote and what it left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/ferrik_q_group.h"
#include "legacy_block_support.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::diagnostics::config2;
using namespace legacy_block_test;

// The integrated controller's block: the shared words (its current-limit words hold the supply
// limit; no quadrature-index value), then its own words.
std::vector<OffsetRow> FerrikQParamBlock() {
  std::vector<OffsetRow> rows;
  for (const OffsetRow& row : kMotorControllerParamBlock) {
    // Keeping these rows would leave two expectations for the same words, since the list below
    // describes them again as the supply limit.
    if (std::string(row.type) == "CurrentLimitGroup") continue;
    if (row.offset == 0x14C) {
      // The word stays in the table without a key or coding: the group is in the document, but
      // this word gives it no value.
      rows.push_back({0x14C, "HomeSensorGroup", false, nullptr, Coding::None});
      continue;
    }
    rows.push_back(row);
  }
  // The last word starts at 0x198, which is 408, so its four bytes end the block at 412. The rows
  // from 0x178 to 0x184 belong to no group, and the encoder writes them as zero.
  const std::vector<OffsetRow> own = {
      {0x070, "SupplyCurrentLimitGroup", false, "Trigger Threshold Current", Coding::Count},
      {0x074, "SupplyCurrentLimitGroup", false, "Trigger Threshold Time", Coding::Thousandths},
      {0x078, "SupplyCurrentLimitGroup", false, "Current Limit", Coding::Count},
      {0x164, "SupplyCurrentLimitGroup", false, "Enable", Coding::Flag},
      {0x168, "StatorCurrentLimitGroup", false, "Trigger Threshold Current", Coding::Count},
      {0x16C, "StatorCurrentLimitGroup", false, "Trigger Threshold Time", Coding::Thousandths},
      {0x170, "StatorCurrentLimitGroup", false, "Current Limit", Coding::Count},
      {0x174, "StatorCurrentLimitGroup", false, "Enable", Coding::Flag},
      {0x178, "", false, nullptr, Coding::None},
      {0x17C, "", false, nullptr, Coding::None},
      {0x180, "", false, nullptr, Coding::None},
      {0x184, "", false, nullptr, Coding::None},
      {0x188, "CustomParams", false, "Custom Param 0", Coding::Int},
      {0x18C, "CustomParams", false, "Custom Param 1", Coding::Int},
      {0x190, "IntegratedSensor", false, "Absolute Sensor Range", Coding::Int},
      {0x194, "IntegratedSensor", false, "Sensor Initialization Strategy", Coding::Int},
      {0x198, "IntegratedSensor", false, "Sensor Offset (deg)", Coding::Signed},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

// Both models are held to the same table, so a word moved for only one of them needs a table of
// its own.
TEST(FerrikQParamBlock, EveryWordDecodesToItsOwnValue) {
  CheckOffsetGolden("ferrik q", 412, FerrikQParamBlock());
  CheckOffsetGolden("ferrik qe", 412, FerrikQParamBlock());
}

// The length covers the full block whatever words are given; words not listed keep what a new
// ConfigByteArray holds.
ConfigByteArray WordsBlock(std::initializer_list<std::pair<uint32_t, uint32_t>> words) {
  ConfigByteArray block;
  block.length = 412;
  for (const auto& [offset, word] : words) WriteBlockWord(block, offset, word);
  return block;
}

TEST(FerrikQGroup, OwnGroupsInTheDocument) {
  const ConfigByteArray block =
      WordsBlock({{0x070, 100}, {0x074, 1500}, {0x078, 40}, {0x164, 7}, {0x188, 0xFFFFFFFF}, {0x18C, 0x7FFFFFFF}});
  json document;
  ASSERT_EQ(ConfigBytesToJson("ferrik q", block, document), StatusCode::OK);
  // All the groups appear, although only six words of the block were set.
  ASSERT_EQ(document["Configs"].size(), 18u);
  EXPECT_EQ(GroupOf(document, "SupplyCurrentLimitGroup")["Values"],
            (json{{"Trigger Threshold Current", 100.0}, {"Trigger Threshold Time", 1.5}, {"Current Limit", 40.0}, {"Enable", true}}));
  // The comparison above would also accept an integer 40, because nlohmann treats 40 and 40.0 as
  // equal, so the number's kind is checked separately.
  EXPECT_TRUE(GroupOf(document, "SupplyCurrentLimitGroup")["Values"]["Current Limit"].is_number_float());
  EXPECT_EQ(GroupOf(document, "CustomParams")["Values"], (json{{"Custom Param 0", -1}, {"Custom Param 1", 2147483647}}));
  EXPECT_EQ(GroupOf(document, "IntegratedSensor")["Sort"], 19);
  EXPECT_FALSE(GroupOf(document, "HomeSensorGroup")["Values"].contains("Clear Pos On Quad Index"));

  ConfigByteArray back;
  ASSERT_EQ(JsonToConfigBytes("ferrik q", document, back), StatusCode::OK);
  EXPECT_EQ(ReadBlockWord(back, 0x164), 1u);  // an enable word of 7 writes back as 1
  EXPECT_EQ(ReadBlockWord(back, 0x188), 0xFFFFFFFFu);
  EXPECT_EQ(ReadBlockWord(back, 0x18C), 0x7FFFFFFFu);
}

TEST(FerrikQGroup, EncodedBlockIsTaggedSizedAndKeepsUnownedWordsZero) {
  ConfigByteArray full;
  // With every bit set, the words that no group owns are non-zero on input, so a zero in the
  // encoded block cannot be a copy of a zero that was read. The tag word is 0xFFFFFFFF here and
  // the tree still decodes.
  std::memset(full.bytes, 0xFF, sizeof full.bytes);
  full.length = 4096;
  FerrikQGroup tree;
  ASSERT_EQ(tree.FromConfigBytes(full), StatusCode::OK);
  EXPECT_TRUE(tree.homeSensor.clearPosOnQuadIndex);  // decoded whatever the flag
  ConfigByteArray block;
  // The filler differs from zero and from the decoded 0xFF, so the zero words below must have been
  // written, and byte 412 shows where writing stopped.
  std::memset(block.bytes, 0xCC, sizeof block.bytes);
  ASSERT_EQ(tree.ToConfigBytes(block), StatusCode::OK);
  EXPECT_EQ(block.length, 412u);
  EXPECT_EQ(ReadBlockWord(block, 0), 2u);
  for (uint32_t offset : {0x14Cu, 0x178u, 0x17Cu, 0x180u, 0x184u}) EXPECT_EQ(ReadBlockWord(block, offset), 0u) << offset;
  EXPECT_EQ(block.bytes[412], 0xCC);
}

TEST(FerrikQGroup, UploadedValues) {
  ConfigByteArray zero;
  zero.length = 412;
  json base;
  ASSERT_EQ(ConfigBytesToJson("ferrik q", zero, base), StatusCode::OK);

  // The word is checked only when the status is 0, so refused cases leave offset and word at 0.
  // Times are stored in thousandths and cut, not rounded: 1.005 * 1000 falls just below 1005 in
  // binary and gives 1004. Currents clamp to the unsigned range, so -5 gives 0 and 5e9 gives
  // 0xFFFFFFFF. An integer field takes a boolean, but a current limit does not, nor does a flag
  // take a number.
  struct Case {
    const char* what;
    const char* type;
    const char* key;
    json value;
    int32_t status;
    uint32_t offset;
    uint32_t word;
  } cases[] = {
      {"threshold time truncated", "SupplyCurrentLimitGroup", "Trigger Threshold Time", 1.005, 0, 0x074, 1004},
      {"threshold time", "StatorCurrentLimitGroup", "Trigger Threshold Time", 0.1, 0, 0x16C, 100},
      {"negative current", "StatorCurrentLimitGroup", "Current Limit", -5.0, 0, 0x170, 0},
      {"current beyond range", "SupplyCurrentLimitGroup", "Current Limit", 5e9, 0, 0x078, 0xFFFFFFFF},
      {"sensor offset truncated", "IntegratedSensor", "Sensor Offset (deg)", -12.7, 0, 0x198, static_cast<uint32_t>(-12)},
      {"strategy from a boolean", "IntegratedSensor", "Sensor Initialization Strategy", true, 0, 0x194, 1},
      {"enable from a number", "SupplyCurrentLimitGroup", "Enable", 1, StatusCode::InvalidJson, 0, 0},
      {"limit from a boolean", "StatorCurrentLimitGroup", "Current Limit", true, StatusCode::InvalidJson, 0, 0},
      {"custom parameter from a text", "CustomParams", "Custom Param 1", "3", StatusCode::InvalidJson, 0, 0},
  };
  for (const Case& c : cases) {
    json document = base;
    GroupOf(document, c.type)["Values"][c.key] = c.value;
    ConfigByteArray block;
    // A successful conversion replaces this byte with the low byte of the tag, 2; a refused one
    // must leave it.
    block.bytes[0] = 0xCC;
    ASSERT_EQ(JsonToConfigBytes("ferrik q", document, block), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(block.bytes[0], 0xCC) << c.what << ": nothing written";
      continue;
    }
    EXPECT_EQ(ReadBlockWord(block, c.offset), c.word) << c.what;
  }

  // A quadrature-index value, a current-limit group of the other controllers and a slot
  // ordinal of 4 are not this tree's: skipped. A floating ordinal 1.0 is slot 1.
  json document = base;
  GroupOf(document, "HomeSensorGroup")["Values"]["Clear Pos On Quad Index"] = true;
  document["Configs"].push_back(json{{"Type", "CurrentLimitGroup"}, {"Ordinal", 0}, {"Values", {{"Peak Current Limit", 5.0}}}});
  // This has to be a copy: the element is changed twice and pushed into the same array it came
  // from, which may move its elements.
  json slot = GroupOf(document, "SlotGroup", 1);
  slot["Ordinal"] = 1.0;
  slot["Values"]["kI"] = 1.0;
  // The document already holds the decoded slot 1 with kI at 0, so the later element has to win
  // for the last check to pass.
  document["Configs"].push_back(slot);
  slot["Ordinal"] = 4;
  slot["Values"]["kI"] = 2.0;
  document["Configs"].push_back(slot);
  ConfigByteArray block;
  ASSERT_EQ(JsonToConfigBytes("ferrik q", document, block), StatusCode::OK);
  EXPECT_EQ(ReadBlockWord(block, 0x14C), 0u);
  EXPECT_EQ(ReadBlockWord(block, 0x070), 0u);
  // A gain of 1.0 is stored as 2^22 = 4194304. Had the element with ordinal 4 landed in this slot,
  // its kI of 2.0 would have given 8388608.
  EXPECT_EQ(ReadBlockWord(block, 0x08C + 36), 4194304u);
}

}  // namespace
