// The legacy motor controller's physics values by name, through the exported table.
#include <cmath>
#include <limits>

#include "legacy_framework/physics_names.h"
#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

using simdevices::ferrikb::OutputWords;
using simdevices::legacy::ResolvePhysicsName;

// A name resolves by the part behind its last slash or bracket, but only if that part is a known
// alias; otherwise the whole name comes back unchanged. "FerrikB[3]/:busVoltage" leaves
// ":busVoltage", an alias, and gives "BusVoltage". "FerrikB[3]/BusVoltage" leaves "BusVoltage",
// which is no alias, so the prefix stays.
TEST(LegacyPhysicsNames, ResolveToTheirShortNames) {
  struct Case {
    std::string_view name, resolved;
  } const cases[] = {
      {":busVoltage", "BusVoltage"},
      {"FerrikB[3]/:busVoltage", "BusVoltage"},
      {"FerrikB[3]:busVoltage", "BusVoltage"},
      {"BusVoltage", "BusVoltage"},
      {"FerrikB[3]/BusVoltage", "FerrikB[3]/BusVoltage"},  // not an alias: the whole name
      {"x/", "x/"},                                        // nothing after the slash
      {"]:yaw", "]:yaw"},                                  // ']' at index 0 does not count
      {"a]", "a]"},                                        // empty key, not an alias
      {"Quad Encoder:velocity", "QuadEncVel"},
      {"dev/Fwd Limit:value", "LimitFwd"},
      {":yaw", "FusedHeading"},
      {":rawYawInput", "HeadingRaw"},
      {":BusVoltage", ":BusVoltage"},  // keys match exactly
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePhysicsName(c.name), c.resolved) << c.name;
}

TEST(LegacyPhysicsNames, ConversionsSaturateAndTreatNaNAsZero) {
  using simdevices::legacy::RoundToInt32;
  using simdevices::legacy::TruncateToUint32;
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero on both sides, whereas the unsigned conversion below cuts the
  // fraction off and takes negative values to 0.
  EXPECT_EQ(RoundToInt32(511.5), 512);
  EXPECT_EQ(RoundToInt32(-511.5), -512);
  EXPECT_EQ(RoundToInt32(std::nan("")), 0);
  EXPECT_EQ(RoundToInt32(inf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundToInt32(-1e300), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TruncateToUint32(428.9), 428u);
  EXPECT_EQ(TruncateToUint32(-3.0), 0u);
  EXPECT_EQ(TruncateToUint32(std::nan("")), 0u);
  EXPECT_EQ(TruncateToUint32(1e12), std::numeric_limits<uint32_t>::max());
}

TEST_F(FerrikBPluginTest, PhysicsValuesConvertToTheFirmwaresRawWords) {
  void* h = Started(2);
  const SimDeviceState& s = State(h);
  // The rows run in order on one device and build on each other, so a row cannot be moved or
  // removed alone. The raw quadrature row sets 50 on top of a position of 100 and reads 150;
  // adding 10 moves both, to 160 and 60. Values read back from the stored integer word: 12.5 V is
  // 12.5 * 411 / 12 = 428.1, stored as 428, which reads as about 12.496 V. 1.65 V falls on 511.5
  // and rounds to 512.
  struct Case {
    std::string_view set;
    double value;
    std::string_view get;
    double expected;
  } const cases[] = {
      {"BusVoltage", 12.0, "BusVoltage", 12.0},
      {"BusVoltage", 12.5, "BusVoltage", 428 * 12.0 / 411},
      {"CurrentSupply", 0.0, "CurrentSupply", 0.0},
      {"CurrentSupply", -1.0, "CurrentSupply", -1.04},
      {"CurrentStator", 10.0, "CurrentStator", 10.0},
      {"AnalogVoltage", 3.3, "AnalogPos", 1023},
      {"AnalogVoltage", 1.65, "AnalogPos", 512},
      {"AnalogPos", 100.4, "AnalogPos", 100},
      {"AnalogAddPos", -50, "AnalogPos", 50},
      {"LimitFwd", 1.0, "LimitFwd", 1.0},
      {"LimitFwd", 0.0, "LimitFwd", 0.0},
      {"LimitRev", 0.5, "LimitRev", 1.0},
      {"QuadEncVel", -7.5, "QuadEncVel", -8},
      {"OstrelAttached", 1.0, "OstrelAttached", 1.0},
      {"OstrelAttached", 0.0, "OstrelAttached", 1.0},  // never cleared
      {"QuadEncPos", 100, "QuadEncPos", 100},
      {"QuadEncRawPos", 50, "QuadEncPos", 150},
      {"QuadEncAddPos", 10, "QuadEncPos", 160},
      {"QuadEncAddPos", 0, "QuadEncRawPos", 60},
      {"PulseWidthConnected", 0.0, "PulseWidthUs", 0.0},
      {"PulseWidthUs", 2.0, "PulseWidthConnected", 0.0},  // not taken while disconnected
      {"PulseWidthConnected", 1.0, "PulseWidthUs", 4000.0},
      {"PulseWidthUs", 1.5, "PulseWidthUs", 1.5},
      {"PulseWidthConnected", 1.0, "PulseWidthConnected", 1.0},
      {"PulseWidthPos", 1234, "PulseWidthPos", 1234},
      {"PulseWidthAddPos", 6, "PulseWidthPos", 1240},
      {"PulseWidthConnected", 256.0, "PulseWidthUs", 0.0},  // the low byte of 256
      {"PulseWidthPos", 99, "PulseWidthPos", 1240},          // stays at the last connected one
      {"PulseWidthVel", 100, "PulseWidthVel", 0},            // disconnected: the last word again
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(h, c.set, c.value), 0) << c.set;
    EXPECT_DOUBLE_EQ(Read(h, c.get), c.expected) << c.set << " " << c.value << " -> " << c.get;
  }
  // A set fills the whole sample array, so the last element is as good as the first. The word 18
  // is what -1.0 A was stored as, and it reads back as -1.04.
  EXPECT_EQ(s.adc.adcSupplyCurrent[31], 18) << "every sample";
  EXPECT_EQ(s.adc.adcBusVoltage[0], 428);
}

TEST_F(FerrikBPluginTest, ThePulseWidthMedianNeedsSeventeenOfItsLastSamples) {
  void* h = Started(2);
  // Each set adds one sample to a window of 33. After 16 sets the zeros still hold 17 places and
  // the median is 0; the 17th set gives 100 the majority.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(Set(h, "PulseWidthVel", 100), 0);
  EXPECT_EQ(Read(h, "PulseWidthVel"), 0);
  ASSERT_EQ(Set(h, "PulseWidthVel", 100), 0);
  EXPECT_EQ(Read(h, "PulseWidthVel"), 100) << "17 of 33";
  // 33 sets replace the whole window, so nothing of the earlier 100s is left in the median.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(Set(h, "PulseWidthVel", 2), 0);
  EXPECT_EQ(Read(h, "PulseWidthVel"), 0) << "a median from -2 to 2 reads 0";
  for (int i = 0; i < 33; ++i) ASSERT_EQ(Set(h, "PulseWidthVel", -3), 0);
  EXPECT_EQ(Read(h, "PulseWidthVel"), -3);
}

TEST_F(FerrikBPluginTest, OutputValuesFollowTheAppliedOutput) {
  void* h = Started(2);
  SimDeviceState& s = State(h);
  // Written straight into the state with no pass afterwards, so the firmware does not recompute it
  // before the reads. 1023 is full output, which at the starting bus voltage of 12 V gives 12 V at
  // the lead.
  s.output.appliedOutput = 1023;
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), 1.0);
  EXPECT_DOUBLE_EQ(Read(h, "MotorOutputLeadVoltage"), 12.0);
  s.output.outputFlags |= OutputWords::kInvert;
  EXPECT_DOUBLE_EQ(Read(h, "PercentOutput"), -1.0) << "the output before inversion";
  EXPECT_DOUBLE_EQ(Read(h, "MotorOutputLeadVoltage"), 12.0) << "the stored word";
}

TEST_F(FerrikBPluginTest, NamesResolveBeforeTheyAreMatched) {
  void* h = Started(2);
  ASSERT_EQ(Set(h, "FerrikB[2]/:busVoltage", 9.0), 0);
  // Compared with the value read back and not with 9.0: 9 * 411 / 12 = 308.25 is stored as 308,
  // which reads slightly below 9 V.
  const double v = Read(h, "BusVoltage");
  EXPECT_DOUBLE_EQ(Read(h, ":busVoltage"), v);
  EXPECT_DOUBLE_EQ(Read(h, "FerrikB[2]:busVoltage"), v);
  // A value none of the failing reads could produce by chance, so the check at the end shows that
  // they leave the output alone.
  double out = 7.0;
  EXPECT_EQ(Get(h, "FerrikB[2]/BusVoltage", &out), 1201) << "behind a slash only aliases resolve";
  EXPECT_EQ(Get(h, "busvoltage", &out), 1201) << "case matters";
  EXPECT_EQ(Get(h, "IntegSensVel", &out), 1201);
  EXPECT_EQ(Get(h, ":yaw", &out), 1201) << "a heading is not the motor controller's";
  EXPECT_EQ(out, 7.0) << "value untouched";
  EXPECT_EQ(api.GetLastError(), 1201);
}

// Only a get writes the last error, and a successful one resets it to 0. A caller must therefore
// take the result of a set from its return value; GetLastError afterwards still reports the most
// recent get.
TEST_F(FerrikBPluginTest, SetLeavesTheLastErrorAndGetRecordsIt) {
  void* h = Started(2);
  double v = 0;
  EXPECT_EQ(Get(h, "Nope", &v), 1201);
  EXPECT_EQ(Set(h, "BusVoltage", 11.0), 0);
  EXPECT_EQ(api.GetLastError(), 1201) << "a set does not touch it";
  EXPECT_EQ(Set(h, "PercentOutput", 0.5), 1201) << "read-only value";
  EXPECT_EQ(Get(h, "BusVoltage", &v), 0);
  EXPECT_EQ(api.GetLastError(), 0);
  // Repeats the failing set now that the last error is 0. After the earlier one it was already
  // 1201, so that call could not show whether a set records its failure.
  EXPECT_EQ(Set(h, "Nope", 1.0), 1201);
  EXPECT_EQ(api.GetLastError(), 0);
  EXPECT_EQ(api.GetPhysicsValue(h, 10, "BusVoltage", nullptr), 1201) << "no place for the value";
  // A null name is rejected even though the length passed with it is 3.
  EXPECT_EQ(api.SetPhysicsInput(h, 3, nullptr, 1.0), 1201);
}

// Sound form: NaN and values beyond the integer range saturate instead of converting with
// undefined behaviour.
TEST_F(FerrikBPluginTest, OutOfRangeValuesSaturate) {
  void* h = Started(2);
  ASSERT_EQ(Set(h, "BusVoltage", std::nan("")), 0);
  EXPECT_EQ(State(h).adc.adcBusVoltage[0], 0);
  ASSERT_EQ(Set(h, "AnalogPos", 1e300), 0);
  EXPECT_EQ(State(h).analog.analogPosition, std::numeric_limits<int32_t>::max());
  ASSERT_EQ(Set(h, "BusVoltage", 1e12), 0);
  // The conversion saturates at 32 bits first and the 16-bit word then keeps the low half, so an
  // excessive voltage ends at 0xFFFF and not at some arbitrary remainder of 1e12.
  EXPECT_EQ(State(h).adc.adcBusVoltage[0], 0xFFFF) << "the low 16 bits of the saturated value";
  // The first set saturates at the lowest int32_t, -2147483648; adding -1 then wraps to
  // 2147483647. The add does not saturate as the conversion does.
  ASSERT_EQ(Set(h, "QuadEncRawPos", -1e300), 0);
  ASSERT_EQ(Set(h, "QuadEncAddPos", -1.0), 0);
  EXPECT_EQ(State(h).quad.quadRawPosition, std::numeric_limits<int32_t>::max()) << "wraps, no overflow";
}

}  // namespace
}  // namespace kyvo::test
