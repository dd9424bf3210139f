#pragma once
// The offset golden check of the legacy parameter blocks: a block with a single word set must
// change exactly the value that the block's layout assigns to that word, decoded by its coding,
// and encoding the document back must change exactly that word again. A round trip alone would
// not do: two values with swapped offsets read and write back consistently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/config2/config_groups.h"

namespace legacy_block_test {

using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::ReadBlockWord;
using kyvo::vireon::diagnostics::WriteBlockWord;
using nlohmann::json;

enum class Coding { Int, Uint, Count, Signed, Flag, InverseFlag, Fixed8, Fixed16, Gain, SignedGain, Ramp, Forward, Reverse,
                    Deadband, Peak, Thousandths, MagnetOffset, Coefficient27, None, Skip };

// One word of a block: the group "Type" and key it shows as (per slot: offset of slot 0, the
// slot k word 36 * k later), or no key at all (None). Skip lists a word that a single set word
// cannot show (a text whose other bytes are zero) and that its own test covers.
struct OffsetRow {
  uint32_t offset;
  const char* type;
  bool perSlot;
  const char* key;
  Coding coding;
};

// The word each golden case sets (a reverse output holds -1..0 and a positive word would encode
// back as 0), and what each coding shows for it.
inline uint32_t GoldenWord(Coding coding) { return coding == Coding::Reverse ? static_cast<uint32_t>(-512) : 512u; }
inline json GoldenValue(Coding coding) {
  switch (coding) {
    case Coding::Int: case Coding::Uint: case Coding::Count: case Coding::Signed: return 512;
    case Coding::Flag: return true;
    case Coding::InverseFlag: return false;
    case Coding::Fixed8: return 2.0;
    case Coding::Fixed16: return 0.0078125;
    case Coding::Gain: case Coding::SignedGain: return 0.0001220703125;
    case Coding::Ramp: return 0.019;  // 1023 / 51200 s, rounded down to a millisecond
    case Coding::Forward: case Coding::Deadband: case Coding::Peak: return 512.0 / 1023.0;
    case Coding::Reverse: return -512.0 / 1023.0;
    case Coding::Thousandths: return 0.512;
    case Coding::MagnetOffset: return 45.0;  // 512 / 4096 of a rotation
    case Coding::Coefficient27: return 512.0 / 134217728.0;
    case Coding::None: case Coding::Skip: break;
  }
  return nullptr;
}

// "Type#ordinal/key" -> value of every value of a document.
inline std::map<std::string, json> FlattenValues(const json& document) {
  std::map<std::string, json> flat;
  for (const json& group : document.at("Configs")) {
    const std::string prefix = group.at("Type").get<std::string>() + "#" + std::to_string(group.at("Ordinal").get<int>());
    for (const auto& [key, value] : group.at("Values").items()) flat[prefix + "/" + key] = value;
  }
  return flat;
}

inline std::vector<uint32_t> DifferingWords(const ConfigByteArray& a, const ConfigByteArray& b, uint32_t size) {
  std::vector<uint32_t> words;
  for (uint32_t at = 0; at < size; at += 4) {
    if (ReadBlockWord(a, at) != ReadBlockWord(b, at)) words.push_back(at);
  }
  return words;
}

inline void ExpectSameValue(const json& actual, const json& expected, const std::string& where) {
  if (expected.is_number_float()) {
    ASSERT_TRUE(actual.is_number_float()) << where << ": " << actual;
    EXPECT_DOUBLE_EQ(actual.get<double>(), expected.get<double>()) << where;
  } else {
    EXPECT_EQ(actual, expected) << where;
  }
}

// Runs the golden check for every row (slots expanded) of a model's block of `size` bytes, and
// checks that the rows name every value of the document.
inline void CheckOffsetGolden(const std::string& model, uint32_t size, const std::vector<OffsetRow>& rows) {
  using namespace kyvo::vireon::diagnostics::config2;
  ConfigByteArray zero;
  zero.length = size;
  json baseline;
  ASSERT_EQ(ConfigBytesToJson(model, zero, baseline), 0);
  const auto baseValues = FlattenValues(baseline);
  ConfigByteArray baseBlock;
  ASSERT_EQ(JsonToConfigBytes(model, baseline, baseBlock), 0);

  std::set<std::string> named;
  std::set<uint32_t> offsets = {0};  // the tag
  for (const OffsetRow& row : rows) {
    for (int slot = 0; slot < (row.perSlot ? 4 : 1); ++slot) {
      const uint32_t offset = row.offset + 36u * static_cast<uint32_t>(slot);
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%03X", static_cast<unsigned>(offset));
      const std::string where = model + " word " + hex + " " + (row.key ? row.key : "-");
      EXPECT_TRUE(offsets.insert(offset).second) << where << ": listed twice";
      if (row.coding == Coding::Skip) {
        named.insert(std::string(row.type) + "#0/" + row.key);
        continue;
      }
      ConfigByteArray block = zero;
      WriteBlockWord(block, offset, GoldenWord(row.coding));
      json document;
      ASSERT_EQ(ConfigBytesToJson(model, block, document), 0) << where;
      const auto values = FlattenValues(document);
      ASSERT_EQ(values.size(), baseValues.size()) << where;
      std::vector<std::string> changed;
      for (const auto& [name, value] : values) {
        if (value != baseValues.at(name)) changed.push_back(name);
      }
      ConfigByteArray encoded;
      ASSERT_EQ(JsonToConfigBytes(model, document, encoded), 0) << where;
      if (row.key == nullptr) {
        EXPECT_TRUE(changed.empty()) << where << ": shows as " << (changed.empty() ? "" : changed[0]);
        EXPECT_TRUE(DifferingWords(encoded, baseBlock, size).empty()) << where;
        continue;
      }
      const std::string name = std::string(row.type) + "#" + std::to_string(row.perSlot ? slot : 0) + "/" + row.key;
      named.insert(name);
      ASSERT_EQ(changed, std::vector<std::string>{name}) << where;
      ExpectSameValue(values.at(name), GoldenValue(row.coding), where);
      EXPECT_EQ(DifferingWords(encoded, baseBlock, size), std::vector<uint32_t>{offset}) << where;
    }
  }
  // Every word of the block is listed, and every value of the document is some word's.
  EXPECT_EQ(offsets.size(), size / 4) << model;
  EXPECT_EQ(named.size(), baseValues.size()) << model;
}

// The group of a document with the given "Type" and "Ordinal".
inline json& GroupOf(json& document, const std::string& type, int ordinal = 0) {
  for (json& group : document["Configs"]) {
    if (group["Type"] == type && group["Ordinal"] == ordinal) return group;
  }
  throw std::runtime_error("no group " + type);
}

// The legacy motor controllers' parameter block, word by word.
inline const std::vector<OffsetRow> kMotorControllerParamBlock = {
    {0x004, "MotorOutputGroup", false, "Neutral Mode", Coding::Int},
    {0x008, "HardLimitSwitchGroup", false, "Limit Forward", Coding::Int},
    {0x00C, "HardLimitSwitchGroup", false, "Limit Reverse", Coding::Int},
    {0x010, "SoftLimitSwitchGroup", false, "Soft Limit Forward Value", Coding::Signed},
    {0x014, "SoftLimitSwitchGroup", false, "Soft Limit Reverse Value", Coding::Signed},
    {0x018, "SoftLimitSwitchGroup", false, "Forward Soft Limit Enable", Coding::Flag},
    {0x01C, "SoftLimitSwitchGroup", false, "Reverse Soft Limit Enable", Coding::Flag},
    {0x020, "MotorOutputGroup", false, "Peak Forward Output", Coding::Forward},
    {0x024, "MotorOutputGroup", false, "Nominal Forward Output", Coding::Forward},
    {0x028, "MotorOutputGroup", false, "Peak Reverse Output", Coding::Reverse},
    {0x02C, "MotorOutputGroup", false, "Nominal Reverse Output", Coding::Reverse},
    {0x030, "VoltageCompGroup", false, "Voltage Compensation Saturation", Coding::Fixed8},
    {0x034, "AdvancedSensorMeas", false, "Velocity Period", Coding::Int},
    {0x038, "AdvancedSensorMeas", false, "Velocity Window", Coding::Int},
    {0x03C, "AdvancedSensorMeas", false, "Voltage Meas Filter", Coding::Int},
    {0x040, "ClosedLoopGroup", false, "PID 0 Primary Feedback Sensor", Coding::Int},
    {0x044, "ClosedLoopGroup", false, "PID 1 Aux Feedback Sensor", Coding::Int},
    {0x048, "ClosedLoopGroup", false, "PID 0 Primary Sensor Coefficient", Coding::Fixed16},
    {0x04C, "ClosedLoopGroup", false, "PID 1 Aux Sensor Coefficient", Coding::Fixed16},
    {0x050, "HardLimitSwitchGroup", false, "Limit Forward Source", Coding::Int},
    {0x054, "HardLimitSwitchGroup", false, "Limit Reverse Source", Coding::Int},
    {0x058, "HardLimitSwitchGroup", false, "Limit Forward Device ID", Coding::Int},
    {0x05C, "HardLimitSwitchGroup", false, "Limit Reverse Device ID", Coding::Int},
    {0x060, "RemoteSensorGroup", false, "Sum Term 0", Coding::Int},
    {0x064, "RemoteSensorGroup", false, "Sum Term 1", Coding::Int},
    {0x068, "RemoteSensorGroup", false, "Diff Term 0", Coding::Int},
    {0x06C, "RemoteSensorGroup", false, "Diff Term 1", Coding::Int},
    {0x070, "CurrentLimitGroup", false, "Peak Current Limit", Coding::Count},
    {0x074, "CurrentLimitGroup", false, "Peak Current Duration", Coding::Count},
    {0x078, "CurrentLimitGroup", false, "Continuous Current Limit", Coding::Count},
    {0x07C, "MotorOutputGroup", false, "Open Loop Ramp", Coding::Ramp},
    {0x080, "ClosedLoopGroup", false, "Closed Loop Ramp", Coding::Ramp},
    {0x084, "MotorOutputGroup", false, "Neutral Deadband", Coding::Deadband},
    {0x088, "SlotGroup", true, "kP", Coding::Gain},
    {0x08C, "SlotGroup", true, "kI", Coding::Gain},
    {0x090, "SlotGroup", true, "kD", Coding::Gain},
    {0x094, "SlotGroup", true, "kF", Coding::SignedGain},
    {0x098, "SlotGroup", true, "I Zone", Coding::Count},
    {0x09C, "SlotGroup", true, "Allowable Error", Coding::Count},
    {0x0A0, "SlotGroup", true, "Max Integral Accum", Coding::Count},
    {0x0A4, "SlotGroup", true, "Peak Output", Coding::Peak},
    {0x0A8, "SlotGroup", true, "Loop Period Ms", Coding::Uint},
    {0x118, "ClosedLoopGroup", false, "PID 1 Polarity", Coding::Flag},
    {0x11C, "RemoteSensorGroup", false, "Filter 0 Device ID", Coding::Int},
    {0x120, "RemoteSensorGroup", false, "Filter 1 Device ID", Coding::Int},
    {0x124, "RemoteSensorGroup", false, "Filter 0 Source", Coding::Int},
    {0x128, "RemoteSensorGroup", false, "Filter 1 Source", Coding::Int},
    {0x12C, "KinetraGroup", false, "Cruise Velocity", Coding::Count},
    {0x130, "KinetraGroup", false, "Acceleration", Coding::Count},
    {0x134, "MotionProfileGroup", false, "Base Trajectory Period Ms", Coding::Int},
    {0x138, "MotionProfileGroup", false, "Trajectory Interpolation Enable", Coding::InverseFlag},
    {0x13C, "AdvancedSensorMeas", false, "Feedback Not Continuous", Coding::Flag},
    {0x140, "RemoteSensorGroup", false, "Neutral If Missing Remote Sensor Dur Closed Loop", Coding::InverseFlag},
    {0x144, "HomeSensorGroup", false, "Clear Pos On Forward Limit", Coding::Flag},
    {0x148, "HomeSensorGroup", false, "Clear Pos On Reverse Limit", Coding::Flag},
    {0x14C, "HomeSensorGroup", false, "Clear Pos On Quad Index", Coding::Flag},
    {0x150, "RemoteSensorGroup", false, "Neutral If Missing Remote Limit Switch", Coding::InverseFlag},
    {0x154, "RemoteSensorGroup", false, "Neutral If Missing Remote Soft Limit", Coding::InverseFlag},
    {0x158, "AdvancedSensorMeas", false, "Pulse Width Edges Per Rotation", Coding::Int},
    {0x15C, "AdvancedSensorMeas", false, "Pulse Width Filter Window", Coding::Int},
    {0x160, "KinetraGroup", false, "Curve Strength", Coding::Int},
};

}  // namespace legacy_block_test
