// The text forms of configuration groups, gain slots and device configurations on the cases
// that pin their details: exact texts, number formatting, what a read-back line sets and what
// it leaves alone.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_text_helpers.h"
#include "configs/config_groups.h"
#include "configs/device_configurations.h"
#include "configs/slot_configs.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace signals = vireon6::signals;
using vireon::StatusCode;

// Each line reads field number, comma, type letter, underscore, value: here s_ carries an
// enumeration's number and f_ a real. The lines follow the order of the dump below, so 1901 is
// Inverted, 1905 the neutral deadband and 1911 the reverse peak.
constexpr const char* kDefaultMotorOutputText =
    "1901,s_0\n1904,s_0\n1905,f_0\n1910,f_1\n1911,f_-1\n2167,f_0\n";
// The heading stands at the margin and each field follows on a line indented by four spaces.
// Because of the heading, a field at index n of the text lines sits at index n + 1 of the dump
// lines; the at(n) lookups in the tests below depend on that.
constexpr const char* kDefaultMotorOutputDump =
    "Config Group: MotorOutput\n"
    "    Inverted: CounterClockwise_Positive\n"
    "    NeutralMode: Coast\n"
    "    DutyCycleNeutralDeadband: 0 fractional\n"
    "    PeakForwardDutyCycle: 1 fractional\n"
    "    PeakReverseDutyCycle: -1 fractional\n"
    "    ControlTimesyncFreqHz: 0 Hz\n";

TEST(ConfigGroups, DefaultMotorOutputWritesAndDumpsExactly) {
  const configs::MotorOutputConfigs group;
  EXPECT_EQ(group.Serialize(), kDefaultMotorOutputText);
  EXPECT_EQ(group.ToString(), kDefaultMotorOutputDump);
}

TEST(ConfigGroups, TextFormsIgnoreTheGlobalLocale) {
  // A locale with a decimal comma and digit grouping must reach neither text.
  struct Comma : std::numpunct<char> {
    // With these three overrides a stream that picked up the global locale would write 1234.5 as
    // 1.234,5.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  configs::CurrentLimitsConfigs group;
  group.SupplyCurrentLimit = 1234.5;
  // The locale owns the new facet through its reference count, so nothing here deletes it. A
  // stream takes the global locale when it is constructed, which is why both texts are made while
  // this locale is in force.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  const std::string text = group.Serialize();
  const std::string dump = group.ToString();
  // Restored before the checks, so that failure messages and later tests run under the locale that
  // was there before.
  std::locale::global(previous);
  EXPECT_NE(text.find("1908,f_1234.5\n"), std::string::npos) << text;
  EXPECT_NE(dump.find("    SupplyCurrentLimit: 1234.5 A\n"), std::string::npos) << dump;
}

TEST(ConfigGroups, RealsKeepSixSignificantDigits) {
  struct Case {
    double value;
    const char* line;
    const char* dumped;
  };
  // These are the rules of default stream formatting. 123456.7 rounds to the six digits 123457,
  // while 1234567 needs a seventh digit before the point and switches to an exponent, as does a
  // value whose decimal exponent is below -4.
  const Case cases[] = {
      {0.1, "1908,f_0.1", "0.1 A"},
      {123456.7, "1908,f_123457", "123457 A"},
      {1234567, "1908,f_1.23457e+06", "1.23457e+06 A"},
      {0.0000001, "1908,f_1e-07", "1e-07 A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    configs::CurrentLimitsConfigs group;
    group.SupplyCurrentLimit = c.value;
    // The supply limit is the third field of its group: index 2 in the text, index 3 under the
    // dump's heading.
    EXPECT_EQ(Lines(group.Serialize()).at(2), c.line);
    EXPECT_EQ(Lines(group.ToString()).at(3), std::string("    SupplyCurrentLimit: ") + c.dumped);
  }
}

TEST(ConfigGroups, ReadBackLinesSetTheirFieldsAsTheDeviceHoldsThem) {
  // A real arrives as its single-precision bit pattern.
  configs::MotorOutputConfigs group;
  // 1036831949 is 0x3DCCCCCD, the bits of 0.1f read as an integer. The line says s_ even though
  // the field is a real, and the field itself decides how the number is interpreted.
  EXPECT_EQ(group.Deserialize("1905,s_1036831949\n"), StatusCode::OK);
  // The field is a double holding the widened float, about 0.10000000149, so a comparison with the
  // double 0.1 would fail. Six significant digits hide the difference in both texts below.
  EXPECT_EQ(group.DutyCycleNeutralDeadband, static_cast<double>(0.1f));
  EXPECT_EQ(Lines(group.ToString()).at(3), "    DutyCycleNeutralDeadband: 0.1 fractional");
  EXPECT_EQ(Lines(group.Serialize()).at(2), "1905,f_0.1");

  // The bit pattern is written as a signed number: -1.0f is 0xBF800000, whose sign bit makes it
  // -1082130432.
  group.Deserialize("1911,s_-1082130432\n");
  EXPECT_EQ(group.PeakReverseDutyCycle, -1.0);

  // A number without a name is taken and written back as it is.
  group.Deserialize("1901,s_7\n");
  EXPECT_EQ(group.Inverted.value, 7);
  // The dump alone loses the number; the configuration text still carries 7, so a read and write
  // cycle does not change what the device holds.
  EXPECT_EQ(Lines(group.ToString()).at(1), "    Inverted: Invalid Value");
  EXPECT_EQ(Lines(group.Serialize()).at(0), "1901,s_7");

  // Any nonzero raw value is a set flag.
  configs::CurrentLimitsConfigs limits;
  // Cleared first, so that the true found afterwards can come from nowhere but the line.
  limits.StatorCurrentLimitEnable = false;
  limits.Deserialize("1907,s_2\n");
  EXPECT_TRUE(limits.StatorCurrentLimitEnable);
  // The field is a bool, so the 2 is not remembered and goes out as 1.
  EXPECT_EQ(Lines(limits.Serialize()).at(1), "1907,b_1");
}

TEST(ConfigGroups, LinesThatAreNotTheFieldsOwnLeaveItAlone) {
  struct Case {
    const char* text;
    int32_t inverted;  // what Inverted holds afterwards, from 1
  };
  // The results fit a search for the field's number right after a newline, with the very start of
  // the text as a fallback. In "1901,s_5\n1901,s_6\n" the second line is the one that follows a
  // newline, so 6 is taken; put another line in front and 5 becomes the first such match.
  const Case cases[] = {
      {"", 1},                                  // empty text
      {"11901,s_0\n", 1},                       // the number only inside another one
      {"1904,s_0\n11901,s_0\n", 1},             // likewise on a later line
      {"1901,f_0\n", 1},                        // configuration text, not the read-back form
      {"1901,s_x\n", 1},                        // no number after s_
      {"1901,s_5\n1901,s_6\n", 6},              // a line at the start counts only alone...
      {"1904,s_0\n1901,s_5\n1901,s_6\n", 5},    // ...the first one after a newline wins
      {"1901,s_4", 4},                          // at the very start, without a newline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    configs::MotorOutputConfigs group;
    // The rejected lines mostly carry 0, which is also the default, so starting from 1 makes both
    // a wrongly taken line and a reset to the default visible. The 0.75 below likewise differs
    // from its default of 1.
    group.Inverted = signals::InvertedValue{1};
    group.PeakForwardDutyCycle = 0.75;
    // The status is OK even where no line matched, so a caller cannot learn from it whether a
    // field was set.
    EXPECT_EQ(group.Deserialize(c.text), StatusCode::OK);
    EXPECT_EQ(group.Inverted.value, c.inverted);
    EXPECT_EQ(group.PeakForwardDutyCycle, 0.75) << "a real without its line keeps its value";
  }
}

TEST(ConfigGroups, OwnConfigurationTextChangesOnlyIntegersAndEnumerations) {
  configs::HardwareLimitSwitchConfigs group;
  // The real and the flag are set away from their defaults of 0 and true, so the checks on the
  // fresh group can tell a rejected line from one that was read.
  group.ForwardLimitAutosetPositionValue = 2.5;
  group.ForwardLimitEnable = false;
  group.ForwardLimitRemoteSensorID = 9;
  group.ReverseLimitSource = signals::ReverseLimitSourceValue{4};
  const std::string text = group.Serialize();

  // The "f_" and "b_" lines are rejected by the read, the "s_" lines taken.
  configs::HardwareLimitSwitchConfigs fresh;
  // Reading a group's own text is therefore not a copy: 2.5 and the cleared flag are lost, while
  // the sensor number 9 and the source 4 arrive. Tests that need a full round trip pass the text
  // through ToReadBack first.
  fresh.Deserialize(text);
  EXPECT_EQ(fresh.ForwardLimitAutosetPositionValue, 0.0);
  EXPECT_TRUE(fresh.ForwardLimitEnable);
  EXPECT_EQ(fresh.ForwardLimitRemoteSensorID, 9);
  EXPECT_EQ(fresh.ReverseLimitSource.value, 4);

  // A copy already holds the values of the rejected lines, and the accepted ones write back what
  // is there, so its text cannot change.
  configs::HardwareLimitSwitchConfigs same = group;
  same.Deserialize(text);
  EXPECT_EQ(same.Serialize(), text);
}

TEST(ConfigGroups, AValueWithoutUnitEndsItsDumpLineAtTheNumber) {
  configs::ProximityParamsConfigs group;
  group.MinSignalStrengthForValidMeasurement = 2500;
  // The comparison is on the whole line, so a blank left after the number would fail too.
  EXPECT_EQ(Lines(group.ToString()).at(3), "    MinSignalStrengthForValidMeasurement: 2500");
  configs::KinetraConfigs kinetra;
  kinetra.KinetraAcceleration = 2;
  // The escapes here and below are the UTF-8 bytes of the superscript two and of the degree
  // Celsius sign. Spelling them out keeps the expectation independent of the encoding of this
  // source.
  EXPECT_EQ(Lines(kinetra.ToString()).at(2), "    KinetraAcceleration: 2 rot per sec\xC2\xB2");
  configs::ExternalTempConfigs temp;
  temp.ThermistorMaxTemperature = 100;
  EXPECT_EQ(Lines(temp.ToString()).at(1), "    ThermistorMaxTemperature: 100 \xE2\x84\x83");
}

TEST(ConfigGroups, StreamingWritesExactlyTheDumpAndChains) {
  const configs::MotorOutputConfigs motor;
  const configs::AudioConfigs audio;
  std::ostringstream out;
  // A width acts on the next formatted insertion, so a heading inserted into this stream by itself
  // would be padded to 200 characters and break the comparison below.
  out << std::setw(200);  // a width set on the stream pads nothing
  std::ostream& returned = out << motor << audio;
  EXPECT_EQ(&returned, &out);
  EXPECT_EQ(out.str(), motor.ToString() + audio.ToString());
}

// Groups are plain values passed between libraries: the interface's vtable pointer, then the
// fields, no virtual destructor.
static_assert(std::is_base_of_v<vireon6::ISerializable, configs::ParentConfiguration>);
// A virtual destructor would add entries to the vtable that separately built libraries have to
// agree on. Without one, a group must not be deleted through a pointer to ParentConfiguration.
static_assert(!std::has_virtual_destructor_v<configs::ParentConfiguration>);
static_assert(std::is_base_of_v<configs::ParentConfiguration, configs::MotorOutputConfigs>);
static_assert(std::is_copy_constructible_v<configs::FeedbackConfigs>);
static_assert(std::is_copy_assignable_v<configs::PindraConfiguration>);

TEST(GainSlots, TheGenericGroupWritesToTheSlotItsNumberNames) {
  configs::SlotConfigs generic;
  generic.kP = 0.5;
  generic.SlotNumber = 1;
  // The slot is looked up when the text is made, not when the gain is set: the same 0.5 goes out
  // as field 1885 for slot 1 and, after the number changes, as 1893 for slot 2.
  EXPECT_EQ(Lines(generic.Serialize()).at(0), "1885,f_0.5");
  generic.SlotNumber = 2;
  EXPECT_EQ(Lines(generic.Serialize()).at(0), "1893,f_0.5");

  // The map goes from slot number to the field number of each gain. A slot's numbers are not one
  // run: slot 2 has kP at 1893 and GravityType at 1900 but GravityArmPositionOffset at 2687, so a
  // fixed distance from kP does not reach them all.
  const auto& map = configs::SlotConfigs::genericMap;
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(0).kP, 1877);
  EXPECT_EQ(map.at(0).GainSchedBehavior, 2700);
  EXPECT_EQ(map.at(1).StaticFeedforwardSign, 2115);
  EXPECT_EQ(map.at(2).GravityArmPositionOffset, 2687);
  EXPECT_EQ(map.at(2).GravityType, 1900);
}

TEST(GainSlots, ConversionsCarryTheGainsAndSetTheSlotNumber) {
  configs::Slot1Configs slot1;
  slot1.kP = 1.5;
  slot1.kI = 0.25;
  slot1.kG = -0.125;
  slot1.GravityType = signals::GravityTypeValue{1};
  slot1.StaticFeedforwardSign = signals::StaticFeedforwardSignValue{1};
  slot1.GravityArmPositionOffset = 0.25;
  slot1.GainSchedBehavior = signals::GainSchedBehaviorValue{2};

  const configs::SlotConfigs generic = configs::SlotConfigs::From(slot1);
  // The number follows from the source's type, Slot1Configs giving 1. The checks further down
  // cover 0 and 2.
  EXPECT_EQ(generic.SlotNumber, 1);
  EXPECT_EQ(generic.Serialize(), slot1.Serialize()) << "same lines as the per-slot group";

  // Into another slot: same gains, that slot's numbers.
  const configs::Slot2Configs slot2 = configs::Slot2Configs::From(generic);
  // "Config Group: Slot2" is 19 characters long, so cutting there separates the one part that
  // names the slot from the gains, which must match those of slot 1.
  EXPECT_EQ(slot2.ToString().substr(0, 19), "Config Group: Slot2");
  EXPECT_EQ(slot2.ToString().substr(19), slot1.ToString().substr(19));
  EXPECT_EQ(configs::SlotConfigs::From(slot2).Serialize(), slot2.Serialize());
  EXPECT_EQ(Lines(slot2.Serialize()).at(0), "1893,f_1.5");

  EXPECT_EQ(configs::SlotConfigs::From(configs::Slot0Configs{}).SlotNumber, 0);
  EXPECT_EQ(configs::SlotConfigs::From(configs::Slot2Configs{}).SlotNumber, 2);
  configs::SlotConfigs any = generic;
  // 7 is no key of genericMap, so serialising this group directly would throw. Converting it to
  // Slot0Configs must succeed all the same, since the target type decides the field numbers.
  any.SlotNumber = 7;
  EXPECT_EQ(configs::Slot0Configs::From(any).Serialize(),
            configs::SlotConfigs::From(configs::Slot0Configs::From(any)).Serialize())
      << "the slot number of the source plays no part";
}

TEST(GainSlots, InvalidSlotNumbersThrowFromTheTextsButStillDump) {
  for (const int slot : {3, -1, INT_MAX}) {
    SCOPED_TRACE(slot);
    configs::SlotConfigs generic;
    generic.kP = 0.5;
    generic.SlotNumber = slot;
    // std::out_of_range is also what at() on a standard map throws for a missing key. A bad slot
    // number thus reaches the caller as an exception and not as a StatusCode.
    EXPECT_THROW(generic.Serialize(), std::out_of_range);
    EXPECT_THROW(generic.Deserialize("1877,s_1056964608\n"), std::out_of_range);
    EXPECT_EQ(generic.kP, 0.5) << "nothing read";
    // The dump needs no field numbers, so it works for a slot that does not exist. Its heading
    // stops at "Slot", and the number appears nowhere in it.
    const std::string dump = generic.ToString();
    EXPECT_EQ(Lines(dump).at(0), "Config Group: Slot");
    EXPECT_EQ(Lines(dump).size(), 12u) << "eleven gains, no slot number line";
    EXPECT_EQ(Lines(dump).at(1), "    kP: 0.5");
  }
}

TEST(GainSlots, AGenericGroupReadsOnlyItsOwnSlotsLines) {
  configs::Slot0Configs slot0;
  slot0.kP = 3;
  slot0.GravityArmPositionOffset = 0.25;
  // Converted first because a read rejects f_ lines; with the plain text the gains would stay
  // unset even for the matching slot.
  const std::string slot0ReadBack = ToReadBack(slot0.Serialize());

  configs::SlotConfigs generic;
  generic.SlotNumber = 2;
  const std::string before = generic.ToString();
  // A group for slot 2 looks for 1893 and its companions, while this text holds slot 0's 1877 and
  // so on, so nothing matches.
  generic.Deserialize(slot0ReadBack);
  EXPECT_EQ(generic.ToString(), before);

  generic.SlotNumber = 0;
  generic.Deserialize(slot0ReadBack);
  EXPECT_EQ(generic.kP, 3.0);
  const auto dump = Lines(generic.ToString());
  EXPECT_EQ(dump.at(1), "    kP: 3") << "gains carry no unit";
  EXPECT_EQ(dump.at(10), "    GravityArmPositionOffset: 0.25 rotations");
}

TEST(DeviceConfigurations, PrintTheirNameThenEveryGroupInMemberOrder) {
  const configs::FarselConfiguration farsel;
  // Built from the groups' own texts, this pins the name line, the order and the absence of
  // separators, and leaves field formatting to the group tests. The serialised form below has no
  // name line.
  EXPECT_EQ(farsel.ToString(), "FarselConfiguration\n" + farsel.CustomParams.ToString() +
                                   farsel.ToFParams.ToString() + farsel.ProximityParams.ToString() +
                                   farsel.FovParams.ToString());
  EXPECT_EQ(farsel.Serialize(), farsel.CustomParams.Serialize() + farsel.ToFParams.Serialize() +
                                    farsel.ProximityParams.Serialize() + farsel.FovParams.Serialize());

  const configs::PindraConfiguration pindra;
  std::vector<std::string> headings;
  for (const std::string& line : Lines(pindra.ToString())) {
    // rfind with position 0 tests for a prefix. Any line not indented like a field is collected,
    // so an unexpected heading makes the list differ.
    if (line.rfind("Config Group: ", 0) == 0 || line.rfind("    ", 0) != 0) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"PindraConfiguration", "Config Group: CustomParams",
                                                "Config Group: DigitalInputs", "Config Group: Quadrature",
                                                "Config Group: PWM1", "Config Group: PWM2"}));
  EXPECT_EQ(pindra.Serialize(), pindra.CustomParams.Serialize() + pindra.DigitalInputs.Serialize() +
                                    pindra.Quadrature.Serialize() + pindra.PWM1.Serialize() +
                                    pindra.PWM2.Serialize());
  std::ostringstream streamed;
  streamed << pindra;
  EXPECT_EQ(streamed.str(), pindra.ToString());
}

TEST(DeviceConfigurations, ReadBackChangesOnlyTheGroupsItHoldsLinesFor) {
  configs::PindraConfiguration source;
  source.PWM2.AbsoluteSensorOffset = 0.125;
  source.Quadrature.QuadratureEdgesPerRotation = 8192;
  // Set in the source but left out of the text read below, so the target's PWM1 must keep its own
  // value.
  source.PWM1.AbsoluteSensorOffset = 0.375;

  configs::PindraConfiguration target;
  target.CustomParams.CustomParam0 = 5;
  const std::string untouchedPwm1 = target.PWM1.ToString();
  // PWM2 comes before Quadrature here, the reverse of the member order, so the read cannot depend
  // on the order of the groups in the text.
  EXPECT_EQ(target.Deserialize(ToReadBack(source.PWM2.Serialize() + source.Quadrature.Serialize())),
            StatusCode::OK);
  EXPECT_EQ(target.PWM2.AbsoluteSensorOffset, 0.125);
  EXPECT_EQ(target.Quadrature.QuadratureEdgesPerRotation, 8192);
  EXPECT_EQ(target.PWM1.ToString(), untouchedPwm1);
  EXPECT_EQ(target.CustomParams.CustomParam0, 5);

  const std::string before = target.ToString();
  EXPECT_EQ(target.Deserialize(""), StatusCode::OK);
  EXPECT_EQ(target.ToString(), before);

  // The whole-configuration flag is in no text.
  configs::FarselConfiguration farsel;
  const std::string text = farsel.Serialize();
  const std::string dump = farsel.ToString();
  // Flipped, not set to a fixed value, so the check at the end holds whichever default the flag
  // has.
  farsel.CompleteConfiguration = !farsel.CompleteConfiguration;
  EXPECT_EQ(farsel.Serialize(), text);
  EXPECT_EQ(farsel.ToString(), dump);
  farsel.Deserialize(ToReadBack(text));
  EXPECT_NE(farsel.CompleteConfiguration, configs::FarselConfiguration{}.CompleteConfiguration);
}

// Flips the flag `flag` of a new configuration: the text forms stay, a read-back leaves it.
template <typename Configuration>
void ExpectFlagOutsideTheText(bool Configuration::*flag, const char* name) {
  Configuration configuration;
  EXPECT_TRUE(configuration.*flag) << name << ": a new configuration is whole";
  const std::string text = configuration.Serialize();
  const std::string dump = configuration.ToString();
  // The opposite of the value a new configuration has, so a read that reset the flag would be
  // caught by the last check.
  configuration.*flag = false;
  EXPECT_EQ(configuration.Serialize(), text) << name;
  EXPECT_EQ(configuration.ToString(), dump) << name;
  // The conversion makes reals and flags readable, so this read takes the fields and does not just
  // reject their lines.
  configuration.Deserialize(ToReadBack(text));
  EXPECT_FALSE(configuration.*flag) << name;
}

// The flag is called CompleteConfiguration in two of these models and WholeConfiguration in the
// other five. Passing a pointer to the member lets one template serve both names, and a renamed
// flag stops the build here.
TEST(DeviceConfigurations, EachCarriesTheWholeConfigurationFlagUnderItsModelsName) {
  ExpectFlagOutsideTheText(&configs::FarselConfiguration::CompleteConfiguration, "Farsel");
  ExpectFlagOutsideTheText(&configs::PindraConfiguration::CompleteConfiguration, "Pindra");
  ExpectFlagOutsideTheText(&configs::FerrikQConfiguration::WholeConfiguration, "FerrikQ");
  ExpectFlagOutsideTheText(&configs::FerrikQEConfiguration::WholeConfiguration, "FerrikQE");
  ExpectFlagOutsideTheText(&configs::Ostrel2Configuration::WholeConfiguration, "Ostrel2");
  ExpectFlagOutsideTheText(&configs::RotalisConfiguration::WholeConfiguration, "Rotalis");
  ExpectFlagOutsideTheText(&configs::GlowenConfiguration::WholeConfiguration, "Glowen");
}

}  // namespace
}  // namespace kyvo::test
