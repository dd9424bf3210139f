// Value-to-text routines: the "%f" real text, booleans, integers and enumeration names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <random>
#include <string>

#include "kyvo/vireon6/networking/spn_value_text.h"

namespace {

using namespace kyvo::vireon6::networking;

// These tests fix the text that a double turns into, through four routes: as a real, a boolean, a
// 32-bit integer and an enumeration name. Most compare tables of a value and its literal text; the
// real route is also checked against snprintf, both at extremes and over random values. The
// enumeration cases go through the direct call and through the routine looked up per enumeration,
// which must agree.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The largest double prints 309 digits, a point and six decimals, 317 bytes with the terminator,
// so 400 is enough for any value.
std::string Printf(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

TEST(SpnValueText, RealTextIsPrintfFixedWithSixDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1.5, "1.500000"},       {-0.25, "-0.250000"},      {0.0, "0.000000"},
                        {-0.0, "-0.000000"},     {12.5, "12.500000"},       {1e-7, "0.000000"},
                        {1e20, "100000000000000000000.000000"},
                        {kInf, "inf"},           {-kInf, "-inf"}};
  for (const Case& c : cases) EXPECT_EQ(SpnRealValueToText(c.value), c.text) << c.value;
  // Both extremes take their expected text from printf: the maximum is too long to spell out, and
  // the text for NaN differs between C libraries.
  EXPECT_EQ(SpnRealValueToText(std::numeric_limits<double>::max()), Printf(std::numeric_limits<double>::max()));
  EXPECT_EQ(SpnRealValueToText(kNaN), Printf(kNaN));
  // The process runs in the C locale here, so printf is a fair oracle over many values.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  // Magnitudes reach up to 2^30. Below about 2^-21 a value rounds to zero at six digits, so the
  // sign of "-0.000000" is exercised too.
  std::uniform_int_distribution<int> exp(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::ldexp(mant(rng), exp(rng));
    ASSERT_EQ(SpnRealValueToText(v), Printf(v)) << v;
  }
}

TEST(SpnValueText, RealTextIgnoresTheGlobalLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The locale takes ownership of the facet, so nothing deletes it here. The global locale is
  // restored before the check, so a failure cannot leave the comma to later tests.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  const std::string text = SpnRealValueToText(1.5);
  std::locale::global(previous);
  EXPECT_EQ(text, "1.500000");
}

TEST(SpnValueText, BoolIsFalseOnlyForZero) {
  EXPECT_EQ(SpnBoolValueToText(0.0), "False");
  EXPECT_EQ(SpnBoolValueToText(-0.0), "False");
  // 0.5 and 1e-300 would become zero if truncated to an integer first, and NaN compares unequal to
  // zero, so all of these count as true.
  for (double v : {1.0, -1.0, 0.5, 1e-300, kInf, kNaN}) EXPECT_EQ(SpnBoolValueToText(v), "True") << v;
}

TEST(SpnValueText, IntegerTruncatesTowardZeroAndSaturates) {
  struct Case {
    double value;
    const char* text;
  };
  // A plain cast of an out-of-range double or NaN to int is undefined in C++, hence the clamped
  // ends and the 0 for NaN. -0.5 gives "0" without a sign.
  const Case cases[] = {{0.0, "0"},
                        {3.9, "3"},
                        {-3.9, "-3"},
                        {-0.5, "0"},
                        {2147483647.0, "2147483647"},
                        {2147483647.9, "2147483647"},
                        {-2147483648.0, "-2147483648"},
                        {-2147483648.9, "-2147483648"},
                        {1e10, "2147483647"},
                        {-1e10, "-2147483648"},
                        {kInf, "2147483647"},
                        {-kInf, "-2147483648"},
                        {kNaN, "0"}};
  for (const Case& c : cases) EXPECT_EQ(SpnIntegerValueToText(c.value), c.text) << c.value;
}

TEST(SpnValueText, EnumerationNamesOrInvalidValue) {
  struct Case {
    SpnEnum e;
    double value;
    const char* text;
  };
  // Fractions are cut off before the lookup: 15.9 finds entry 15. Number 14 lies between named
  // values, so a gap is invalid just like a number past the end.
  const Case cases[] = {
      {SpnEnum::System_StateValue, 12.0, "Fault"},
      {SpnEnum::System_StateValue, 15.9, "Production"},
      {SpnEnum::System_StateValue, 14.0, "Invalid Value"},
      {SpnEnum::System_StateValue, 16.0, "Invalid Value"},
      {SpnEnum::ControlModeValue, 13.0, "VelocityVoltage"},
      {SpnEnum::ControlModeValue, 13.7, "VelocityVoltage"},
      {SpnEnum::DifferentialControlModeValue, 37.0, "KinetraExpoTorqueCurrentFOC"},
      {SpnEnum::ControlModeValue, 38.0, "Invalid Value"},
      {SpnEnum::ControlModeValue, -1.0, "Invalid Value"},
      {SpnEnum::ControlModeValue, kInf, "Invalid Value"},
      {SpnEnum::PIDRefPIDErr_ClosedLoopModeValue, 1.0, "Velocity"},
      {SpnEnum::DiffPIDOutput_PIDOutputModeValue, 0.0, "DutyCycle"},
      {SpnEnum::RobotEnableValue, 1.0, "Enabled"},
      {SpnEnum::DeviceEnableValue, 0.0, "Disabled"},
      {SpnEnum::FrcLockValue, 1.0, "Frc_Locked"},
      {SpnEnum::SensorDirectionValue, 0.0, "CounterClockwise_Positive"},
      {SpnEnum::Led2OffColorValue, 7.0, "White"},
      {SpnEnum::MotorAlignmentValue, 1.0, "Opposed"},
      {SpnEnum::MotorAlignmentValue, 1e12, "Invalid Value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.e) << " " << c.value);
    EXPECT_EQ(SpnEnumValueToText(c.e, c.value), c.text);
    EXPECT_EQ(SpnEnumValueToTextRoutine(c.e)(c.value), c.text);
  }
  // One routine per enumeration; a number outside the list still gets a routine.
  EXPECT_NE(SpnEnumValueToTextRoutine(SpnEnum::Led1OnColorValue), SpnEnumValueToTextRoutine(SpnEnum::Led1OffColorValue));
  EXPECT_EQ(SpnEnumValueToTextRoutine(static_cast<SpnEnum>(kSpnEnumCount))(1.0), "Invalid Value");
  // The name lookup answers null here, where the text routine answers "Invalid Value", so its
  // callers must check the pointer.
  EXPECT_EQ(SpnEnumValueName(static_cast<SpnEnum>(kSpnEnumCount), 1), nullptr);
}

}  // namespace
