// Descriptor lookups: what each form writes, for known, unplaced and unknown signals, variants,
// frame timestamps, the units export and refused input.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <string>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "support/alloc_counter.h"

namespace {

using namespace kyvo::vireon6::networking;
using kyvo::vireon::StatusCode;

// Runs the lookups on fresh local records and compares what they wrote with literal rows, with the
// table's own rows, or with a descriptor that was left alone. Marked, SameRecord and ExpectPreset
// carry the "nothing else was written" checks: a marked record goes through a call and is compared
// with a second marked record that holds just the expected change. Three statuses recur: 0 for
// success, -10012 when a number, mode or frame finds nothing, and -1002 for a null descriptor or a
// network type outside 0..3. The tests share no variables but the constant below, so they can run
// in any order.
constexpr double kMax = std::numeric_limits<double>::max();

// A record whose every field holds a recognisable value, so a test sees what a call wrote.
SignalValue Marked() {
  SignalValue v;
  v.value = 123.0;
  v.unitsKey = 77;
  // The mark must differ from "", because a lookup of an unknown number writes "" here and the
  // test has to see that write.
  v.units = "untouched";
  v.hwtimeStampSeconds = 1.0;
  v.swtimeStampSeconds = 2.0;
  v.ecutimeStampSeconds = 3.0;
  v.statusCode = 55;
  return v;
}

// Field by field (the record has padding); units compared as texts.
bool SameRecord(const SignalValue& a, const SignalValue& b) {
  // Both units pointers must be non-null for strcmp, so compare records that started from
  // Marked(), not from SignalValue{}, whose units stay null until a call sets them.
  return a.value == b.value && a.unitsKey == b.unitsKey && std::strcmp(a.units, b.units) == 0 &&
         a.hwtimeStampSeconds == b.hwtimeStampSeconds && a.swtimeStampSeconds == b.swtimeStampSeconds &&
         a.ecutimeStampSeconds == b.ecutimeStampSeconds && a.statusCode == b.statusCode;
}

// Checks that a failed lookup left the descriptor unfilled. Scale 0.0 tells this apart from a
// known but unplaced signal, which gets scale 1.0. Pass true when the call may have written the
// status or the record pointer; the caller then checks those two itself.
void ExpectPreset(const SpnDescriptor& d, bool exceptStatusAndRecord) {
  EXPECT_EQ(d.spn, 0u);
  EXPECT_EQ(d.deviceHash, 0u);
  EXPECT_EQ(d.minimum, 0.0);
  EXPECT_EQ(d.maximum, 0.0);
  EXPECT_EQ(d.frameIndex, 0u);
  EXPECT_EQ(d.decodeKind, 0u);
  EXPECT_EQ(d.bitOffset, 0);
  EXPECT_EQ(d.bitLength, 0);
  EXPECT_EQ(d.scale, 0.0);
  EXPECT_EQ(d.offset, 0.0);
  if (!exceptStatusAndRecord) {
    EXPECT_EQ(d.valueRecord, nullptr);
    EXPECT_EQ(int32_t(d.status), int32_t(StatusCode::StatusCodeNotInitialized));
  }
}

// The first two fields are the inputs of the call, the rest what it must write. The rows below are
// filled by position, so the field order here must match their columns.
struct Expected {
  uint16_t spn;
  int32_t networkType;
  uint32_t frame, kind;
  uint16_t bitOffset, bitLength;
  double scale, offset, minimum, maximum;
  const char* units;
};

TEST(SpnLookup, FillsTheCataloguePlaceForTheNetworkType) {
  // The ranges follow from the field widths. Velocity has 19 bits at 1/512, so -262144/512 = -512
  // and 262143/512 = 511.998046875. SupplyVoltage has 10 bits, so 1023 * 0.025 + 4 = 29.575. The
  // timestamp has 40 bits, so 1099511627775 * 0.000256 = 281474976.7104.
  const Expected cases[] = {
      // Velocity: different places on the two network types; type 3 takes the CAN 2.0 place.
      {1789, 1, 71, 2, 2, 19, 0.001953125, 0.0, -512, 511.998046875, "rotations per second"},
      {1789, 2, 61, 2, 194, 19, 0.001953125, 0.0, -512, 511.998046875, "rotations per second"},
      {1789, 3, 71, 2, 2, 19, 0.001953125, 0.0, -512, 511.998046875, "rotations per second"},
      // SupplyVoltage: unplaced on type 0 keeps scale 1 and offset 0 but has its range.
      {1781, 0, 0, 0, 0, 0, 1.0, 0.0, 4, 29.575, "V"},
      {1781, 1, 69, 3, 30, 10, 0.025, 4.0, 4, 29.575, "V"},
      // A CAN FD only signal asked for on CAN 2.0 stays unplaced (status 0, kind 0).
      {8, 1, 0, 0, 0, 0, 1.0, 0.0, 0, 255, "agc8bit"},
      {8, 2, 158, 3, 0, 8, 1.0, 0.0, 0, 255, "agc8bit"},
      {8, 3, 158, 3, 0, 8, 1.0, 0.0, 0, 255, "agc8bit"},
      // Discrete unplaced signal: kind 1.
      {615, 1, 0, 1, 0, 0, 1.0, 0.0, 0, 255, ""},
      {615, 2, 161, 3, 0, 8, 1.0, 0.0, 0, 255, ""},
      // Signal 0 is known, never placed, full range.
      {0, 3, 0, 0, 0, 0, 1.0, 0.0, -kMax, kMax, ""},
      {2, 2, 0, 0, 0, 0, 1.0, 0.0, -kMax, kMax, "u"},
      // Fault triple: live and sticky bits the same on both types, clearing value never placed.
      {10002, 1, 173, 3, 32, 1, 1.0, 0.0, 0, 1, ""},
      {10002, 2, 173, 3, 32, 1, 1.0, 0.0, 0, 1, ""},
      {10003, 3, 0, 1, 0, 0, 1.0, 0.0, -kMax, kMax, ""},
      // Single-bit kind, float kind, the 40-bit device timestamp.
      {22, 1, 119, 5, 224, 1, 1.0, 0.0, 0, 1, ""},
      {1812, 2, 61, 4, 352, 31, 1.0, 0.0, -10000, 10000, "rotations"},
      {1831, 2, 61, 3, 472, 40, 0.000256, 0.0, 0, 281474976.7104, "seconds"},
      {1831, 1, 75, 3, 24, 40, 0.000256, 0.0, 0, 281474976.7104, "seconds"},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(testing::Message() << "spn " << e.spn << " type " << e.networkType);
    SpnDescriptor d;
    SignalValue info{};
    SpnValueToText toText = nullptr;
    ASSERT_EQ(int32_t(LookupSpnDescriptorWithText(e.spn, e.networkType, &d, &info, &toText)), 0);
    EXPECT_EQ(d.spn, e.spn);
    EXPECT_EQ(d.deviceHash, 0u);
    // The descriptor holds the caller's own pointer, not a copy, so info has to live as long as d
    // is used.
    EXPECT_EQ(d.valueRecord, &info);
    EXPECT_EQ(d.frameIndex, e.frame);
    EXPECT_EQ(d.decodeKind, e.kind);
    EXPECT_EQ(d.bitOffset, e.bitOffset);
    EXPECT_EQ(d.bitLength, e.bitLength);
    // The doubles are compared exactly, without a tolerance, so even a last-digit difference in a
    // scale or limit fails.
    EXPECT_EQ(d.scale, e.scale);
    EXPECT_EQ(d.offset, e.offset);
    EXPECT_EQ(d.minimum, e.minimum);
    EXPECT_EQ(d.maximum, e.maximum);
    EXPECT_STREQ(info.units, e.units);
    EXPECT_NE(toText, nullptr);
  }
}

// Goes through the whole table, so a new row is covered without a change here. Each signal is
// looked up once per network type, and the four results are compared with each other and with the
// row.
TEST(SpnLookup, NetworkTypeZeroPlacesNothingAndBothBitsPreferCan20) {
  for (const SpnTableRow& r : SpnTableRows()) {
    SCOPED_TRACE(r.spn);
    SpnDescriptor none, classic, fd, both;
    ASSERT_EQ(int32_t(LookupSpnDescriptor(r.spn, 0, &none, nullptr)), 0);
    LookupSpnDescriptor(r.spn, 1, &classic, nullptr);
    LookupSpnDescriptor(r.spn, 2, &fd, nullptr);
    LookupSpnDescriptor(r.spn, 3, &both, nullptr);
    // Unplaced: kind 0 for a real-valued signal, 1 for a discrete one; preset place, unit scale.
    EXPECT_EQ(none.decodeKind, r.textKind == SpnValueTextKind::Real ? 0u : 1u);
    EXPECT_EQ(none.frameIndex, 0u);
    EXPECT_EQ(none.bitLength, 0);
    EXPECT_EQ(none.scale, 1.0);
    EXPECT_EQ(none.offset, 0.0);
    EXPECT_EQ(none.minimum, r.minimum);
    EXPECT_EQ(none.maximum, r.maximum);
    // Kinds 0 and 1 both mean unplaced, so 2 or more means there is a place. Velocity has one on
    // CAN 2.0, so type 3 must give frame 71 and not 61; signal 8 has none there, so type 3 falls
    // back to its CAN FD frame 158. For a signal without any place, fd is unplaced as well and the
    // comparison still holds.
    const SpnDescriptor& want = classic.decodeKind >= 2 ? classic : fd;
    EXPECT_EQ(both.frameIndex, want.frameIndex);
    EXPECT_EQ(both.decodeKind, want.decodeKind);
    EXPECT_EQ(both.bitOffset, want.bitOffset);
    EXPECT_EQ(both.bitLength, want.bitLength);
    // Range, scale and offset do not depend on the network type.
    if (classic.decodeKind >= 2 && fd.decodeKind >= 2) {
      EXPECT_EQ(classic.scale, fd.scale);
      EXPECT_EQ(classic.offset, fd.offset);
    }
    // Compared for unplaced signals too, since the range is filled in without a place. Scale and
    // offset need the condition above: an unplaced lookup reports 1 and 0, as SupplyVoltage does
    // on type 0 against 0.025 and 4 on type 1.
    EXPECT_EQ(classic.minimum, fd.minimum);
    EXPECT_EQ(classic.maximum, fd.maximum);
  }
}

TEST(SpnLookup, HandsOutTheValueTextRoutineOfTheSignal) {
  struct Case {
    uint16_t spn;
    double value;
    const char* text;
  };
  // The same number reads differently by signal: 1.0 is "True" for 10001 but "Enabled" for 831.
  // Real values are written with six decimals, and a number the enumeration of 615 does not name,
  // such as 14, gives "Invalid Value".
  const Case cases[] = {
      {1789, 1.5, "1.500000"},       {1789, -0.25, "-0.250000"}, {10001, 1.0, "True"},
      {10001, 0.0, "False"},         {734, 26.0, "26"},          {615, 12.0, "Fault"},
      {615, 14.0, "Invalid Value"},  {1799, 13.0, "VelocityVoltage"},
      {1816, 2.0, "TorqueCurrentFOC"}, {831, 1.0, "Enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spn);
    SpnDescriptor d;
    SignalValue info{};
    SpnValueToText toText = nullptr;
    LookupSpnDescriptorWithText(c.spn, kNetworkTypeCanFD, &d, &info, &toText);
    // Stops the test here, because the next line calls through the pointer and a null one would
    // crash the whole test program.
    ASSERT_NE(toText, nullptr);
    EXPECT_EQ(toText(c.value), c.text);
  }
  // Every real-valued signal shares the one real routine.
  SpnValueToText a = nullptr, b = nullptr;
  SpnDescriptor d;
  SignalValue info{};
  LookupSpnDescriptorWithText(1789, 1, &d, &info, &a);
  LookupSpnDescriptorWithText(2201, 1, &d, &info, &b);
  // Compares the addresses of the routines, not their output, so a second routine that printed the
  // same text would still fail.
  EXPECT_EQ(a, &SpnRealValueToText);
  EXPECT_EQ(b, &SpnRealValueToText);
}

// The value text routine comes only together with a value record. Without one the lookup still
// succeeds and fills in the place, here frame 71, while toText stays null.
TEST(SpnLookup, WithoutAValueRecordNoRoutineIsHandedOut) {
  SpnDescriptor d;
  SpnValueToText toText = nullptr;
  EXPECT_EQ(int32_t(LookupSpnDescriptorWithText(1789, 1, &d, nullptr, &toText)), 0);
  EXPECT_EQ(toText, nullptr);
  EXPECT_EQ(d.frameIndex, 71u);
}

TEST(SpnLookup, UnknownNumbersFailWithNoOtherEffect) {
  // 751, 754 and 2052 are gaps inside the catalogue range, 10016 belongs to an unused fault
  // triple, 2705, 10000 and 10151 lie just outside the ranges, and 65535 is the largest number the
  // type can hold.
  for (uint16_t spn : {751, 754, 2052, 2705, 10000, 10016, 10151, 65535}) {
    SCOPED_TRACE(spn);
    SpnDescriptor d;
    SignalValue info = Marked();
    SignalValue expected = Marked();
    // The one change to the record is its units text, which becomes empty rather than null, so it
    // can still be read as a string after the failure.
    expected.units = "";
    // Starts with a real routine instead of null, so that a call which cleared the pointer would
    // be noticed as well.
    SpnValueToText toText = &SpnBoolValueToText;
    EXPECT_EQ(int32_t(LookupSpnDescriptorWithText(spn, 2, &d, &info, &toText)), -10012);
    EXPECT_EQ(int32_t(d.status), -10012);
    EXPECT_EQ(d.valueRecord, &info);
    ExpectPreset(d, true);
    EXPECT_TRUE(SameRecord(info, expected));
    EXPECT_STREQ(info.units, "");
    EXPECT_EQ(toText, &SpnBoolValueToText);
    // Without a record: only the status.
    SpnDescriptor bare;
    EXPECT_EQ(int32_t(LookupSpnDescriptor(spn, 1, &bare, nullptr)), -10012);
    ExpectPreset(bare, true);
    EXPECT_EQ(bare.valueRecord, nullptr);
  }
}

TEST(SpnLookup, RefusesANullDescriptorAndUnknownNetworkTypes) {
  SignalValue info = Marked();
  SpnValueToText toText = nullptr;
  // The other arguments of these six calls would be accepted on their own (1793 is a variant
  // member, 13 one of its modes, 61 a timestamp frame), so the null descriptor is the sole reason
  // for the refusal.
  EXPECT_EQ(int32_t(LookupSpnDescriptor(1789, 1, nullptr, &info)), -1002);
  EXPECT_EQ(int32_t(LookupSpnDescriptorWithText(1789, 1, nullptr, &info, &toText)), -1002);
  EXPECT_EQ(int32_t(LookupVariantSelectorDescriptor(1793, 1, nullptr)), -1002);
  EXPECT_EQ(int32_t(LookupVariantDescriptor(1793, 13, 1, nullptr, &info)), -1002);
  EXPECT_EQ(int32_t(LookupVariantDescriptorWithText(1793, 13, 1, nullptr, &info, &toText)), -1002);
  EXPECT_EQ(int32_t(LookupFrameTimestampDescriptor(61, 2, nullptr)), -1002);
  // One check covers all the calls above, since a write by any of them would still be visible in
  // info.
  EXPECT_TRUE(SameRecord(info, Marked()));
  EXPECT_EQ(toText, nullptr);

  // A network type is 0..3 (no place, CAN 2.0, CAN FD, both); anything else is refused and
  // nothing but the status is written.
  for (int32_t type : {-1, 4, 6, 0x100, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(type);
    SpnDescriptor d;
    EXPECT_EQ(int32_t(LookupSpnDescriptorWithText(1789, type, &d, &info, &toText)), -1002);
    ExpectPreset(d, true);
    // Unlike an unknown number, a refused network type does not even store the record pointer, and
    // the units text keeps its mark.
    EXPECT_EQ(d.valueRecord, nullptr);
    EXPECT_TRUE(SameRecord(info, Marked()));
    EXPECT_EQ(toText, nullptr);
    EXPECT_EQ(c_kyvo_vireon6_get_rets(1789, type, &info), -1002);
    EXPECT_TRUE(SameRecord(info, Marked()));
  }
}

TEST(SpnLookup, GetRetsWritesOnlyTheUnitsText) {
  // Type 0 is included because the units belong to the signal, not to its place: they are written
  // even where the signal has none.
  for (int32_t type : {0, 1, 2, 3}) {
    SCOPED_TRACE(type);
    SignalValue info = Marked();
    SignalValue expected = Marked();
    expected.units = "rotations per second";
    EXPECT_EQ(c_kyvo_vireon6_get_rets(1789, type, &info), 0);
    EXPECT_TRUE(SameRecord(info, expected));
    EXPECT_STREQ(info.units, "rotations per second");
  }
  SignalValue info = Marked();
  EXPECT_EQ(c_kyvo_vireon6_get_rets(2705, 3, &info), -10012);
  EXPECT_STREQ(info.units, "");
  // A null record is allowed. The status then just tells whether the number is known: 0 for 1789,
  // -10012 for 10151.
  EXPECT_EQ(c_kyvo_vireon6_get_rets(1789, 3, nullptr), 0);
  EXPECT_EQ(c_kyvo_vireon6_get_rets(10151, 3, nullptr), -10012);
  // Units of the entries that are never placed.
  const std::pair<uint16_t, const char*> units[] = {{2, "u"}, {623, "adc12"}, {728, "Raw Units!"}, {730, "percent"},
                                                    {0, ""},  {1, ""}};
  for (const auto& [spn, text] : units) {
    // Starts with null units, so a call that wrote nothing would fail the text comparison even
    // where the expected text is empty.
    SignalValue v{};
    EXPECT_EQ(c_kyvo_vireon6_get_rets(spn, 3, &v), 0);
    EXPECT_STREQ(v.units, text) << spn;
  }
  // The units pointer is a constant of the table: the same on every call.
  SignalValue a{}, b{};
  c_kyvo_vireon6_get_rets(1789, 1, &a);
  c_kyvo_vireon6_get_rets(1789, 2, &b);
  // For char pointers this compares the addresses, not the texts, so a lookup that returned a
  // fresh copy of the same words would fail.
  EXPECT_EQ(a.units, b.units);
}

// The mode alone decides the form, not the member that was asked for: 1793, 1794 and 1795 all lead
// to 1794 for mode 13. The expected member is worked out here from the three sets and compared
// with the lookup.
TEST(SpnVariant, ControlModeFamilyPicksByMode) {
  // Mode numbers per form, as listed for the control-mode family.
  const std::set<uint16_t> duty = {4, 5, 6, 8, 9, 10, 28, 29, 33, 34};
  const std::set<uint16_t> voltage = {12, 13, 14, 16, 17, 18, 30, 31, 35, 36};
  const std::set<uint16_t> torque = {20, 21, 22, 32, 37};
  for (uint16_t asked : {1793, 1794, 1795, 1833, 1844}) {
    const SpnVariantGroup* g = FindSpnVariantGroup(asked);
    ASSERT_NE(g, nullptr);
    // The mode field is 6 bits wide and holds 0..63, so 70 also tries a few values beyond it.
    for (uint16_t mode = 0; mode < 70; ++mode) {
      SCOPED_TRACE(testing::Message() << asked << " mode " << mode);
      // A mode in none of the sets, such as 7, gives 0. An empty place in the group is 0 too, so a
      // mode that picks it is expected to fail in the same way.
      const uint16_t want = duty.count(mode)      ? g->members[0]
                            : voltage.count(mode) ? g->members[1]
                            : torque.count(mode)  ? g->members[2]
                                                  : 0;
      SpnDescriptor d;
      SignalValue info{};
      const int32_t status = LookupVariantDescriptor(asked, mode, 2, &d, &info);
      if (want == 0) {
        EXPECT_EQ(status, -10012);
        ExpectPreset(d, true);
        // A pick that fails stops before the descriptor lookup, so the record pointer is not
        // stored and the units are not set to "", as they would be for an unknown number.
        EXPECT_EQ(d.valueRecord, nullptr);
        EXPECT_EQ(info.units, nullptr);  // no routine ran
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(d.spn, want);
        EXPECT_EQ(d.valueRecord, &info);
      }
    }
  }
}

TEST(SpnVariant, PicksTheMemberOfTheSelectorValue) {
  // Null units mean that only the picked number matters; units and scale are then not compared. In
  // a row with a failing status, picked, units and scale are not looked at.
  struct Case {
    uint16_t spn, selector;
    int32_t status;
    uint16_t picked;
    const char* units;
    double scale;
  };
  const Case cases[] = {
      {1793, 13, 0, 1794, "V", 0.01},          // VelocityVoltage -> voltage form
      {1795, 4, 0, 1793, "fractional", 0.0009765625},
      {1793, 7, -10012, 0, nullptr, 0},        // DutyCycleFOC picks nothing
      {1810, 1, 0, 1811, "rotations per second", 1.0},
      {1811, 0, 0, 1810, "rotations", 1.0},
      {1810, 2, -10012, 0, nullptr, 0},
      {1817, 2, 0, 1819, nullptr, 0},
      {1870, 1, 0, 1871, nullptr, 0},
      {1799, 13, -10012, 0, nullptr, 0},       // the selector itself is no member
      {1789, 0, -10012, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spn << " selector " << c.selector);
    SpnDescriptor d;
    SignalValue info{};
    SpnValueToText toText = nullptr;
    EXPECT_EQ(int32_t(LookupVariantDescriptorWithText(c.spn, c.selector, 1, &d, &info, &toText)), c.status);
    if (c.status != 0) {
      EXPECT_EQ(toText, nullptr);
      // Nothing was picked, so there is no member to compare.
      continue;
    }
    EXPECT_EQ(d.spn, c.picked);
    EXPECT_NE(toText, nullptr);
    if (c.units) {
      EXPECT_STREQ(info.units, c.units);
      EXPECT_EQ(d.scale, c.scale);
    }
  }
}

TEST(SpnVariant, SelectorOfAMemberIsItsGroupsSelector) {
  const std::pair<uint16_t, uint16_t> cases[] = {{1793, 1799}, {1798, 1799}, {1812, 1814}, {1823, 1816},
                                                 {1828, 1829}, {1844, 1838}, {1856, 1857}, {1868, 1859},
                                                 {1871, 1872}};
  for (const auto& [member, selector] : cases) {
    SpnDescriptor d;
    EXPECT_EQ(int32_t(LookupVariantSelectorDescriptor(member, 2, &d)), 0) << member;
    EXPECT_EQ(d.spn, selector);
    EXPECT_EQ(d.valueRecord, nullptr);
  }
  SpnDescriptor d;
  // A selector is not a member of its own group, so asking for the selector of a selector fails.
  EXPECT_EQ(int32_t(LookupVariantSelectorDescriptor(1799, 2, &d)), -10012);
  ExpectPreset(d, true);
  // The control mode of frame 72 / 61.
  LookupVariantSelectorDescriptor(1793, 1, &d);
  EXPECT_EQ(d.frameIndex, 72u);
  EXPECT_EQ(d.bitOffset, 30);
  EXPECT_EQ(d.bitLength, 6);
}

TEST(SpnFrameTimestamp, FindsTheTimestampSignalOfSixFrames) {
  const std::pair<uint32_t, uint16_t> frames[] = {{61, 1831}, {62, 1873}, {63, 1961},
                                                  {64, 975},  {217, 2156}, {250, 2621}};
  for (const auto& [frame, spn] : frames) {
    SCOPED_TRACE(frame);
    SpnDescriptor d;
    EXPECT_EQ(int32_t(LookupFrameTimestampDescriptor(frame, 2, &d)), 0);
    EXPECT_EQ(d.spn, spn);
    // The lookup runs from frame to signal, and the signal found must be placed in the frame that
    // was asked for.
    EXPECT_EQ(d.frameIndex, frame);
    EXPECT_EQ(d.decodeKind, 3u);
    EXPECT_EQ(d.bitLength, 40);
    EXPECT_EQ(d.scale, 0.000256);
    EXPECT_EQ(d.valueRecord, nullptr);
  }
  SpnDescriptor d;
  EXPECT_EQ(int32_t(LookupFrameTimestampDescriptor(61, 2, &d)), 0);
  // 472 + 40 = 512, so the timestamp fills the last five bytes of a 64-byte frame.
  EXPECT_EQ(d.bitOffset, 472);
  // Frame 75 carries signal 1831 on CAN 2.0 and is still not found: the lookup knows the CAN FD
  // frames of the timestamps only. 65 comes right after the run 61..64.
  for (uint32_t frame : {0u, 65u, 71u, 75u, 0xFFFFFFFFu}) {
    SpnDescriptor none;
    EXPECT_EQ(int32_t(LookupFrameTimestampDescriptor(frame, 2, &none)), -10012) << frame;
    ExpectPreset(none, true);
  }
}

TEST(SpnLookup, LookupsAllocateNothing) {
  // Counts from here to the end of the test. Keep SCOPED_TRACE out of the loops below, since it
  // builds a message whose own allocation could be counted.
  kyvo::test::AllocationScope scope;
  size_t placed = 0;
  for (const SpnTableRow& r : SpnTableRows()) {
    for (int32_t type = 0; type <= 3; ++type) {
      SpnDescriptor d;
      SignalValue info{};
      SpnValueToText toText = nullptr;
      LookupSpnDescriptorWithText(r.spn, type, &d, &info, &toText);
      // Adds 1 for each placed result, so the last check fails if the table were empty or the
      // lookups filled in nothing, where a count of zero allocations would prove little.
      placed += d.decodeKind >= 2;
      c_kyvo_vireon6_get_rets(r.spn, type, &info);
    }
  }
  // The range takes in members and selectors, and the selector values go past 37, the highest
  // listed control mode, so both successful and refused picks are measured.
  for (uint16_t spn = 1793; spn <= 1872; ++spn) {
    for (uint16_t sel = 0; sel < 40; ++sel) {
      SpnDescriptor d;
      LookupVariantDescriptor(spn, sel, 2, &d, nullptr);
      LookupVariantSelectorDescriptor(spn, 2, &d);
    }
  }
  for (uint32_t frame = 0; frame < 300; ++frame) {
    SpnDescriptor d;
    LookupFrameTimestampDescriptor(frame, 2, &d);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_GT(placed, 0u);
}

}  // namespace
