/*
 * Exercises the 356-byte legacy motor controller block in both directions: words to typed values,
 * values to a JSON document, and the document back to words. The offset checks and the round trip
 * are driven by the shared kMotorControllerParamBlock table, while the coding tables test single
 * words without a block. The remaining tests build small blocks or edit a decoded all-zero
 * document, then look at single words by offset, so a changed layout has to be changed in the
 * table and in these literal offsets. Uploads are checked both from zero fields and over a block
 * the device already holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/legacy_block_values.h"
#include "diagnostics/config2/motor_controller_group.h"
#include "legacy_block_support.h"
#include "support/float_constants.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::diagnostics::config2;
using namespace legacy_block_test;

using kyvo::test::kNaN;

// The rows run without a gap from 0x004 to 0x160, which is 88 words once the slots are expanded.
// Together with the tag at 0 they make the 356 / 4 = 89 words that the check counts, so a missing
// row fails just as a wrong one does.
TEST(MotorControllerParamBlock, EveryWordDecodesToItsOwnValue) {
  CheckOffsetGolden("ferrik b", 356, kMotorControllerParamBlock);
}

TEST(MotorControllerParamBlock, GandelUsesTheSameWordsWithoutShowingCurrentLimit) {
  std::vector<OffsetRow> rows;
  for (const OffsetRow& row : kMotorControllerParamBlock) {
    if (std::string(row.type) == "CurrentLimitGroup") {
      // The row stays in the list with a null key instead of being dropped, because the check
      // still counts its offset. A null key makes it expect that setting the word changes no
      // document value and no encoded word.
      rows.push_back({row.offset, row.type, false, nullptr, Coding::None});
    } else {
      rows.push_back(row);
    }
  }
  // Without a current-limit group in the document, its words decode but are neither shown nor
  // encoded from the document (they stay zero).
  CheckOffsetGolden("gandel b", 356, rows);
}

// Decoding covers full-range and out-of-range words. The same 0xFFFFFFFF is -1 as Int but
// 4294967295 as Uint, any nonzero flag word such as 7 is true, and output words beyond 1023 in
// magnitude are clamped to 1.0 or -1.0. Fixed8 divides by 256 (3000 gives 11.71875), Fixed16 by
// 65536, and the gains by 4194304.
TEST(LegacyBlockCodings, WordToValue) {
  const struct {
    BlockCoding coding;
    uint32_t word;
    double value;
  } cases[] = {
      {BlockCoding::Int, 0xFFFFFFFF, -1.0},
      {BlockCoding::Uint, 0xFFFFFFFF, 4294967295.0},
      {BlockCoding::Count, 0xFFFFFFFF, 4294967295.0},
      {BlockCoding::Signed, 0xFFFFFFFE, -2.0},
      {BlockCoding::Flag, 7, 1.0},
      {BlockCoding::InverseFlag, 0, 1.0},
      {BlockCoding::InverseFlag, 1, 0.0},
      {BlockCoding::Fixed8, 3000, 11.71875},
      {BlockCoding::Fixed16, 98304, 1.5},
      {BlockCoding::Gain, 4194304, 1.0},
      {BlockCoding::SignedGain, static_cast<uint32_t>(-1048576), -0.25},
      {BlockCoding::Ramp, 0, 0.0},
      {BlockCoding::Ramp, 1023, 0.010},
      {BlockCoding::Forward, static_cast<uint32_t>(-2000), -1.0},
      {BlockCoding::Reverse, static_cast<uint32_t>(-512), -512.0 / 1023.0},
      {BlockCoding::Deadband, 1023, 1.0},
      {BlockCoding::Peak, 2000, 1.0},
      {BlockCoding::Thousandths, 1500, 1.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DecodeBlockWord(c.coding, c.word), c.value) << static_cast<int>(c.coding) << " " << c.word;
  }
}

// Encoding is not a plain inverse of decoding: it saturates, turns NaN into 0 and drops values of
// the wrong sign for Forward, Reverse and Gain. Rounding depends on the coding. Count, Signed and
// Thousandths truncate (2.9 gives 2), while the output codings round to nearest, so 0.5 * 1023 =
// 511.5 becomes 512.
TEST(LegacyBlockCodings, ValueToWord) {
  const struct {
    BlockCoding coding;
    double value;
    uint32_t word;
  } cases[] = {
      {BlockCoding::Count, -5.0, 0},
      {BlockCoding::Count, 5e9, 0xFFFFFFFF},
      {BlockCoding::Count, kNaN, 0},
      {BlockCoding::Count, 2.9, 2},
      {BlockCoding::Signed, -12.7, static_cast<uint32_t>(-12)},
      {BlockCoding::Signed, -1e12, 0x80000000},
      {BlockCoding::Signed, kNaN, 0},
      {BlockCoding::Flag, 1.0, 1},
      {BlockCoding::InverseFlag, 1.0, 0},
      {BlockCoding::InverseFlag, 0.0, 1},
      {BlockCoding::Fixed8, 12.0, 3072},
      {BlockCoding::Fixed8, -1.0, 0},
      {BlockCoding::Fixed16, 1.5, 98304},
      {BlockCoding::Gain, 1.0, 4194304},
      {BlockCoding::Gain, -1.0, 0},
      {BlockCoding::SignedGain, -0.25, static_cast<uint32_t>(-1048576)},
      {BlockCoding::Ramp, 0.0, 0},
      {BlockCoding::Ramp, 0.01, 1023},
      {BlockCoding::Forward, -0.3, 0},
      {BlockCoding::Forward, 2.0, 1023},
      {BlockCoding::Reverse, 0.5, 0},
      {BlockCoding::Reverse, -0.5, static_cast<uint32_t>(-512)},
      {BlockCoding::Reverse, -2.0, static_cast<uint32_t>(-1023)},
      {BlockCoding::Reverse, kNaN, 0},
      {BlockCoding::Deadband, -0.5, static_cast<uint32_t>(-512)},
      {BlockCoding::Peak, 0.5, 512},
      {BlockCoding::Thousandths, 1.005, 1004},  // 1004.999... in double arithmetic, truncated
      {BlockCoding::Thousandths, 0.1, 100},
      {BlockCoding::Thousandths, -1.0, 0},
  };
  for (const auto& c : cases) {
    // Words are compared exactly, unlike the decoded doubles above, since an encoded word has a
    // single right bit pattern.
    EXPECT_EQ(EncodeBlockWord(c.coding, c.value), c.word) << static_cast<int>(c.coding) << " " << c.value;
  }
}

// The document of a block whose words are all zero, for editing in the upload cases.
json ZeroDocument(const std::string& model) {
  ConfigByteArray zero;
  zero.length = 356;
  json document;
  // This has to be EXPECT, because the ASSERT macros return without a value and so compile only in
  // functions returning void. After a failure the caller goes on with whatever the document holds.
  EXPECT_EQ(ConfigBytesToJson(model, zero, document), StatusCode::OK);
  return document;
}

TEST(MotorControllerGroup, ZeroBlockShowsEveryGroupWithItsDefaults) {
  const json document = ZeroDocument("ferrik b");
  // Eleven group types, of which SlotGroup appears four times with ordinals 0 to 3, give 15. The
  // "gandel b" document lacks the current-limit group and so has 14.
  ASSERT_EQ(document["Configs"].size(), 15u);
  // GroupOf takes a mutable document, so the const one is copied first.
  json copy = document;
  const json& motorOutput = GroupOf(copy, "MotorOutputGroup")["Values"];
  EXPECT_TRUE(motorOutput["Open Loop Ramp"].is_number_float());
  EXPECT_EQ(motorOutput["Open Loop Ramp"], 0.0);
  EXPECT_TRUE(motorOutput["Neutral Mode"].is_number_integer());
  // This switch is stored inverted: a zero word means enabled. The three "Neutral If Missing"
  // values below follow the same rule, while an ordinary flag such as the soft limit enable shows
  // false for zero.
  EXPECT_EQ(GroupOf(copy, "MotionProfileGroup")["Values"]["Trajectory Interpolation Enable"], true);
  const json& remote = GroupOf(copy, "RemoteSensorGroup")["Values"];
  EXPECT_EQ(remote["Neutral If Missing Remote Sensor Dur Closed Loop"], true);
  EXPECT_EQ(remote["Neutral If Missing Remote Limit Switch"], true);
  EXPECT_EQ(remote["Neutral If Missing Remote Soft Limit"], true);
  EXPECT_EQ(GroupOf(copy, "HomeSensorGroup")["Values"].size(), 3u);  // quad index shown on these models
  const json& slot3 = GroupOf(copy, "SlotGroup", 3);
  EXPECT_EQ(slot3["Name"], "Slot 3");
  EXPECT_EQ(slot3["Values"]["kP"], 0.0);
  EXPECT_TRUE(slot3["Values"]["Loop Period Ms"].is_number_unsigned());
  EXPECT_EQ(GroupOf(copy, "SoftLimitSwitchGroup")["Values"]["Forward Soft Limit Enable"], false);

  EXPECT_EQ(ZeroDocument("gandel b")["Configs"].size(), 14u);
}

TEST(MotorControllerGroup, EncodedBlockIsTaggedAndSized) {
  for (const char* model : {"ferrik b", "gandel b"}) {
    ConfigByteArray full;
    // All bits set gives every field an extreme value and the tag word a wrong one. The encoder
    // must still write tag 2 and length 356, so neither can be carried over from the decoded
    // input, whose length is 4096.
    std::memset(full.bytes, 0xFF, sizeof full.bytes);
    full.length = 4096;
    MotorControllerGroup tree;
    ASSERT_EQ(tree.FromConfigBytes(full), StatusCode::OK);
    ConfigByteArray block;
    // The 0xCC fill is a marker: byte 356 is the first one after the block and shows whether the
    // encoder wrote too far.
    std::memset(block.bytes, 0xCC, sizeof block.bytes);
    ASSERT_EQ(tree.ToConfigBytes(block), StatusCode::OK);
    EXPECT_EQ(block.length, 356u) << model;
    EXPECT_EQ(ReadBlockWord(block, 0), 2u) << model;
    EXPECT_EQ(block.bytes[356], 0xCC) << model;  // beyond the block: untouched
  }
}

TEST(MotorControllerGroup, ShortBlockReadsZeroBeyondItsLength) {
  // Bytes past the valid length are no data: they read as zero, never as what the array held.
  ConfigByteArray block;
  std::memset(block.bytes, 0xFF, sizeof block.bytes);
  // Eight valid bytes cover the tag and word 0x004, so the neutral mode still reads 0xFFFFFFFF as
  // -1. Word 0x008, the forward limit, is the first to read as zero, and the inverted
  // interpolation switch turns that zero into true.
  block.length = 8;
  MotorControllerGroup tree;
  ASSERT_EQ(tree.FromConfigBytes(block), StatusCode::OK);
  EXPECT_EQ(tree.motorOutput.neutralMode, -1);
  EXPECT_EQ(tree.hardLimitSwitches.limitForward, 0);
  EXPECT_EQ(tree.slots[3].loopPeriodMs, 0u);
  EXPECT_TRUE(tree.motionProfile.trajectoryInterpolationEnable);
}

TEST(MotorControllerGroup, OmittedGroupsEncodeFromZeroFields) {
  ConfigByteArray block;
  // A null "Configs" is accepted as a document naming no group. The result differs from an
  // all-zero block: that one decodes the inverted switches as true, whereas fields never filled
  // from a document stay false and encode as 1.
  ASSERT_EQ(JsonToConfigBytes("ferrik b", json{{"Configs", nullptr}}, block), StatusCode::OK);
  // Every field starts at zero, so only the tag and the inverted switches (false -> 1) are set.
  for (uint32_t at = 0; at < 356; at += 4) {
    const bool inverted = at == 0x138 || at == 0x140 || at == 0x150 || at == 0x154;
    EXPECT_EQ(ReadBlockWord(block, at), at == 0 ? 2u : inverted ? 1u : 0u) << at;
  }
}

TEST(MotorControllerGroup, UploadedValuesByKind) {
  struct Case {
    const char* what;
    const char* type;
    int ordinal;
    const char* key;
    // Held as json so that each case keeps its exact kind, since a boolean, an integer, a float
    // and a text are accepted or refused differently for the same key. Integers take a boolean,
    // for instance, but doubles do not.
    json value;
    int32_t status;
    // Absolute position in the block, so slot cases add 36 per slot: slot 2's loop period is at
    // 0x0A8 + 72 = 0x0F0. Cases that expect InvalidJson leave this and the word at 0, as neither
    // is looked at.
    uint32_t offset;
    uint32_t word;
  } cases[] = {
      {"integer from a boolean", "HardLimitSwitchGroup", 0, "Limit Forward", true, 0, 0x008, 1},
      {"integer from a float, truncated", "HardLimitSwitchGroup", 0, "Limit Reverse", -3.7, 0, 0x00C, static_cast<uint32_t>(-3)},
      {"integer saturates", "KinetraGroup", 0, "Curve Strength", 1e12, 0, 0x160, 0x7FFFFFFF},
      {"unsigned from a float", "SlotGroup", 2, "Loop Period Ms", 2.9, 0, 0x0A8 + 72, 2},
      {"unsigned from a negative float", "SlotGroup", 2, "Loop Period Ms", -2.9, 0, 0x0A8 + 72, 0},
      {"double from an integer", "SlotGroup", 1, "kP", 1, 0, 0x088 + 36, 4194304},
      {"flag written false", "MotionProfileGroup", 0, "Trajectory Interpolation Enable", false, 0, 0x138, 1},
      {"flag from a number", "ClosedLoopGroup", 0, "PID 1 Polarity", 1, StatusCode::InvalidJson, 0, 0},
      {"double from a boolean", "SlotGroup", 0, "kP", true, StatusCode::InvalidJson, 0, 0},
      {"double from a text", "VoltageCompGroup", 0, "Voltage Compensation Saturation", "12", StatusCode::InvalidJson, 0, 0},
      {"integer from a text", "MotorOutputGroup", 0, "Neutral Mode", "1", StatusCode::InvalidJson, 0, 0},
      {"integer from null", "MotorOutputGroup", 0, "Neutral Mode", nullptr, StatusCode::InvalidJson, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh document for each case keeps one case's edit, above all a refused value, from
    // leaking into the next.
    json document = ZeroDocument("ferrik b");
    GroupOf(document, c.type, c.ordinal)["Values"][c.key] = c.value;
    ConfigByteArray block;
    // A successful encode puts tag 2 in the first byte, so finding 0xCC there after a refusal
    // shows that the document was read completely before the block was touched.
    std::memset(block.bytes, 0xCC, 8);
    ASSERT_EQ(JsonToConfigBytes("ferrik b", document, block), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(block.bytes[0], 0xCC) << c.what << ": nothing written";
      continue;
    }
    EXPECT_EQ(ReadBlockWord(block, c.offset), c.word) << c.what;
  }
}

TEST(MotorControllerGroup, UploadedGroupsBySlotAndShape) {
  json source = ZeroDocument("ferrik b");
  // A complete group serves as the template, because a group with a missing key is refused as a
  // whole.
  const json slot = GroupOf(source, "SlotGroup", 0);
  json document = {{"Configs", json::array()}};
  // The ordinal is passed as json rather than int so that 1.0 and 1 reach the document as
  // different number kinds.
  auto withSlot = [&](json ordinal, double kP) {
    json group = slot;
    group["Ordinal"] = ordinal;
    group["Values"]["kP"] = kP;
    document["Configs"].push_back(group);
  };
  withSlot(1.0, 0.5);  // a floating ordinal compares numerically
  withSlot(1, 0.25);   // a later group of the same slot wins
  withSlot(4, 1.0);    // no such slot: skipped
  json gandelCurrent = {{"Type", "CurrentLimitGroup"}, {"Ordinal", 0},
                        {"Values", {{"Peak Current Limit", 40.0}, {"Peak Current Duration", 10.0},
                                    {"Continuous Current Limit", 30.0}}}};
  document["Configs"].push_back(gandelCurrent);
  // "Values" is not even an object here, yet the upload succeeds: a group of unknown type is
  // passed over without its contents being checked.
  document["Configs"].push_back(json{{"Type", "NoSuchGroup"}, {"Ordinal", 0}, {"Values", 5}});
  ConfigByteArray block;
  ASSERT_EQ(JsonToConfigBytes("gandel b", document, block), StatusCode::OK);
  // Slot 1 was given 0.5 first and 0.25 last, and 0.25 * 4194304 = 1048576 shows that the later
  // group won. Slot 3 staying 0 shows that ordinal 4 was not clamped to the last slot.
  EXPECT_EQ(ReadBlockWord(block, 0x088 + 36), 1048576u);
  EXPECT_EQ(ReadBlockWord(block, 0x088 + 3 * 36), 0u);
  EXPECT_EQ(ReadBlockWord(block, 0x070), 40u);  // read for "gandel b" as well
  EXPECT_EQ(ReadBlockWord(block, 0x078), 30u);

  json missingKey = document;
  // The first group is damaged while a complete group for the same slot follows. The upload is
  // still refused, so a later group does not make up for an earlier unreadable one.
  missingKey["Configs"][0]["Values"].erase("kD");
  EXPECT_EQ(JsonToConfigBytes("ferrik b", missingKey, block), StatusCode::InvalidJson);
  json valuesNull = document;
  valuesNull["Configs"][0]["Values"] = nullptr;
  EXPECT_EQ(JsonToConfigBytes("ferrik b", valuesNull, block), StatusCode::InvalidJson);
  json noOrdinal = document;
  noOrdinal["Configs"][0].erase("Ordinal");
  EXPECT_EQ(JsonToConfigBytes("ferrik b", noOrdinal, block), StatusCode::InvalidJson);
}

TEST(MotorControllerSubGroups, SlotIndexAndHomeSensorShape) {
  ConfigByteArray block;
  block.length = 356;
  // 0x0F4 is kP of slot 3: 0x088 + 3 * 36.
  WriteBlockWord(block, 0x0F4, 4194304);
  SlotGroup slot;
  slot.FromConfigBytes(block, 3);
  EXPECT_EQ(slot.kP, 1.0);
  slot.kP = 0.5;
  ConfigByteArray untouched;
  // Slot indexes outside 0 to 3 return OK but do nothing. kP was set to 0.5 beforehand so that a
  // stray write would leave nonzero bytes and a stray read would replace the 0.5.
  EXPECT_EQ(slot.ToConfigBytes(untouched, 4), StatusCode::OK);
  EXPECT_EQ(slot.FromConfigBytes(block, -1), StatusCode::OK);
  EXPECT_EQ(slot.kP, 0.5);
  for (uint8_t byte : untouched.bytes) ASSERT_EQ(byte, 0);

  // Built with true, the group has no quad index: its key may be absent from the document and is
  // not shown. Built with false, as further down, the same two-key document is refused.
  HomeSensorGroup home(true);
  json values = {{"Clear Pos On Forward Limit", true}, {"Clear Pos On Reverse Limit", false}};
  EXPECT_EQ(home.FromJson(values), StatusCode::OK);
  // Set by hand so that the zero word checked below comes from the write being skipped, not from a
  // false field.
  home.clearPosOnQuadIndex = true;
  ConfigByteArray homeBlock;
  homeBlock.length = 356;
  home.ToConfigBytes(homeBlock);
  EXPECT_EQ(ReadBlockWord(homeBlock, 0x144), 1u);
  EXPECT_EQ(ReadBlockWord(homeBlock, 0x14C), 0u);  // never written without a quad index input
  json shown;
  home.ToJson(shown);
  EXPECT_FALSE(shown.contains("Clear Pos On Quad Index"));
  HomeSensorGroup withIndex(false);
  EXPECT_EQ(withIndex.FromJson(values), StatusCode::InvalidJson);

  MotorOutputGroup output;
  // ToJson adds its keys to an object or turns a null into one, but refuses other kinds such as an
  // array. FromJson is stricter and refuses null too.
  json notAnObject = json::array();
  EXPECT_EQ(output.ToJson(notAnObject), StatusCode::InvalidJson);
  json null;
  EXPECT_EQ(output.ToJson(null), StatusCode::OK);
  EXPECT_EQ(null.size(), 7u);
  EXPECT_EQ(output.FromJson(nullptr), StatusCode::InvalidJson);
}

TEST(MotorControllerGroup, DocumentRoundTripKeepsEveryValue) {
  // A block of distinct in-range words: block -> document -> block reproduces it, and the
  // read-back comparison accepts the document.
  ConfigByteArray block;
  block.length = 356;
  // The encoder writes tag 2 itself, so the source block needs it as well or word 0 would show up
  // as a difference.
  WriteBlockWord(block, 0, 2);
  for (const OffsetRow& row : kMotorControllerParamBlock) {
    for (int slot = 0; slot < (row.perSlot ? 4 : 1); ++slot) {
      const uint32_t offset = row.offset + 36u * slot;
      // Gives each offset its own small number, from 2 at 0x004 to 89 at 0x160, so that swapped
      // words are noticed and the output words stay below the 1023 clamp.
      uint32_t word = 1 + offset / 4;
      switch (row.coding) {
        // Flags come back as 0 or 1, so another word would not survive the trip. Alternating by
        // offset gives neighbours different values: 0x018 holds 1 and 0x01C holds 0.
        case Coding::Flag: case Coding::InverseFlag: word = offset % 8 == 0 ? 1 : 0; break;
        // Reverse outputs encode positive values as 0, so their words have to be negative.
        case Coding::Reverse: word = static_cast<uint32_t>(-static_cast<int32_t>(word)); break;
        case Coding::Ramp: word = 1023; break;  // ramps keep only whole milliseconds
        case Coding::Gain: case Coding::SignedGain: word = word << 12; break;
        default: break;
      }
      WriteBlockWord(block, offset, word);
    }
  }
  json document;
  ASSERT_EQ(ConfigBytesToJson("ferrik b", block, document), StatusCode::OK);
  ConfigByteArray back;
  ASSERT_EQ(JsonToConfigBytes("ferrik b", document, back), StatusCode::OK);
  EXPECT_EQ(DifferingWords(block, back, 356), std::vector<uint32_t>{});
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("ferrik b", back, readBack), StatusCode::OK);
  EXPECT_TRUE(CompareConfigJson(readBack, document));
}

// An upload over the block a device holds changes the words of the groups it names and gives
// every other word back as held, also words the tree would not write back the same (a ramp
// rate of 1000, a peak output word beyond 1023, the current-limit words a "gandel b" document
// does not show); a document naming no group gives the held block back.
TEST(LegacyMotorControllerUpload, StartsFromTheHeldBlock) {
  ConfigByteArray held;
  held.length = 356;
  WriteBlockWord(held, 0, 2);
  // Every word gets a nonzero number, which leaves flag words such as 0x018 at 6. Decoding and
  // encoding would turn that into 1, so it stays 6 only if the upload leaves words of unnamed
  // groups alone.
  for (uint32_t at = 4; at < 356; at += 4) WriteBlockWord(held, at, at / 4);
  WriteBlockWord(held, 0x07C, 1000);  // open-loop ramp rate
  WriteBlockWord(held, 0x020, 2000);  // peak forward output
  WriteBlockWord(held, 0x070, 7);     // peak current limit
  json document;
  ASSERT_EQ(ConfigBytesToJson("ferrik b", held, document), StatusCode::OK);
  json& slot1 = GroupOf(document, "SlotGroup", 1);
  slot1["Values"]["kP"] = 2.0;
  slot1["Values"]["Allowable Error"] = 9;
  // The inner braces make an array with a copy of the edited group, so slot 1 is the only group
  // this document names.
  const json oneGroup = {{"Configs", {slot1}}};

  for (const char* model : {"ferrik b", "gandel b"}) {
    SCOPED_TRACE(model);
    ConfigByteArray block;
    ASSERT_EQ(JsonToConfigBytes(model, held, oneGroup, block), StatusCode::OK);
    EXPECT_EQ(block.length, 356u);
    // Slot 1 is written as a whole, but its other seven words are in range and encode to what was
    // held, so just the two edited ones differ, at 0x0AC and 0x0C0.
    EXPECT_EQ(DifferingWords(block, held, 356), (std::vector<uint32_t>{0x088 + 36, 0x09C + 36}));
    // A gain of 2.0 is 2 * 4194304, the same as 2 shifted left by 22 bits.
    EXPECT_EQ(ReadBlockWord(block, 0x088 + 36), 2u << 22);
    EXPECT_EQ(ReadBlockWord(block, 0x09C + 36), 9u);

    for (const json& empty : {json{{"Configs", json::array()}}, json{{"Configs", nullptr}},
                              json{{"Configs", json::object()}}}) {
      // The block still carries the edited slot from the previous upload, so a match with the held
      // block also shows that the old contents were fully replaced.
      ASSERT_EQ(JsonToConfigBytes(model, held, empty, block), StatusCode::OK) << empty.dump();
      EXPECT_EQ(DifferingWords(block, held, 356), std::vector<uint32_t>{}) << empty.dump();
    }
  }
  // A document that does not read leaves the block as it was.
  ConfigByteArray untouched;
  // An odd length serves as the marker here, since a successful upload would set it to 356.
  untouched.length = 3;
  json broken = oneGroup;
  broken["Configs"][0]["Values"].erase("kP");
  EXPECT_EQ(JsonToConfigBytes("ferrik b", held, broken, untouched), StatusCode::InvalidJson);
  EXPECT_EQ(untouched.length, 3u);
}

}  // namespace
