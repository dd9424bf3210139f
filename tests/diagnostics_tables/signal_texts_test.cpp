/*
 * Checks the tables that turn signal numbers into names, units and summaries, and those that map a
 * model text to a code and a code to its signal lists. NamedNumbers recovers the set of known
 * numbers by probing the name table, and the coverage, fault and wording tests walk that set. The
 * model tests then require that the numbers in the signal lists resolve to a name, so the two
 * groups of tables cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "diagnostics/tables/model_words.h"
#include "diagnostics/tables/signal_texts.h"

namespace kyvo::vireon::diagnostics {
namespace {

// Every number the name table holds, read back through the table itself.
std::set<int32_t> NamedNumbers() {
  // Only 0 to 19999 is probed, so a signal numbered 20000 or above would stay out of every test
  // built on this set until the bound is raised.
  std::set<int32_t> numbers;
  for (int32_t spn = 0; spn < 20000; ++spn) {
    if (GetSignalName(spn) != "Invalid Value") numbers.insert(spn);
  }
  return numbers;
}

TEST(SignalTexts, NamesSummariesAndUnitsCoverTheSameNumbers) {
  const std::set<int32_t> named = NamedNumbers();
  // Pins the size of the table: adding or removing a signal means changing this count as well.
  EXPECT_EQ(named.size(), 499u);
  // Starts below zero to show that negative numbers get the same answers as unknown ones. The set
  // holds no negatives, so hasName is false for them.
  for (int32_t spn = -5; spn < 20000; ++spn) {
    const bool hasName = named.count(spn) != 0;
    EXPECT_EQ(GetSignalSummary(spn) != "Invalid Value", hasName) << spn;
    if (!hasName) {
      // Checked in one direction only, because a named signal may have no units either, as 615
      // does.
      EXPECT_TRUE(GetSignalUnits(spn).empty()) << spn;
    }
  }
  EXPECT_EQ(GetSignalName(0), "Invalid Value");
  EXPECT_EQ(GetSignalUnits(0), "");
  EXPECT_EQ(GetSignalSummary(0), "Invalid Value");
}

TEST(SignalTexts, FaultTriplesShareTheirSummary) {
  // 10123 has no entry although both neighbours do.
  EXPECT_EQ(GetSignalName(10123), "Invalid Value");
  EXPECT_EQ(GetSignalName(10122), "StickyFault_5V");
  EXPECT_EQ(GetSignalName(10124), "Fault_5V");
  int triples = 0;
  // Each number whose name starts with "Fault_" is taken as the base of a run: fault, sticky fault
  // at base + 1, clearing value at base + 2. For 10001 the clearing value is therefore 10003.
  for (int32_t base : NamedNumbers()) {
    const std::string fault(GetSignalName(base));
    // rfind with position 0 can match only at the start, so "StickyFault_" and "ClearStickyFault_"
    // names are passed over and are not taken as bases.
    if (fault.rfind("Fault_", 0) != 0) continue;
    const std::string x = fault.substr(6);
    EXPECT_EQ(GetSignalName(base + 1), "StickyFault_" + x) << base;
    EXPECT_EQ(GetSignalSummary(base), GetSignalSummary(base + 1)) << base;
    // Its base + 2 would be 10123, the number without an entry. The skip comes after the sticky
    // checks, so 10122 is still compared, and before the count, so 48 fault names give 47 triples.
    if (base == 10121) continue;  // the motor controller's 5 V fault has no clearing value
    EXPECT_EQ(GetSignalName(base + 2), "ClearStickyFault_" + x) << base;
    EXPECT_EQ(GetSignalSummary(base + 2), "Clear sticky fault: " + std::string(GetSignalSummary(base))) << base;
    ++triples;
  }
  EXPECT_EQ(triples, 47);
  EXPECT_EQ(GetSignalSummary(10001), "Hardware fault occurred");
  EXPECT_EQ(GetSignalSummary(10003), "Clear sticky fault: Hardware fault occurred");
  // The input device's 5 V triple is off the 3k grid after the gap.
  EXPECT_EQ(GetSignalName(10125), "StickyFault_5V");
  EXPECT_EQ(GetSignalName(10126), "ClearStickyFault_5V");
  EXPECT_EQ(GetSignalSummary(10126), "Clear sticky fault: " + std::string(GetSignalSummary(10124)));
}

TEST(SignalTexts, SharedNamesUnitsAndTellingSummaries) {
  // A name does not identify one signal: 831 and 1807 are both "RobotEnable". Code that goes from
  // a name back to a number has to allow for several answers.
  const struct {
    int32_t spn;
    const char* name;
  } shared[] = {{831, "RobotEnable"},     {1807, "RobotEnable"},     {828, "SensorDirection"},
                {2608, "SensorDirection"}, {2612, "SensorDirection"}, {2614, "SensorDirection"},
                {10121, "Fault_5V"},       {10124, "Fault_5V"},       {992, "SetPosition"},
                {994, "SetPosition"},      {10150, "ClearStickyFault_RotorFault2"}};
  for (const auto& row : shared) EXPECT_EQ(GetSignalName(row.spn), row.name) << row.spn;

  // Units are compared as exact text and spelled per signal: 2597 gives "Volts" where 1772 gives
  // "V".
  const struct {
    int32_t spn;
    const char* units;
  } units[] = {{934, "deg"}, {959, "\u2103"}, {1776, "fractional"}, {1791, "rotations per second\u00B2"},
               {1874, "Nm/A"}, {2692, "kOhm"}, {2597, "Volts"}, {1772, "V"}, {615, ""}, {844, ""}};
  for (const auto& row : units) EXPECT_EQ(GetSignalUnits(row.spn), row.units) << row.spn;

  EXPECT_EQ(GetSignalSummary(615), "System state of the device.");
  // A signal without a written summary still returns this text and not "Invalid Value", which the
  // coverage test reserves for unknown numbers.
  EXPECT_EQ(GetSignalSummary(636), "This signal needs a summary");
  EXPECT_EQ(GetSignalSummary(738), "Full Version of firmware in device.  The format is a four byte value.");
  EXPECT_EQ(GetSignalSummary(961), "The number of times a no-motion event occurred, wraps at 15.");
  EXPECT_EQ(GetSignalSummary(1799), "The active control mode of the motor controller.");
  EXPECT_EQ(GetSignalSummary(2616), "Sets the position of the quadrature input.");
}

// The summaries are read as sentences (the device headers carry them as comments): a flag or a
// predicate named by its signal name does not go through the value template ("Whether is
// detected is in effect on the device.", "The motion-profile at target reported by the device.").
TEST(SignalTexts, FlagAndPredicateSummariesReadAsSentences) {
  // The leading space makes each phrase match only where a new word begins.
  const char* const garbled[] = {" is in effect on the device", " at target reported", " is running reported",
                                 " enabled reported", " disabled reported", " closed reported",
                                 " closed loop error", " integrated accumulated"};
  for (const int32_t spn : NamedNumbers()) {
    const std::string summary(GetSignalSummary(spn));
    for (const char* phrase : garbled) EXPECT_EQ(summary.find(phrase), std::string::npos) << spn << ": " << summary;
  }
  EXPECT_EQ(GetSignalSummary(2144), "Whether an object is detected within the proximity threshold.");
  EXPECT_EQ(GetSignalSummary(1808), "Whether the device is enabled to drive its output.");
  EXPECT_EQ(GetSignalSummary(1805), "Whether the motion profile has reached its target.");
  EXPECT_EQ(GetSignalSummary(1812), "The closed-loop position error reported by the device, in rotations.");
}

TEST(ModelWords, WholeWordsInOrderOnTheLowerCasedText) {
  // Case is ignored and other words may surround the model, but each word must match whole:
  // "ferrik qx" and "rotalisX" find nothing, and "Ferrik QE" gives 770, not the 2 of "Ferrik Q".
  const struct {
    const char* text;
    uint16_t code;  // 0: untouched
  } cases[] = {
      {"Ferrik QE", 770},         {"FERRIK Q", 2},           {"ferrik q", 2},
      {"Ferrik Q (Pro)", 2},      {"ferrik qx", 0},          {"Glowen lights", 1558},
      {"glowen", 1558},           {"Ostrel 2", 533},         {"Ostrel", 0},
      {"Rotalis", 261},           {"Farsel", 1034},          {"Pindra", 1291},
      {"My Ferrik QE arm", 770},  {"Ferrik B", 0},           {"", 0},
      {"rotalisX", 0},
  };
  for (const auto& row : cases) {
    uint16_t code = 0;
    ModelCodeFromModelText(row.text, code);
    EXPECT_EQ(code, row.code) << row.text;
  }
  // The rows above start at 0, so they cannot tell leaving the code alone from writing 0. A
  // non-zero start value can, for an unmatched text and for a null pointer.
  uint16_t untouched = 4242;
  ModelCodeFromModelText("no model here", untouched);
  EXPECT_EQ(untouched, 4242);
  ModelCodeFromModelText(nullptr, untouched);
  EXPECT_EQ(untouched, 4242);
}

TEST(ModelSignals, ListsStartWithVersionsAndFaultsAndNameKnownSignals) {
  const struct {
    uint16_t code;
    size_t count;
  } models[] = {{2, 135}, {261, 22}, {533, 65}, {770, 153}, {1034, 25}, {1291, 30}, {1558, 31}};
  const std::vector<int32_t> head = {734, 735, 736, 737, 738, 844, 845};
  for (const auto& row : models) {
    const auto& list = GetModelSignalSpns(row.code);
    // This has to be an ASSERT: the std::equal below reads seven elements from the list, and a
    // shorter one would be read past its end.
    ASSERT_EQ(list.size(), row.count) << row.code;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), list.begin())) << row.code;
    // A set drops repeats, so equal sizes mean that no signal is listed twice.
    EXPECT_EQ(std::set<int32_t>(list.begin(), list.end()).size(), list.size()) << row.code;
    for (int32_t spn : list) EXPECT_NE(GetSignalName(spn), "Invalid Value") << row.code << " " << spn;
  }
  EXPECT_TRUE(GetModelSignalSpns(0).empty());
  // Comparing addresses shows that unknown codes return a reference to the same object, not a new
  // list per call.
  EXPECT_EQ(&GetModelSignalSpns(0), &GetModelSignalSpns(999));  // one shared empty list
  EXPECT_EQ(GetModelSignalSpns(770).back(), 1856);

  EXPECT_EQ(GetModelSetterSpns(2), std::vector<int32_t>{992});
  EXPECT_EQ(GetModelSetterSpns(770), std::vector<int32_t>{992});
  EXPECT_EQ(GetModelSetterSpns(261), std::vector<int32_t>{994});
  EXPECT_EQ(GetModelSetterSpns(533), std::vector<int32_t>{996});
  EXPECT_EQ(GetModelSetterSpns(1291), std::vector<int32_t>{2616});
  EXPECT_TRUE(GetModelSetterSpns(1034).empty());
  EXPECT_TRUE(GetModelSetterSpns(1558).empty());
}

TEST(ModelSignals, CommonSignalsPerDisplayName) {
  // The keys are display names with their own spelling, "FerrikQ" without a space but "Ostrel 2"
  // with one, so a model text cannot serve as a key unchanged. Six of the seven models have an
  // entry.
  const auto& common = GetCommonSignalsByModel();
  EXPECT_EQ(common.size(), 6u);
  EXPECT_EQ(common.count("Glowen"), 0u);
  EXPECT_EQ(common.at("FerrikQ").size(), 23u);
  EXPECT_EQ(common.at("FerrikQE").size(), 19u);
  EXPECT_EQ(common.at("Ostrel 2").size(), 15u);
  // Checking front and back pins the order of the pairs as well as their content.
  EXPECT_EQ(common.at("Rotalis").front(), (std::pair<std::string, int32_t>{"Position", 1954}));
  EXPECT_EQ(common.at("Farsel").back(), (std::pair<std::string, int32_t>{"ProximityDetected", 2144}));
  for (const auto& [model, list] : common) {
    for (const auto& [display, spn] : list) EXPECT_NE(GetSignalName(spn), "Invalid Value") << model << display;
  }
}

}  // namespace
}  // namespace kyvo::vireon::diagnostics
