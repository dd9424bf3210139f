// "controlv2" controls sent by name: the 56 names, their keys and types as the desktop tool
// sends them, and the export each reaches with its values in field order, against the
// recording build of the control exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/server/control_requests_by_name.h"
#include "export_recorder.h"
#include "support/alloc_counter.h"

namespace kyvo::test {
namespace control_by_name {

using vireon::diagnostics::ControlKeys;
using vireon::diagnostics::ControlNames;
using vireon::diagnostics::ControlParameter;
using vireon::diagnostics::SendControlRequestByName;

constexpr uint32_t kHash = 0x40008A;  // device 10 of the integrated motor controller, diagnostics flag

// Each control with its keys in the order they reach the export: f double, b boolean, i integer.
struct Row {
  // Must match the served name letter for letter. It is passed to the dispatcher as it stands and
  // is also compared with the name of the recorded export call.
  const char* name;
  // Words parted by blanks, each a key, a colon and one type letter, so "Output:f" is the double
  // Output. The order matters twice: it must equal the order of ControlKeys, and a key's position
  // picks its test value in KeyParam, so moving a key changes what is sent.
  const char* keys;
};
// One row for each name in ControlNames; a control added there without a row here fails the size
// check of the first test. Rows 0 and 38 are also picked by index further down, so a new row is
// best added at the end. Row 0 must keep the keys Output and UseTimesync, which the refusal test
// alters.
constexpr Row kRows[] = {
    {"DutyCycleOut", "Output:f EnableFOC:b OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"TorqueCurrentFOC", "Output:f MaxAbsDutyCycle:f Deadband:f OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"VoltageOut", "Output:f EnableFOC:b OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"PositionDutyCycle", "Position:f Velocity:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"PositionVoltage", "Position:f Velocity:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"PositionTorqueCurrentFOC", "Position:f Velocity:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"VelocityDutyCycle", "Velocity:f Acceleration:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"VelocityVoltage", "Velocity:f Acceleration:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"VelocityTorqueCurrentFOC", "Velocity:f Acceleration:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraDutyCycle", "Position:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraVoltage", "Position:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraTorqueCurrentFOC", "Position:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialDutyCycle", "AverageOutput:f DifferentialPosition:f EnableFOC:b DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialVoltage", "AverageOutput:f DifferentialPosition:f EnableFOC:b DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialPositionDutyCycle", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialPositionVoltage", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialVelocityDutyCycle", "AverageVelocity:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialVelocityVoltage", "AverageVelocity:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraDutyCycle", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraVoltage", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraExpoDutyCycle", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraExpoVoltage", "AveragePosition:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraVelocityDutyCycle", "AverageVelocity:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DifferentialKinetraVelocityVoltage", "AverageVelocity:f DifferentialPosition:f EnableFOC:b AverageSlot:i DifferentialSlot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"Follower", "LeaderID:i MotorAlignment:i"},
    {"StrictFollower", "LeaderID:i"},
    {"DifferentialFollower", "LeaderID:i MotorAlignment:i"},
    {"DifferentialStrictFollower", "LeaderID:i"},
    {"NeutralOut", "UseTimesync:b"},
    {"CoastOut", "UseTimesync:b"},
    {"StaticBrake", "UseTimesync:b"},
    {"MusicTone", "AudioFrequency:f"},
    {"KinetraVelocityDutyCycle", "Velocity:f Acceleration:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraVelocityTorqueCurrentFOC", "Velocity:f Acceleration:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraVelocityVoltage", "Velocity:f Acceleration:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraExpoDutyCycle", "Position:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraExpoVoltage", "Position:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"KinetraExpoTorqueCurrentFOC", "Position:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraDutyCycle", "Position:f Velocity:f Acceleration:f Jerk:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraVoltage", "Position:f Velocity:f Acceleration:f Jerk:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraTorqueCurrentFOC", "Position:f Velocity:f Acceleration:f Jerk:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraExpoDutyCycle", "Position:f kV:f kA:f Velocity:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraExpoVoltage", "Position:f kV:f kA:f Velocity:f EnableFOC:b FeedForward:f Slot:i OverrideBrakeDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"DynamicKinetraExpoTorqueCurrentFOC", "Position:f kV:f kA:f Velocity:f FeedForward:f Slot:i OverrideCoastDurNeutral:b LimitForwardMotion:b LimitReverseMotion:b IgnoreHardwareLimits:b IgnoreSoftwareLimits:b UseTimesync:b"},
    {"ModulateVBatOut", "Output:f"},
    {"SolidColor", "LEDStartIndex:i LEDEndIndex:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i"},
    {"EmptyAnimation", "Slot:i"},
    {"ColorFlowAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i Direction:i FrameRate:f"},
    {"FireAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Brightness:f Direction:i Sparking:f Cooling:f FrameRate:f"},
    {"LarsonAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i Size:i BounceMode:i FrameRate:f"},
    {"RainbowAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Brightness:f Direction:i FrameRate:f"},
    {"RgbFadeAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Brightness:f FrameRate:f"},
    {"SingleFadeAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i FrameRate:f"},
    {"StrobeAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i FrameRate:f"},
    {"TwinkleAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i MaxLEDsOnProportion:f FrameRate:f"},
    {"TwinkleOffAnimation", "LEDStartIndex:i LEDEndIndex:i Slot:i Color_Red:i Color_Green:i Color_Blue:i Color_White:i MaxLEDsOnProportion:f FrameRate:f"},
};

// One word of Row::keys split up. The position of a Key in its vector is the k that KeyParam and
// ExportText take.
struct Key {
  std::string name;
  // 'f', 'i' or 'b'. KeyParam and ExportText test for the first two and treat whatever is left as
  // a boolean.
  char type;
};

// Splits the row at blanks and cuts the last two characters off each word: "Slot:i" becomes the
// name "Slot" and the type 'i'. This holds only while the type is a single letter right after the
// colon.
std::vector<Key> KeysOf(const Row& row) {
  std::vector<Key> keys;
  std::istringstream in(row.keys);
  std::string word;
  while (in >> word) keys.push_back({word.substr(0, word.size() - 2), word.back()});
  return keys;
}

// A parameter of that kind; the value lands in the member its kind reads.
ControlParameter Param(const std::string& name, int32_t kind, double value = 0.0) {
  ControlParameter p;
  p.kind = kind;
  p.name = name;
  // All three value members are filled from the one number, whatever the kind. Int("Output", 1)
  // thus also holds 1.0 as a double and true as a boolean, so when a test expects a wrong kind to
  // be refused, only the kind gives it away.
  p.doubleValue = value;
  // The cast drops the fraction toward zero: -1.5 gives -1.
  p.intValue = static_cast<int32_t>(value);
  p.boolValue = value != 0.0;
  return p;
}
ControlParameter Double(const std::string& name, double v) { return Param(name, ControlParameter::Double, v); }
ControlParameter Int(const std::string& name, int32_t v) { return Param(name, ControlParameter::Int, v); }
ControlParameter Bool(const std::string& name, bool v) { return Param(name, ControlParameter::Bool, v ? 1.0 : 0.0); }

// The export's parameter of a key: a colour component "Color_Red" is "ColorRed".
std::string ExportParam(std::string key) {
  // Only the first underscore goes, and a key without one is returned unchanged. Among the rows
  // just the four colour components have one.
  const size_t underscore = key.find('_');
  if (underscore != std::string::npos) key.erase(underscore, 1);
  return key;
}

// The k-th key with a value of its type that tells it from its neighbours, and that value as
// the export receives it.
ControlParameter KeyParam(const Key& key, size_t k) {
  // Steps of a quarter are exact in binary, so the bitwise text comparison holds. k = 0 gives
  // -1.5, k = 1 gives -1.25 and k = 6 gives 0.0.
  if (key.type == 'f') return Double(key.name, 0.25 * static_cast<double>(k) - 1.5);
  // Runs 0 to 6 and then starts again, so k = 7 gives 0 like k = 0. Adjacent keys still differ: in
  // LarsonAnimation, Color_White at 6 gets 6, Size at 7 gets 0 and BounceMode at 8 gets 1.
  if (key.type == 'i') return Int(key.name, static_cast<int32_t>(k) % 7);
  // Odd positions are true. A run of flags therefore alternates, and swapping two adjacent ones
  // changes both values.
  return Bool(key.name, k % 2 == 1);
}
// Builds the same parameter as KeyParam and renders the member that belongs to the key's type, so
// the expected text cannot drift from the value sent. The ParamText overload follows from the
// member's C++ type.
std::string ExportText(const Key& key, size_t k) {
  const ControlParameter p = KeyParam(key, k);
  if (key.type == 'f') return ParamText(p.doubleValue);
  if (key.type == 'i') return ParamText(p.intValue);
  return ParamText(p.boolValue);
}

// Every key, the way the control worker builds the list: ascending key order, with the
// request's own parameters among them.
std::vector<ControlParameter> FullList(const std::vector<Key>& keys) {
  std::vector<ControlParameter> list;
  // Values are given by field position before the sort below, so each one stays with its key
  // wherever the key ends up in the list.
  for (size_t k = 0; k < keys.size(); ++k) list.push_back(KeyParam(keys[k], k));
  // Parameters that are no key of the control: the standard ones (kind -1 as the worker makes
  // them) and keys of other controls.
  list.push_back(Param("", ControlParameter::Invalid));
  // Sorts directly behind "Jerk" and has another value, 1.0 against the -0.75 that Jerk gets at k
  // = 3. A lookup that matched only the beginning of a name could pick the wrong one.
  list.push_back(Double("Jerk_", 1.0));
  list.push_back(Int("LEDCount", 3));
  // Byte order, so the empty name comes first and capitals precede small letters: "kV" lands
  // behind "Velocity". The list order thus differs from the field order. Output is the first field
  // of DutyCycleOut but stands ninth of eleven here, so the dispatcher has to go by name and not
  // by position.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

// For each row, first compares the key table with the row, then sends a full list and compares the
// single recorded call with the values that KeyParam gave.
TEST(ControlByName, EveryNameSendsOneCallWithItsValuesInFieldOrder) {
  // Together with the lookup of each row below, this shows both sides hold the same names: the 56
  // rows are distinct, so 56 served names that include them all leave no room for another.
  ASSERT_EQ(ControlNames().size(), std::size(kRows));
  // The two iterators come from separate calls, so ControlNames has to give the same sequence each
  // time.
  std::set<std::string> served(ControlNames().begin(), ControlNames().end());
  // The recorded calls are shared by the whole process. Taking them here drops what an earlier
  // test left, which would otherwise be counted with the first row.
  TakeExportCalls();
  SetExportResult(0);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(served.count(row.name), 1u);
    const std::vector<Key> keys = KeysOf(row);
    const auto table = ControlKeys(row.name);
    // Stops the test on a mismatch, since the loop below indexes the table with positions of the
    // row's keys.
    ASSERT_EQ(table.size(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(table[k].name, keys[k].name);
      // Only the kind of the built parameter is used here; its value plays no part.
      EXPECT_EQ(table[k].kind, KeyParam(keys[k], k).kind) << keys[k].name;
    }

    const std::vector<ControlParameter> list = FullList(keys);
    // The list holds three parameters that are not keys of the control, and the send must succeed
    // in spite of them.
    ASSERT_EQ(SendControlRequestByName("can7", kHash, row.name, list), 0);
    const auto calls = TakeExportCalls();
    // Taking the calls empties the recorder, so each row sees just its own call. The check also
    // guards the calls[0] reads below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, row.name);
    EXPECT_EQ(calls[0].Param("network"), "can7");
    // Expected as "u4194442"; the prefix marks an unsigned value.
    EXPECT_EQ(calls[0].Param("deviceHash"), ParamText(kHash));
    // No key supplies the frequency, so the dispatcher has to pass 0.0 itself.
    EXPECT_EQ(calls[0].Param("UpdateFreqHz"), ParamText(0.0));
    // Network, hash, frequency and one parameter per value: no field is fixed by the dispatcher.
    EXPECT_EQ(calls[0].params.size(), keys.size() + 3);
    for (size_t k = 0; k < keys.size(); ++k) {
      // Looks the value up under the export's own parameter name. A missing parameter reads as
      // "<missing>" and fails, and swapped fields show too: Position at k = 0 must be -1.5 and
      // Velocity at k = 1 must be -1.25.
      EXPECT_EQ(calls[0].Param(ExportParam(keys[k].name)), ExportText(keys[k], k)) << keys[k].name;
    }
  }
}

// A refusal has two parts, the status and the absence of an export call, and both are checked for
// each case. An unknown name gives -117; a known name whose list lacks a key or has it in the
// wrong kind gives -1002.
TEST(ControlByName, RefusalsSendNothing) {
  const auto dutyKeys = KeysOf(kRows[0]);
  // Complete except for one wrong kind, so nothing else can be the reason for the refusal. An
  // integer is not widened to a double.
  std::vector<ControlParameter> outputAsInt = FullList(dutyKeys);
  for (auto& p : outputAsInt) {
    if (p.name == "Output") p = Int("Output", 1);
  }
  std::vector<ControlParameter> outputAsUInt = FullList(dutyKeys);
  for (auto& p : outputAsUInt) {
    if (p.name == "Output") p = Param("Output", ControlParameter::UInt);
  }
  // The replacement has an empty name as well, so UseTimesync is absent from the list rather than
  // present with a wrong kind.
  std::vector<ControlParameter> flagInvalid = FullList(dutyKeys);
  for (auto& p : flagInvalid) {
    if (p.name == "UseTimesync") p = Param("", ControlParameter::Invalid);  // "b_true" is no boolean
  }
  // The misspelt and empty names get a full, valid list for DutyCycleOut, which leaves the name as
  // the only cause. The Follower cases show that one good key does not make up for a missing or
  // mistyped second one.
  const struct {
    const char* name;
    std::vector<ControlParameter> list;
    int32_t status;
  } cases[] = {
      {"dutycycleout", FullList(dutyKeys), -117},  // names match in their letter case only
      {"DutyCycleOut ", FullList(dutyKeys), -117},
      {"", FullList(dutyKeys), -117},
      {"DutyCycleOut", {}, -1002},
      {"NeutralOut", {}, -1002},
      {"DutyCycleOut", outputAsInt, -1002},
      {"DutyCycleOut", outputAsUInt, -1002},
      {"DutyCycleOut", flagInvalid, -1002},
      {"Follower", {Int("LeaderID", 3)}, -1002},
      {"Follower", {Int("LeaderID", 3), Double("MotorAlignment", 1)}, -1002},
      {"EmptyAnimation", {Double("Slot", 1)}, -1002},
  };
  // Clears leftovers, so that the emptiness check of the first case speaks only of that case.
  TakeExportCalls();
  for (const auto& c : cases) {
    EXPECT_EQ(SendControlRequestByName("", kHash, c.name, c.list), c.status) << c.name;
    EXPECT_TRUE(TakeExportCalls().empty()) << c.name;
  }
}

// Sends lists with nothing but the control's own keys, then checks that the status set for the
// export reaches the caller.
TEST(ControlByName, ShortControlsAndTheExportsOwnStatus) {
  TakeExportCalls();
  SetExportResult(0);
  // Only the control's own keys are needed.
  EXPECT_EQ(SendControlRequestByName("", kHash, "StrictFollower", std::vector{Int("LeaderID", 62)}), 0);
  // These three share the same single key, so only the name tells them apart.
  for (const char* name : {"NeutralOut", "CoastOut", "StaticBrake"}) {
    EXPECT_EQ(SendControlRequestByName("", kHash, name, std::vector{Bool("UseTimesync", true)}), 0) << name;
  }
  auto calls = TakeExportCalls();
  // One StrictFollower and three from the loop, in the order sent, which makes calls[3] the
  // StaticBrake.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Param("LeaderID"), "62");
  EXPECT_EQ(calls[3].name, "StaticBrake");
  EXPECT_EQ(calls[3].Param("UseTimesync"), "true");

  // The export's answer comes back unchanged; each call is one call, nothing periodic.
  SetExportResult(-1001);
  // -1001 differs from both refusal codes tested above, so it can be told from a refusal by the
  // dispatcher.
  EXPECT_EQ(SendControlRequestByName("", kHash, "EmptyAnimation", std::vector{Int("Slot", 9)}), -1001);
  EXPECT_EQ(SendControlRequestByName("", kHash, "EmptyAnimation", std::vector{Int("Slot", 9)}), -1001);
  calls = TakeExportCalls();
  // Two identical requests give two calls; the second is not dropped as a repeat.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Param("Slot"), "9");
  // The status is global and outlives the test. DispatchAllocatesNothing expects 0 without setting
  // it, so it has to be put back here.
  SetExportResult(0);
}

// Measures one dispatch alone: all that allocates around it is done before the scope opens or
// after the count is read.
TEST(ControlByName, DispatchAllocatesNothing) {
  // Row 38 is DynamicKinetraDutyCycle, whose 13 keys are the most any row has. The list is built
  // up here because its strings and vector allocate.
  const std::vector<ControlParameter> list = FullList(KeysOf(kRows[38]));
  // A recording export would store strings and spoil the count. With recording off the call is
  // still counted, which the check on ExportCallCount needs.
  SetExportRecording(false);
  const uint64_t before = ExportCallCount();
  AllocationScope scope;
  const int32_t status = SendControlRequestByName("", kHash, kRows[38].name, list);
  // Read before recording is switched on again and before the expectations run, so that their work
  // is not included.
  const uint64_t allocations = scope.Count();
  SetExportRecording(true);
  EXPECT_EQ(status, 0);
  // Shows that the export was really reached. Without it, an early refusal that allocates nothing
  // would satisfy the allocation check.
  EXPECT_EQ(ExportCallCount(), before + 1);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace control_by_name
}  // namespace kyvo::test
