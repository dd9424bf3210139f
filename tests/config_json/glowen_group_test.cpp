/*
 * Checks the conversion of the nine-word "glowen" config block to JSON and back. The block is a
 * tag, two custom parameters and six LED control words, while the document holds two groups that
 * are found by their type. The tests build blocks from word lists and uploads from small JSON
 * helpers, then cover both directions, number codings, short blocks, refused uploads and a full
 * round trip. Some use the tree directly, others go through the functions that take a model name.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config_block_support.h"
#include "diagnostics/config2/glowen_group.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::ReadBlockWord;
using kyvo::vireon::diagnostics::WriteBlockWord;
using namespace kyvo::vireon::diagnostics::config2;
using namespace config_json_test;

// Words go in from offset 0 without gaps and the length follows from their number: nine words give
// 36 bytes.
ConfigByteArray GlowenBlock(std::initializer_list<uint32_t> words) {
  ConfigByteArray block;
  size_t at = 0;
  for (const uint32_t word : words) WriteBlockWord(block, 4 * at++, word);
  block.length = static_cast<uint32_t>(4 * at);
  return block;
}

json LedControl(json values) {
  return json{{"Name", "LED Control"}, {"Type", "LED Control"}, {"Values", std::move(values)}};
}
// The type is spelled with a blank here; "CustomParams" without one is skipped by this tree.
json CustomParams(json values) {
  return json{{"Name", "Custom Params"}, {"Type", "Custom Params"}, {"Values", std::move(values)}};
}
// A complete set of values, because a matching group with a missing key is refused. Tests that
// need another value or a gap change a copy.
const json kLedValues = {{"LED Strip Type", 2},       {"Maximum Brightness", 0.5},  {"Disable LEDs When LOS", true},
                         {"Disable Status LED When Active", false}, {"VBat Output Behavior", -3}, {"V5 Enabled", true}};

TEST(GlowenGroup, BlockToDocument) {
  const ConfigByteArray block = GlowenBlock({1, 11, static_cast<uint32_t>(-12), 3, 256, 2, 0, 4, 9});
  // The document starts with an element of its own to show that decoding appends to "Configs" and
  // does not replace it.
  json out = json{{"Configs", json::array({"earlier"})}};
  ASSERT_EQ(ConfigBytesToJson("glowen", block, out), StatusCode::OK);
  const json& configs = out["Configs"];
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0], "earlier");
  EXPECT_EQ(configs[1]["Type"], "LED Control");
  EXPECT_EQ(configs[1]["Sort"], 1);
  // Brightness is stored in 256ths, so the word 256 reads as 1.0, and the flag word 2 reads as
  // true.
  EXPECT_EQ(configs[1]["Values"],
            (json{{"LED Strip Type", 3}, {"Maximum Brightness", 1.0}, {"Disable LEDs When LOS", true},
                  {"Disable Status LED When Active", false}, {"VBat Output Behavior", 4}, {"V5 Enabled", true}}));
  // Equality in nlohmann ignores whether a number is an integer or a float, so the comparison
  // above cannot tell 1.0 from 1.
  EXPECT_TRUE(configs[1]["Values"]["Maximum Brightness"].is_number_float());
  EXPECT_TRUE(configs[1]["Values"]["LED Strip Type"].is_number_integer());
  // The custom parameters are the two words right after the tag.
  EXPECT_EQ(configs[2]["Values"], (json{{"Custom Param 0", 11}, {"Custom Param 1", -12}}));

  json notAnObject = json::array();
  EXPECT_EQ(ConfigBytesToJson("glowen", block, notAnObject), StatusCode::InvalidJson);
  json badConfigs = json{{"Configs", 5}};
  EXPECT_EQ(ConfigBytesToJson("glowen", block, badConfigs), StatusCode::InvalidJson);
}

TEST(GlowenGroup, DocumentToBlock) {
  ConfigByteArray block;
  // The filler makes every byte the encoder leaves alone recognizable, both right after the 36
  // bytes and at the end of the array.
  std::fill(std::begin(block.bytes), std::end(block.bytes), 0xCC);
  // The groups come in the opposite order to the one decoding produces; the words still land at
  // their fixed offsets because the type decides, not the position.
  const json upload = json{{"Configs", json::array({CustomParams({{"Custom Param 0", 7}, {"Custom Param 1", -1}}),
                                                    LedControl(kLedValues)})}};
  ASSERT_EQ(JsonToConfigBytes("glowen", upload, block), StatusCode::OK);
  EXPECT_EQ(block.length, 36u);
  const std::vector<uint32_t> expected = {1, 7, 0xFFFFFFFF, 2, 128, 1, 0, static_cast<uint32_t>(-3), 1};
  for (size_t word = 0; word < expected.size(); ++word) EXPECT_EQ(ReadBlockWord(block, 4 * word), expected[word]) << word;
  EXPECT_EQ(block.bytes[36], 0xCC);  // beyond the block: as it was
  EXPECT_EQ(block.bytes[4095], 0xCC);
}

TEST(GlowenGroup, BrightnessAndFlagCodings) {
  struct Case {
    double brightness;
    uint32_t word;
  } cases[] = {{1.0, 256}, {0.5, 128}, {0.999, 255}, {-0.1, 0}, {16777216.0, 0xFFFFFFFF}, {1e300, 0xFFFFFFFF}};
  // The product with 256 is cut and then held to the unsigned range: 0.999 gives 255.744 and so
  // 255, -0.1 gives 0, and 16777216 gives 2^32, one more than a word can hold, so it becomes
  // 0xFFFFFFFF.
  for (const Case& c : cases) {
    GlowenGroup tree;
    tree.ledControl.maximumBrightness = c.brightness;
    ConfigByteArray block;
    tree.ToConfigBytes(block);
    EXPECT_EQ(ReadBlockWord(block, 16), c.word) << c.brightness;
  }
  // Any non-zero word is true and writes back as 1.
  GlowenGroup tree;
  tree.FromConfigBytes(GlowenBlock({1, 0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_TRUE(tree.ledControl.disableLedsWhenLos);
  ConfigByteArray block;
  tree.ToConfigBytes(block);
  EXPECT_EQ(ReadBlockWord(block, 20), 1u);
}

// A short block decodes with the missing words as zero, never as what the array held before.
TEST(GlowenGroup, ShortBlockReadsMissingWordsAsZero) {
  ConfigByteArray block = GlowenBlock({1, 5, 6, 7, 300, 1, 1, 2, 1});
  // Twelve bytes cover the tag and both custom parameters. The array still holds 7 and 300 behind
  // them, so a decoder that ignored the length would show a strip type of 7.
  block.length = 12;
  GlowenGroup tree;
  tree.FromConfigBytes(block);
  EXPECT_EQ(tree.customParams.customParam1, 6);
  EXPECT_EQ(tree.ledControl.ledStripType, 0);
  EXPECT_EQ(tree.ledControl.maximumBrightness, 0.0);
  EXPECT_FALSE(tree.ledControl.v5Enabled);
}

// One bad value refuses the whole upload, even when the other values of the group are fine. This
// also holds for an element of unknown kind: without a string as its type it cannot be skipped.
TEST(GlowenGroup, UploadsThatFailWriteNoBlock) {
  json v5AsNumber = kLedValues;
  v5AsNumber["V5 Enabled"] = 1;
  json noV5 = kLedValues;
  noV5.erase("V5 Enabled");
  struct Case {
    const char* what;
    json document;
  } cases[] = {
      {"V5 Enabled as a number", json{{"Configs", json::array({LedControl(v5AsNumber)})}}},
      {"V5 Enabled missing", json{{"Configs", json::array({LedControl(noV5)})}}},
      {"not an object", json::array()},
      {"no Configs", json::object()},
      {"Configs a number", json{{"Configs", 3}}},
      {"element without Type", json{{"Configs", json::array({json{{"Values", json::object()}}})}}},
      {"Type not a string", json{{"Configs", json::array({json{{"Type", 1}, {"Values", json::object()}}})}}},
      {"element not an object", json{{"Configs", json::array({5})}}},
      {"matching element without Values", json{{"Configs", json::array({json{{"Type", "Custom Params"}}})}}},
      {"Values not an object", json{{"Configs", json::array({CustomParams(json::array({1, 2}))})}}},
  };
  for (const Case& c : cases) {
    // The block starts with a known record, so a partial write before the error would show up in
    // the comparison below.
    ConfigByteArray block = RecordBlock({{1, 2}});
    EXPECT_EQ(JsonToConfigBytes("glowen", c.document, block), StatusCode::InvalidJson) << c.what;
    EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}})) << c.what;
  }
}

TEST(GlowenGroup, SkippedElementsAndConversions) {
  json ledValues = kLedValues;
  ledValues["LED Strip Type"] = 2.7;
  ledValues["VBat Output Behavior"] = 1e20;  // saturates instead of an undefined cast
  // The first two elements carry a number as "Values", which would be an error in a matching
  // group; here it passes because skipped elements are not looked into that far.
  const json upload = json{{"Configs", json::array({
      json{{"Type", "CustomParams"}, {"Values", 5}},              // no blank: not this tree's type
      json{{"Type", "SlotGroup"}, {"Ordinal", 7}, {"Values", 5}},  // not a type of this tree
      LedControl(ledValues),
  })}};
  ConfigByteArray block;
  ASSERT_EQ(JsonToConfigBytes("glowen", upload, block), StatusCode::OK);
  // The strip type 2.7 is cut to 2, and 1e20 stops at the largest signed 32-bit value.
  EXPECT_EQ(ReadBlockWord(block, 12), 2u);
  EXPECT_EQ(ReadBlockWord(block, 28), 0x7FFFFFFFu);
  // The omitted Custom Params group encodes from the tree's zero start.
  EXPECT_EQ(ReadBlockWord(block, 4), 0u);
  EXPECT_EQ(ReadBlockWord(block, 8), 0u);

  // A null "Configs" reads nothing and still encodes the zero tree; an object's members count.
  ASSERT_EQ(JsonToConfigBytes("glowen", json{{"Configs", nullptr}}, block), StatusCode::OK);
  EXPECT_EQ(block.length, 36u);
  EXPECT_EQ(ReadBlockWord(block, 0), 1u);
  for (size_t at = 4; at < 36; at += 4) EXPECT_EQ(ReadBlockWord(block, at), 0u) << at;
  ASSERT_EQ(JsonToConfigBytes("glowen", json{{"Configs", {{"any", CustomParams({{"Custom Param 0", 9}, {"Custom Param 1", 8}})}}}},
                              block),
            StatusCode::OK);
  // The member name "any" plays no part; the group is recognized by the type inside it.
  EXPECT_EQ(ReadBlockWord(block, 4), 9u);
}

TEST(GlowenGroup, RoundTripThroughTheDocumentAndTheComparison) {
  // Equal bytes can be expected only because the flags are already 0 or 1: a flag word of 2 would
  // come back as 1. The brightness word 64 becomes 0.25, which is exact in binary and returns as
  // 64.
  const ConfigByteArray device = GlowenBlock({1, 100, 200, 4, 64, 0, 1, 2, 0});
  json document;
  ASSERT_EQ(ConfigBytesToJson("glowen", device, document), 0);
  ConfigByteArray written;
  // Dumping and parsing sends the values through JSON text, so a number that lost precision or
  // changed its kind there would be noticed.
  ASSERT_EQ(JsonToConfigBytes("glowen", json::parse(document.dump()), written), 0);
  EXPECT_EQ(BytesOf(written), BytesOf(device));
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("glowen", written, readBack), 0);
  EXPECT_TRUE(CompareConfigJson(readBack, document));
}

}  // namespace
