// Every configuration group and gain slot, field by field: the configuration text, the dump and
// the read-back, checked against a list of the fields written out independently of the group
// table, so a wrong signal number, kind, unit or order in the table shows up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config_text_helpers.h"
#include "configs/config_groups.h"
#include "configs/slot_configs.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace signals = vireon6::signals;

// Builds each group and slot type with every field moved off its default and compares the texts it
// produces with expected rows typed in by hand. Including the tables with test versions of their
// macros gives a function per type that fills or lists its fields, and MakeProbe wraps that into a
// GroupProbe, so one CheckGroup serves all types. The configuration text also goes through
// ToReadBack into a fresh object, which must end up with the original values. Rows are matched by
// position, so field order and group order matter throughout.
enum class Kind { Real, Integer, Flag, Enumeration };

// Rows of one group stand together in the order of its fields, and the groups in the order
// AllGroups yields them. A signal number may occur under several groups, as 1918 does in Feedback
// and ExternalFeedback.
struct GoldenField {
  const char* group;
  const char* field;
  Kind kind;
  int spn;
  // Starts with its own space because the check appends it straight to the number: "1000.5" + "
  // A". A real without a unit, such as MinSignalStrengthForValidMeasurement, has an empty text.
  const char* unit;  // what the dump prints after a real value
};

const GoldenField kGoldenFields[] = {
    {"MotorOutput", "Inverted", Kind::Enumeration, 1901, ""},
    {"MotorOutput", "NeutralMode", Kind::Enumeration, 1904, ""},
    {"MotorOutput", "DutyCycleNeutralDeadband", Kind::Real, 1905, " fractional"},
    {"MotorOutput", "PeakForwardDutyCycle", Kind::Real, 1910, " fractional"},
    {"MotorOutput", "PeakReverseDutyCycle", Kind::Real, 1911, " fractional"},
    {"MotorOutput", "ControlTimesyncFreqHz", Kind::Real, 2167, " Hz"},
    {"CurrentLimits", "StatorCurrentLimit", Kind::Real, 1906, " A"},
    {"CurrentLimits", "StatorCurrentLimitEnable", Kind::Flag, 1907, ""},
    {"CurrentLimits", "SupplyCurrentLimit", Kind::Real, 1908, " A"},
    {"CurrentLimits", "SupplyCurrentLimitEnable", Kind::Flag, 1909, ""},
    {"CurrentLimits", "SupplyCurrentLowerLimit", Kind::Real, 1992, " A"},
    {"CurrentLimits", "SupplyCurrentLowerTime", Kind::Real, 1993, " seconds"},
    {"Voltage", "SupplyVoltageTimeConstant", Kind::Real, 1902, " seconds"},
    {"Voltage", "PeakForwardVoltage", Kind::Real, 1912, " V"},
    {"Voltage", "PeakReverseVoltage", Kind::Real, 1913, " V"},
    {"TorqueCurrent", "PeakForwardTorqueCurrent", Kind::Real, 1914, " A"},
    {"TorqueCurrent", "PeakReverseTorqueCurrent", Kind::Real, 1915, " A"},
    {"TorqueCurrent", "TorqueNeutralDeadband", Kind::Real, 1916, " A"},
    {"Feedback", "FeedbackRotorOffset", Kind::Real, 1917, " rotations"},
    {"Feedback", "SensorToMechanismRatio", Kind::Real, 1918, " scalar"},
    {"Feedback", "RotorToSensorRatio", Kind::Real, 1919, " scalar"},
    {"Feedback", "FeedbackSensorSource", Kind::Enumeration, 1920, ""},
    {"Feedback", "FeedbackRemoteSensorID", Kind::Integer, 1921, ""},
    {"Feedback", "VelocityFilterTimeConstant", Kind::Real, 2168, " seconds"},
    {"ExternalFeedback", "SensorToMechanismRatio", Kind::Real, 1918, " scalar"},
    {"ExternalFeedback", "RotorToSensorRatio", Kind::Real, 1919, " scalar"},
    {"ExternalFeedback", "FeedbackRemoteSensorID", Kind::Integer, 1921, ""},
    {"ExternalFeedback", "VelocityFilterTimeConstant", Kind::Real, 2168, " seconds"},
    {"ExternalFeedback", "AbsoluteSensorOffset", Kind::Real, 2453, " rotations"},
    {"ExternalFeedback", "ExternalFeedbackSensorSource", Kind::Enumeration, 2454, ""},
    {"ExternalFeedback", "SensorPhase", Kind::Enumeration, 2455, ""},
    {"ExternalFeedback", "QuadratureEdgesPerRotation", Kind::Integer, 2456, ""},
    {"ExternalFeedback", "AbsoluteSensorDiscontinuityPoint", Kind::Real, 2457, " rotations"},
    {"DifferentialSensors", "DifferentialSensorSource", Kind::Enumeration, 2007, ""},
    {"DifferentialSensors", "DifferentialFerrikQSensorID", Kind::Integer, 2008, ""},
    {"DifferentialSensors", "DifferentialRemoteSensorID", Kind::Integer, 2009, ""},
    {"DifferentialSensors", "SensorToDifferentialRatio", Kind::Real, 2010, " scalar"},
    {"DifferentialConstants", "PeakDifferentialDutyCycle", Kind::Real, 1949, " fractional"},
    {"DifferentialConstants", "PeakDifferentialVoltage", Kind::Real, 1950, " V"},
    {"DifferentialConstants", "PeakDifferentialTorqueCurrent", Kind::Real, 1951, " A"},
    {"OpenLoopRamps", "DutyCycleOpenLoopRampPeriod", Kind::Real, 1922, " seconds"},
    {"OpenLoopRamps", "VoltageOpenLoopRampPeriod", Kind::Real, 1923, " seconds"},
    {"OpenLoopRamps", "TorqueOpenLoopRampPeriod", Kind::Real, 1924, " seconds"},
    {"ClosedLoopRamps", "DutyCycleClosedLoopRampPeriod", Kind::Real, 1925, " seconds"},
    {"ClosedLoopRamps", "VoltageClosedLoopRampPeriod", Kind::Real, 1926, " seconds"},
    {"ClosedLoopRamps", "TorqueClosedLoopRampPeriod", Kind::Real, 1927, " seconds"},
    {"HardwareLimitSwitch", "ForwardLimitType", Kind::Enumeration, 1928, ""},
    {"HardwareLimitSwitch", "ForwardLimitAutosetPositionEnable", Kind::Flag, 1929, ""},
    {"HardwareLimitSwitch", "ForwardLimitAutosetPositionValue", Kind::Real, 1930, " rotations"},
    {"HardwareLimitSwitch", "ForwardLimitEnable", Kind::Flag, 1931, ""},
    {"HardwareLimitSwitch", "ForwardLimitSource", Kind::Enumeration, 1932, ""},
    {"HardwareLimitSwitch", "ForwardLimitRemoteSensorID", Kind::Integer, 1933, ""},
    {"HardwareLimitSwitch", "ReverseLimitType", Kind::Enumeration, 1934, ""},
    {"HardwareLimitSwitch", "ReverseLimitAutosetPositionEnable", Kind::Flag, 1935, ""},
    {"HardwareLimitSwitch", "ReverseLimitAutosetPositionValue", Kind::Real, 1936, " rotations"},
    {"HardwareLimitSwitch", "ReverseLimitEnable", Kind::Flag, 1937, ""},
    {"HardwareLimitSwitch", "ReverseLimitSource", Kind::Enumeration, 1938, ""},
    {"HardwareLimitSwitch", "ReverseLimitRemoteSensorID", Kind::Integer, 1939, ""},
    {"Audio", "BeepOnBoot", Kind::Flag, 1903, ""},
    {"Audio", "BeepOnConfig", Kind::Flag, 2049, ""},
    {"Audio", "AllowMusicDurDisable", Kind::Flag, 2050, ""},
    {"SoftwareLimitSwitch", "ForwardSoftLimitEnable", Kind::Flag, 1940, ""},
    {"SoftwareLimitSwitch", "ReverseSoftLimitEnable", Kind::Flag, 1941, ""},
    {"SoftwareLimitSwitch", "ForwardSoftLimitThreshold", Kind::Real, 1942, " rotations"},
    {"SoftwareLimitSwitch", "ReverseSoftLimitThreshold", Kind::Real, 1943, " rotations"},
    {"Kinetra", "KinetraCruiseVelocity", Kind::Real, 1944, " rot per sec"},
    {"Kinetra", "KinetraAcceleration", Kind::Real, 1945, " rot per sec²"},
    {"Kinetra", "KinetraJerk", Kind::Real, 1946, " rot per sec³"},
    {"Kinetra", "KinetraExpo_kV", Kind::Real, 1947, " V/rps"},
    {"Kinetra", "KinetraExpo_kA", Kind::Real, 1948, " V/rps²"},
    {"CustomParams", "CustomParam0", Kind::Integer, 823, ""},
    {"CustomParams", "CustomParam1", Kind::Integer, 824, ""},
    {"ClosedLoopGeneral", "ContinuousWrap", Kind::Flag, 1985, ""},
    {"ClosedLoopGeneral", "DifferentialContinuousWrap", Kind::Flag, 1986, ""},
    {"ClosedLoopGeneral", "GainSchedErrorThreshold", Kind::Real, 2698, " rotations"},
    {"ClosedLoopGeneral", "GainSchedKpBehavior", Kind::Enumeration, 2699, ""},
    {"Commutation", "AdvancedHallSupport", Kind::Enumeration, 2365, ""},
    {"Commutation", "MotorArrangement", Kind::Enumeration, 2366, ""},
    {"Commutation", "BrushedMotorWiring", Kind::Enumeration, 2626, ""},
    {"CustomBrushlessMotor", "MotorKv", Kind::Real, 2688, " RPM/V"},
    {"CustomBrushlessMotor", "PolePairCount", Kind::Integer, 2689, ""},
    {"CustomBrushlessMotor", "HallDuringAB", Kind::Integer, 2693, ""},
    {"CustomBrushlessMotor", "HallDuringAC", Kind::Integer, 2694, ""},
    {"CustomBrushlessMotor", "HallCCWSelect", Kind::Flag, 2695, ""},
    {"CustomBrushlessMotor", "HallDirection", Kind::Flag, 2696, ""},
    {"ExternalTemp", "ThermistorMaxTemperature", Kind::Real, 2690, " ℃"},
    {"ExternalTemp", "ThermistorBeta", Kind::Real, 2691, " K"},
    {"ExternalTemp", "ThermistorR0", Kind::Real, 2692, " kOhm"},
    {"ExternalTemp", "TempSensorRequired", Kind::Enumeration, 2697, ""},
    {"MagnetSensor", "SensorDirection", Kind::Enumeration, 828, ""},
    {"MagnetSensor", "MagnetOffset", Kind::Real, 987, " rotations"},
    {"MagnetSensor", "AbsoluteSensorDiscontinuityPoint", Kind::Real, 2457, " rotations"},
    {"MountPose", "MountPoseYaw", Kind::Real, 934, " deg"},
    {"MountPose", "MountPosePitch", Kind::Real, 935, " deg"},
    {"MountPose", "MountPoseRoll", Kind::Real, 936, " deg"},
    {"GyroTrim", "GyroScalarX", Kind::Real, 940, " deg per rotation"},
    {"GyroTrim", "GyroScalarY", Kind::Real, 941, " deg per rotation"},
    {"GyroTrim", "GyroScalarZ", Kind::Real, 942, " deg per rotation"},
    {"Ostrel2Features", "EnableCompass", Kind::Flag, 892, ""},
    {"Ostrel2Features", "DisableTemperatureCompensation", Kind::Flag, 927, ""},
    {"Ostrel2Features", "DisableNoMotionCalibration", Kind::Flag, 929, ""},
    {"DigitalInputs", "S1FloatState", Kind::Enumeration, 2443, ""},
    {"DigitalInputs", "S2FloatState", Kind::Enumeration, 2444, ""},
    {"DigitalInputs", "S1CloseState", Kind::Enumeration, 2617, ""},
    {"DigitalInputs", "S2CloseState", Kind::Enumeration, 2618, ""},
    {"Quadrature", "QuadratureEdgesPerRotation", Kind::Integer, 2456, ""},
    {"Quadrature", "SensorDirection", Kind::Flag, 2614, ""},
    {"PWM1", "AbsoluteSensorOffset", Kind::Real, 2606, " rotations"},
    {"PWM1", "AbsoluteSensorDiscontinuityPoint", Kind::Real, 2607, " rotations"},
    {"PWM1", "SensorDirection", Kind::Flag, 2608, ""},
    {"PWM2", "AbsoluteSensorOffset", Kind::Real, 2610, " rotations"},
    {"PWM2", "AbsoluteSensorDiscontinuityPoint", Kind::Real, 2611, " rotations"},
    {"PWM2", "SensorDirection", Kind::Flag, 2612, ""},
    {"LED", "StripType", Kind::Enumeration, 2653, ""},
    {"LED", "BrightnessScalar", Kind::Real, 2654, " scalar"},
    {"LED", "LossOfSignalBehavior", Kind::Enumeration, 2655, ""},
    {"GlowenFeatures", "Enable5VRail", Kind::Enumeration, 2656, ""},
    {"GlowenFeatures", "VBatOutputMode", Kind::Enumeration, 2657, ""},
    {"GlowenFeatures", "StatusLedWhenActive", Kind::Enumeration, 2658, ""},
    {"ToFParams", "UpdateMode", Kind::Enumeration, 2157, ""},
    {"ToFParams", "UpdateFrequency", Kind::Real, 2158, " Hz"},
    {"ProximityParams", "ProximityThreshold", Kind::Real, 2160, " m"},
    {"ProximityParams", "ProximityHysteresis", Kind::Real, 2161, " m"},
    {"ProximityParams", "MinSignalStrengthForValidMeasurement", Kind::Real, 2162, ""},
    {"FovParams", "FOVCenterX", Kind::Real, 2163, " deg"},
    {"FovParams", "FOVCenterY", Kind::Real, 2164, " deg"},
    {"FovParams", "FOVRangeX", Kind::Real, 2165, " deg"},
    {"FovParams", "FOVRangeY", Kind::Real, 2166, " deg"},
};

struct GoldenSlotField {
  const char* field;
  Kind kind;
  // Indexed by slot number, 0 to 2. No single step leads from slot to slot: kP goes up by 8 (1877,
  // 1885, 1893), StaticFeedforwardSign by 1 (2114, 2115, 2116).
  int spn[3];
  const char* unit;
};

const GoldenSlotField kGoldenSlotFields[] = {
    {"kP", Kind::Real, {1877, 1885, 1893}, ""},
    {"kI", Kind::Real, {1878, 1886, 1894}, ""},
    {"kD", Kind::Real, {1879, 1887, 1895}, ""},
    {"kS", Kind::Real, {1880, 1888, 1896}, ""},
    {"kV", Kind::Real, {1881, 1889, 1897}, ""},
    {"kA", Kind::Real, {1882, 1890, 1898}, ""},
    {"kG", Kind::Real, {1883, 1891, 1899}, ""},
    {"GravityType", Kind::Enumeration, {1884, 1892, 1900}, ""},
    {"StaticFeedforwardSign", Kind::Enumeration, {2114, 2115, 2116}, ""},
    {"GravityArmPositionOffset", Kind::Real, {2685, 2686, 2687}, " rotations"},
    {"GainSchedBehavior", Kind::Enumeration, {2700, 2701, 2702}, ""},
};

// Integers and enumerations share 's', so the tag cannot tell these two kinds apart; the dump
// check does, as it expects different texts for them.
char TagOf(Kind kind) {
  switch (kind) {
    case Kind::Real:
      return 'f';
    case Kind::Flag:
      return 'b';
    default:
      return 's';
  }
}

// A group's fields, reached through the group table itself: `set` gives every field a value
// no default has (reals and integers from 1000 up, enumerations from 40 up, flags flipped);
// `values` lists the fields' values exactly, in order.
struct GroupProbe {
  std::string name;
  std::function<std::string()> serializeDistinct;                        // Serialize of a distinct object
  std::function<std::string()> dumpDistinct;                             // its ToString
  std::function<std::vector<std::string>(const std::string&)> readBack;  // a fresh object after Deserialize
  std::vector<std::string> distinctValues;                               // the distinct object's values
  std::vector<std::string> defaultValues;                                // a fresh object's values
};

// Turns a field walk into the closures of a GroupProbe. `walk(g, true, out)` writes distinct
// values into g, and `walk(g, false, out)` appends g's current values to out. `prepare`, if given,
// runs on every fresh object first. Callers name Group explicitly, which lets a plain lambda
// convert to the std::function parameter.
template <typename Group, typename Walk>
GroupProbe MakeProbe(std::string name, Walk walk, std::function<void(Group&)> prepare = {}) {
  // Captures are by value here and below: the probe keeps these closures after MakeProbe has
  // returned, when references to its parameters would dangle.
  auto fresh = [prepare] {
    Group g;
    if (prepare) prepare(g);
    return g;
  };
  // Starts from a fresh object on each call, so a flag is flipped exactly once and repeated calls
  // give equal objects.
  auto distinct = [fresh, walk] {
    Group g = fresh();
    std::vector<std::string> unused;
    walk(g, true, unused);
    return g;
  };
  auto values = [walk](Group g) {
    std::vector<std::string> out;
    walk(g, false, out);
    return out;
  };
  GroupProbe probe;
  probe.name = std::move(name);
  probe.serializeDistinct = [distinct] { return distinct().Serialize(); };
  probe.dumpDistinct = [distinct] { return distinct().ToString(); };
  probe.readBack = [fresh, values](const std::string& text) {
    // Holds defaults, so a field that Deserialize skipped comes back as its default and fails the
    // comparison. For SlotConfigs the slot number is already set, as the text carries that slot's
    // signal numbers.
    Group g = fresh();
    // Not an ASSERT, because that returns without a value and this lambda has a result. After a
    // failure the values are still compared.
    EXPECT_EQ(g.Deserialize(text), vireon::StatusCode::OK);
    return values(g);
  };
  probe.distinctValues = values(distinct());
  probe.defaultValues = values(fresh());
  return probe;
}

// These four macros make up the body of a walk and use g, set, out and next from around them. next
// counts the numbered fields so far, so two swapped fields give different values: a real in third
// place gets 1000.5 + 2 * 2 = 1004.5. Such values fit single precision exactly, so ToReadBack's
// bit pattern loses nothing: 1000.5 travels as 1148854272 and comes back as 1000.5.
#define KYVO_TEST_REAL(Field)         \
  if (set) {                          \
    g.Field = 1000.5 + 2 * next++;    \
  } else {                            \
    out.push_back(Exact(g.Field));    \
  }
// Shares the counter with the other kinds: FeedbackRemoteSensorID, fifth in its group, gets 1000 +
// 4 = 1004. Reals end in .5, so the two kinds never get equal values.
#define KYVO_TEST_INT(Field)                 \
  if (set) {                                 \
    g.Field = 1000 + next++;                 \
  } else {                                   \
    out.push_back(std::to_string(g.Field));  \
  }
// With just two values to choose from, a flag moves off its default by flipping and leaves next
// alone. The four reals of CurrentLimits therefore get 1000.5, 1002.5, 1004.5 and 1006.5 despite
// the flags between them.
#define KYVO_TEST_FLAG(Field)            \
  if (set) {                             \
    g.Field = !g.Field;                  \
  } else {                               \
    out.push_back(g.Field ? "1" : "0");  \
  }
// In MotorOutput, Inverted gets 40 and NeutralMode 41. The list holds the number and not a name,
// so the read-back tells them apart although both dump as "Invalid Value".
#define KYVO_TEST_ENUM(Field, Class)               \
  if (set) {                                       \
    g.Field = signals::Class{40 + next++};         \
  } else {                                         \
    out.push_back(std::to_string(g.Field.value));  \
  }

// Defines the table's macros and then includes it, so each group entry expands into one push_back,
// in table order. A group added to the table appears here by itself, but the golden rows and the
// expected probe count must then follow.
std::vector<GroupProbe> AllGroups() {
  std::vector<GroupProbe> probes;
// Opens the push_back call and the lambda; the field macros fill its body and
// KYVO_CONFIG_GROUP_END closes both. next is declared inside, so each walk counts from 0. The void
// cast of next avoids an unused-variable warning for a group like Audio, which has only flags.
#define KYVO_CONFIG_GROUP_BEGIN(Name, Setters)                                                                \
  probes.push_back(MakeProbe<configs::Name##Configs>(#Name, [](configs::Name##Configs& g, bool set,           \
                                                                std::vector<std::string>& out) {              \
    int next = 0;                                                                                             \
    (void)next;                                                                                               \
    (void)out;
// The field macros drop the table's own number and unit. These reach the test only through the
// texts of Serialize and ToString, where they meet the golden rows.
#define KYVO_CONFIG_REAL(Field, spn, unit, def) KYVO_TEST_REAL(Field)
#define KYVO_CONFIG_INT(Field, spn, def) KYVO_TEST_INT(Field)
#define KYVO_CONFIG_FLAG(Field, spn, def) KYVO_TEST_FLAG(Field)
#define KYVO_CONFIG_ENUM(Field, Class, spn, def) KYVO_TEST_ENUM(Field, Class)
#define KYVO_CONFIG_GROUP_END(Name) \
  }));
#include "configs/config_groups_table.def"
#include "configs/config_groups_table_undef.h"
  return probes;
}

// The gain fields of any slot group.
template <typename Group>
void WalkSlot(Group& g, bool set, std::vector<std::string>& out) {
  // Restarts on each walk, so every slot type gets the same values: kP is 1000.5, kI 1002.5, and
  // GravityType, in eighth place, 40 + 7 = 47.
  int next = 0;
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) KYVO_TEST_REAL(Field)
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) KYVO_TEST_ENUM(Field, Class)
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL
}

// Checks one group's three text forms against the golden rows `golden` (field names, kinds,
// signal numbers and units, in order).
struct GoldenRow {
  std::string field;
  Kind kind;
  int spn;
  std::string unit;
};

// `heading` is separate from probe.name because a SlotConfigs object dumps as "Slot" whatever its
// number, while the trace names the slot. A failed ASSERT leaves only this function; the calling
// test goes on with its next group.
void CheckGroup(const GroupProbe& probe, const std::string& heading, const std::vector<GoldenRow>& golden) {
  SCOPED_TRACE(probe.name);
  // Guards the indexing below; defaultValues has the same length, since the same walk fills it.
  ASSERT_EQ(probe.distinctValues.size(), golden.size()) << "number of fields";
  for (size_t i = 0; i < golden.size(); ++i) {
    // A field still at its default would let a read-back that missed it pass unnoticed.
    EXPECT_NE(probe.distinctValues[i], probe.defaultValues[i]) << golden[i].field << " keeps its default";
  }

  // Configuration text: one line per field, in order, under the field's number and tag.
  const std::string text = probe.serializeDistinct();
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), golden.size());
  // Lines accepts a last line without "\n", so the ending needs its own check. The text cannot be
  // empty here, as it has as many lines as there are golden rows.
  EXPECT_EQ(text.back(), '\n');
  for (size_t i = 0; i < golden.size(); ++i) {
    // A malformed line parses to spn -1 and tag 0 and so fails both checks.
    const ConfigLine line = ParseLine(lines[i]);
    EXPECT_EQ(line.spn, golden[i].spn) << golden[i].field;
    EXPECT_EQ(line.tag, TagOf(golden[i].kind)) << golden[i].field;
  }

  // Dump: the heading, then "    <field>: <value><unit>" per field.
  const std::vector<std::string> dump = Lines(probe.dumpDistinct());
  ASSERT_EQ(dump.size(), golden.size() + 1);
  EXPECT_EQ(dump[0], "Config Group: " + heading);
  for (size_t i = 0; i < golden.size(); ++i) {
    const GoldenRow& row = golden[i];
    const std::string& shown = dump[i + 1];
    const std::string prefix = "    " + row.field + ": ";
    // Has to be fatal: on a line shorter than the prefix, the substr below would throw
    // std::out_of_range.
    ASSERT_EQ(shown.substr(0, prefix.size()), prefix);
    const std::string value = shown.substr(prefix.size());
    switch (row.kind) {
      case Kind::Real: {
        std::ostringstream number;
        // Prints the value parsed from the configuration text in a stream's default format, so the
        // two texts may write their digits differently. DutyCycleNeutralDeadband at 1004.5 must
        // show as "1004.5 fractional".
        number << std::stod(ParseLine(lines[i]).value);
        EXPECT_EQ(value, number.str() + row.unit);
        break;
      }
      case Kind::Enumeration:
        // Shows only that the dump handles an unnamed value; the number itself is checked by the
        // read-back.
        EXPECT_EQ(value, "Invalid Value") << "numbers from 40 up have no name";
        break;
      default:
        // Integers and flags must look the same in both texts: "1907,b_1" requires a dump value of
        // "1".
        EXPECT_EQ(value, ParseLine(lines[i]).value) << row.field;
        break;
    }
  }

  // Read-back: the device's form of that text gives a fresh object every value.
  EXPECT_EQ(probe.readBack(ToReadBack(text)), probe.distinctValues);
}

TEST(ConfigGroups, EveryGroupWritesDumpsAndReadsBackEachFieldUnderItsOwnNumber) {
  std::map<std::string, std::vector<GoldenRow>> golden;
  // The map sorts groups by name, so this list keeps the order of their first rows for the
  // comparison at the end.
  std::vector<std::string> order;
  for (const GoldenField& f : kGoldenFields) {
    // Must come before the next line: golden[f.group] creates the entry, and the search would then
    // find even a new group.
    if (golden.find(f.group) == golden.end()) order.push_back(f.group);
    golden[f.group].push_back({f.field, f.kind, f.spn, f.unit});
  }
  const std::vector<GroupProbe> probes = AllGroups();
  ASSERT_EQ(probes.size(), 32u);
  std::vector<std::string> names;
  for (const GroupProbe& probe : probes) {
    names.push_back(probe.name);
    // Stops before golden[probe.name] would quietly create an empty row list for an unknown group.
    ASSERT_TRUE(golden.count(probe.name)) << probe.name;
    CheckGroup(probe, probe.name, golden[probe.name]);
  }
  // Catches groups that come in a different order, which the loop's lookup by name cannot see.
  EXPECT_EQ(names, order);
}

TEST(GainSlots, EverySlotGroupWritesDumpsAndReadsBackUnderItsSlotsNumbers) {
  // Picks one column of the slot numbers: rows(1) starts with kP under 1885.
  auto rows = [](int slot) {
    std::vector<GoldenRow> out;
    for (const GoldenSlotField& f : kGoldenSlotFields) out.push_back({f.field, f.kind, f.spn[slot], f.unit});
    return out;
  };
  CheckGroup(MakeProbe<configs::Slot0Configs>("Slot0", WalkSlot<configs::Slot0Configs>), "Slot0", rows(0));
  CheckGroup(MakeProbe<configs::Slot1Configs>("Slot1", WalkSlot<configs::Slot1Configs>), "Slot1", rows(1));
  CheckGroup(MakeProbe<configs::Slot2Configs>("Slot2", WalkSlot<configs::Slot2Configs>), "Slot2", rows(2));
  // Unlike the three types above, SlotConfigs serves every slot and takes its signal numbers from
  // SlotNumber.
  for (int slot = 0; slot < 3; ++slot) {
    // Passed as `prepare`, so the number is in place before both Serialize and Deserialize;
    // WalkSlot does not touch it.
    const auto numbered = [slot](configs::SlotConfigs& g) { g.SlotNumber = slot; };
    CheckGroup(MakeProbe<configs::SlotConfigs>("Slot " + std::to_string(slot), WalkSlot<configs::SlotConfigs>,
                                               numbered),
               "Slot", rows(slot));
  }
}

}  // namespace
}  // namespace kyvo::test
