// The ranges of a legacy upload's values, ahead of the write: which value of a document is
// outside the range its group gives it on each family of models, and how the answer tells it.
// (The uploads themselves, with the simulated devices, are in the diagnostics_sim tests.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/legacy_value_ranges.h"

namespace kyvo::test::legacy_value_ranges_unit {

using nlohmann::json;
using vireon::diagnostics::config2::FindValueOutsideRange;

// A document of one group holding one value.
json OneValue(const std::string& type, const std::string& key, const json& value, int ordinal = 0,
              const char* name = "Group") {
  json group = {{"Type", type}, {"Ordinal", ordinal}, {"Values", {{key, value}}}};
  if (name != nullptr) group["Name"] = name;
  return {{"Configs", {group}}};
}

struct RangeRow {
  const char* what;
  const char* model;
  json upload;
  // The message's text from the value on ("" when the value is taken).
  const char* told;
};

TEST(LegacyValueRanges, WhatEachFamilyRefusesAndHowTheAnswerTellsIt) {
  const RangeRow rows[] = {
      {"the deadband's byte", "ferrik b", OneValue("MotorOutputGroup", "Neutral Deadband", -0.1),
       "the value -0.1, outside its range 0 to 0.248289; nothing was written."},
      {"the follower's alike", "gandel b", OneValue("MotorOutputGroup", "Neutral Deadband", 0.3),
       "the value 0.3, outside its range 0 to 0.248289; nothing was written."},
      {"a reverse output above 0", "ferrik b", OneValue("MotorOutputGroup", "Peak Reverse Output", 0.5),
       "the value 0.5, outside its range -1 to 0; nothing was written."},
      {"a ramp slower than the slowest rate", "ferrik b", OneValue("MotorOutputGroup", "Open Loop Ramp", 20.0),
       "the value 20.0, outside its range 0, or 0.001 to 10.23; nothing was written."},
      {"a negative ramp", "ferrik b", OneValue("ClosedLoopGroup", "Closed Loop Ramp", -1.0),
       "the value -1.0, outside its range 0, or 0.001 to 10.23; nothing was written."},
      {"a window the device keeps as a power of two", "ferrik b", OneValue("AdvancedSensorMeas", "Velocity Window", 3),
       "the value 3, none of its values 1, 2, 4, 8, 16, 32 or 64; nothing was written."},
      {"a boolean for a number is its 0 or 1", "ferrik b", OneValue("SlotGroup", "Loop Period Ms", false),
       "the value false, outside its range 1 to 64; nothing was written."},
      {"the largest gain shown so that it is taken", "ferrik b", OneValue("SlotGroup", "kP", 1024.0),
       "the value 1024.0, outside its range 0 to 1023.9999998; nothing was written."},
      {"a word of 32 bits and more", "ferrik b", OneValue("MotorOutputGroup", "Neutral Mode", 4294967297LL),
       "the value 4294967297, outside its range 0 to 1; nothing was written."},
      {"within its range", "ferrik b", OneValue("MotorOutputGroup", "Neutral Deadband", 0.248289), ""},
      {"a boolean true within its range", "ferrik b", OneValue("MotorOutputGroup", "Neutral Mode", true), ""},
      // The integrated motor controller's tree: its codings' own ranges, not the legacy firmware's.
      {"no firmware byte on another family", "ferrik q", OneValue("MotorOutputGroup", "Neutral Deadband", -0.1), ""},
      {"but the coding's range", "ferrik q", OneValue("MotorOutputGroup", "Peak Reverse Output", 0.5),
       "the value 0.5, outside its range -1 to 0; nothing was written."},
      {"a negative current", "ferrik q", OneValue("SupplyCurrentLimitGroup", "Current Limit", -5),
       "the value -5, outside its range 0 to 4294967295; nothing was written."},
      {"thousandths beyond 32 bits", "ferrik q", OneValue("StatorCurrentLimitGroup", "Trigger Threshold Time", 5e6),
       "the value 5000000.0, outside its range 0 to 4294967; nothing was written."},
      {"a loop period of any 32-bit word", "ferrik q", OneValue("SlotGroup", "Loop Period Ms", 1000), ""},
      // The other families' numbers are the devices' own and pass through.
      {"the encoder's coefficient", "rotalis", OneValue("UnitCoeffGroup", "Sensor Coefficient", 40.0), ""},
      {"the LED controller's brightness", "glowen", OneValue("LED Control", "Maximum Brightness", -1.0), ""},
      // What the tree reads or refuses on its own is left to it.
      {"a value of another kind", "ferrik b", OneValue("MotorOutputGroup", "Neutral Mode", "7"), ""},
      {"a slot the tree passes over", "ferrik b", OneValue("SlotGroup", "Loop Period Ms", 1000, 7), ""},
      {"a key no group has", "ferrik b", OneValue("MotorOutputGroup", "Neutral Depth", -5), ""},
      {"a document without groups", "ferrik b", json{{"Configs", nullptr}}, ""},
      {"not a document", "ferrik b", json::array({1, 2}), ""},
  };
  for (const RangeRow& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": " + row.upload.dump());
    const std::optional<std::string> told = FindValueOutsideRange(row.model, row.upload, nullptr);
    if (*row.told == '\0') {
      EXPECT_FALSE(told.has_value()) << *told;
      continue;
    }
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->substr(told->find("the value ")), row.told);
  }
}

// The value, its key and its group are named; a group without a name by its type and slot.
TEST(LegacyValueRanges, TheAnswerNamesTheKeyAndTheGroup) {
  EXPECT_EQ(FindValueOutsideRange("ferrik b", OneValue("SlotGroup", "Loop Period Ms", 1000, 2, "Slot 2"), nullptr),
            "The upload gives \"Loop Period Ms\" in \"Slot 2\" the value 1000, outside its range 1 to 64; nothing "
            "was written.");
  EXPECT_EQ(FindValueOutsideRange("ferrik b", OneValue("SlotGroup", "Loop Period Ms", 0, 2, nullptr), nullptr),
            "The upload gives \"Loop Period Ms\" in \"SlotGroup 2\" the value 0, outside its range 1 to 64; nothing "
            "was written.");
  // Groups given as an object are read as the tree reads them; the first value outside is told.
  const json object = {{"Configs",
                        {{"a", {{"Type", "HardLimitSwitchGroup"}, {"Values", {{"Limit Forward", 3}}}}},
                         {"b",
                          {{"Type", "HardLimitSwitchGroup"},
                           {"Values", {{"Limit Forward Device ID", 256}, {"Limit Reverse", 16}}}}}}}};
  const std::optional<std::string> told = FindValueOutsideRange("ferrik b", object, nullptr);
  ASSERT_TRUE(told.has_value());
  EXPECT_NE(told->find("\"Limit Forward Device ID\" in \"HardLimitSwitchGroup\" the value 256"), std::string::npos)
      << *told;
}

// A value given as the device shows it goes back as the device holds it, also one outside the
// range (a word another tool wrote): a document read and sent back unchanged is never refused.
// Any other value is checked.
TEST(LegacyValueRanges, AValueAsTheDeviceShowsItIsNotChecked) {
  const json held = OneValue("HardLimitSwitchGroup", "Limit Forward", 127);
  const struct {
    json upload;
    bool refused;
  } cases[] = {
      {OneValue("HardLimitSwitchGroup", "Limit Forward", 127), false},
      {OneValue("HardLimitSwitchGroup", "Limit Forward", 127.5), false},  // the same word, 127
      {OneValue("HardLimitSwitchGroup", "Limit Forward", 126), true},
      {OneValue("HardLimitSwitchGroup", "Limit Reverse", 127), true},  // another key
      {OneValue("SoftLimitSwitchGroup", "Limit Forward", 127), false},  // no such key in that group
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload.dump());
    EXPECT_EQ(FindValueOutsideRange("ferrik b", c.upload, held).has_value(), c.refused);
  }
  // A slot's held value is its own slot's.
  const json heldSlot = OneValue("SlotGroup", "Loop Period Ms", 0, 1);
  EXPECT_FALSE(FindValueOutsideRange("ferrik b", OneValue("SlotGroup", "Loop Period Ms", 0, 1), heldSlot));
  EXPECT_TRUE(FindValueOutsideRange("ferrik b", OneValue("SlotGroup", "Loop Period Ms", 0, 2), heldSlot));
}

}  // namespace kyvo::test::legacy_value_ranges_unit
