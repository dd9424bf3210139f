#include "kyvo/vireon6/networking/value_to_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "kyvo/vireon6/networking/signal_values.h"
#include "kyvo/vireon6/networking/value_name_table.h"
#include "support/alloc_counter.h"

namespace signals = kyvo::vireon6::signals;
using signals::ValueTextKind;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueToInt32, TruncatesTowardZeroSaturatesAndMapsNaNToZero) {
  struct Case {
    double in;
    int32_t want;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {0.999999, 0},
      {3.7, 3},
      {1.999, 1},
      {12.9, 12},
      {-3.9, -3},
      {DBL_MIN, 0},
      {-DBL_TRUE_MIN, 0},
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, INT32_MAX},
      {-kInf, INT32_MIN},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
      {DBL_MAX, INT32_MAX},
      {-DBL_MAX, INT32_MIN},
      {2147483646.9, 2147483646},
      {2147483647.0, INT32_MAX},
      {2147483647.5, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {4294967296.0, INT32_MAX},
      {-2147483647.9, -2147483647},
      {-2147483648.0, INT32_MIN},
      {-2147483648.5, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {9.3e18, INT32_MAX},  // beyond 64 bits too
      {-9.3e18, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(signals::ValueToInt32(c.in), c.want);
  }
}

static_assert(signals::ValueToInt32(-0.5) == 0);
static_assert(signals::ValueToInt32(2.9) == 2);
static_assert(signals::ValueToInt32(1e300) == INT32_MAX);
static_assert(signals::ValueToInt32(-1e300) == INT32_MIN);

TEST(ValueToText, EverySignalOfTheCatalogueHasOneKind) {
  int count[4] = {};
  for (int32_t signal = 0; signal <= 65535; ++signal) {
    const ValueTextKind kind = signals::GetValueTextKind(signal);
    ++count[static_cast<int>(kind)];
    // Real signals take the descriptors' shared function; every other kind has its own.
    EXPECT_EQ(signals::GetValueToText(signal) == nullptr, kind == ValueTextKind::Real) << signal;
  }
  EXPECT_EQ(count[static_cast<int>(ValueTextKind::Enumeration)], 75);
  EXPECT_EQ(count[static_cast<int>(ValueTextKind::Boolean)], 228);
  EXPECT_EQ(count[static_cast<int>(ValueTextKind::Integer)], 63);
  EXPECT_EQ(signals::GetValueTextKind(-1), ValueTextKind::Real);
}

TEST(ValueToText, KindsOfSignals) {
  struct Case {
    int32_t signal;
    ValueTextKind want;
  };
  const Case cases[] = {
      {20, ValueTextKind::Real},         {21, ValueTextKind::Boolean},
      {27, ValueTextKind::Boolean},      {28, ValueTextKind::Real},
      {34, ValueTextKind::Boolean},      {615, ValueTextKind::Enumeration},
      {734, ValueTextKind::Integer},     {740, ValueTextKind::Integer},
      {741, ValueTextKind::Real},        {828, ValueTextKind::Enumeration},
      {855, ValueTextKind::Real},        {892, ValueTextKind::Boolean},
      {1799, ValueTextKind::Enumeration}, {1826, ValueTextKind::Integer},
      {1904, ValueTextKind::Enumeration}, {2375, ValueTextKind::Real},
      {2608, ValueTextKind::Boolean},    {2674, ValueTextKind::Integer},
      {2675, ValueTextKind::Enumeration}, {2703, ValueTextKind::Enumeration},
      {1790, ValueTextKind::Real},       {10001, ValueTextKind::Boolean},
      {10015, ValueTextKind::Boolean},   {10016, ValueTextKind::Real},
      {10018, ValueTextKind::Real},      {10019, ValueTextKind::Boolean},
      {10096, ValueTextKind::Boolean},   {10097, ValueTextKind::Real},
      {10099, ValueTextKind::Real},      {10100, ValueTextKind::Boolean},
      {10123, ValueTextKind::Boolean},   {10150, ValueTextKind::Boolean},
      {10151, ValueTextKind::Real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(signals::GetValueTextKind(c.signal), c.want);
  }
}

std::string Text(int32_t signal, double value) {
  const signals::ValueToTextFunction toText = signals::GetValueToText(signal);
  return toText != nullptr ? toText(value) : "<real>";
}

TEST(ValueToText, KnownTexts) {
  struct Case {
    int32_t signal;
    double value;
    const char* want;
  };
  const Case cases[] = {
      {1799, 3.0, "DutyCycleOut"},
      {1799, 3.7, "DutyCycleOut"},
      {1799, -0.5, "DisabledOutput"},
      {1799, kNaN, "DisabledOutput"},
      {1799, -1.0, "Invalid Value"},
      {1799, 38.0, "Invalid Value"},
      {1799, kInf, "Invalid Value"},
      {1799, -kInf, "Invalid Value"},
      {1904, 1.0, "Brake"},
      {1904, 1.999, "Brake"},
      {1904, 2.0, "Invalid Value"},
      {2114, 1.0, "UseClosedLoopSign"},
      {2115, 1.0, "UseClosedLoopSign"},
      {2116, 1.0, "UseClosedLoopSign"},
      {2656, 0.0, "Enabled"},
      {831, 0.0, "Disabled"},
      {2117, 11.0, "Custom Brushless"},
      {2366, 8.0, "Custom Brushless"},
      {1920, 7.0, "Invalid Value"},
      {10001, 0.0, "False"},
      {10001, -0.0, "False"},
      {10001, 1.0, "True"},
      {10001, 0.25, "True"},
      {10001, -1.0, "True"},
      {10001, kNaN, "True"},
      {10001, kInf, "True"},
      {10001, 0.4, "True"},
      {10123, 0.0, "False"},
      {892, 1.0, "True"},
      {734, 12.9, "12"},
      {734, -3.9, "-3"},
      {734, kNaN, "0"},
      {734, 1e10, "2147483647"},
      {734, -1e10, "-2147483648"},
      {734, -2147483648.0, "-2147483648"},
      {734, 0.4, "0"},
      {734, -0.4, "0"},
      {734, 0.0, "0"},
      {734, 7.0, "7"},
      {2674, 1000000.0, "1000000"},
      {1790, 12.5, "<real>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + std::to_string(c.value));
    EXPECT_EQ(Text(c.signal, c.value), c.want);
  }
}

// The text of an enumerated signal is its enumeration's name for the converted number,
// the same name as in the value-name table where there is one.
TEST(ValueToText, EnumeratedSignalsAgreeWithTheValueNameTable) {
  int enumerated = 0;
  for (int32_t signal = 0; signal <= 65535; ++signal) {
    if (signals::GetValueTextKind(signal) != ValueTextKind::Enumeration) continue;
    ++enumerated;
    SCOPED_TRACE(signal);
    EXPECT_TRUE(signals::HasSignalValueNames(signal));
    for (int32_t n = -1; n <= 40; ++n) {
      const std::string_view name = signals::GetSignalValueName(signal, n);
      const std::string want = name.empty() ? "Invalid Value" : std::string(name);
      EXPECT_EQ(Text(signal, n), want) << n;
      EXPECT_EQ(Text(signal, n + (n < 0 ? -0.75 : 0.75)), want) << n;
    }
  }
  EXPECT_EQ(enumerated, 75);
}

TEST(ValueToText, GivesTheSameTextEveryTime) {
  for (int32_t signal : {615, 1799, 10001, 734}) {
    for (double v : {0.0, 1.5, -7.25, kNaN}) EXPECT_EQ(Text(signal, v), Text(signal, v));
  }
}

TEST(ValueToText, AllocatesNothingBeyondTheReturnedText) {
  const size_t inline_capacity = std::string().capacity();
  for (int32_t signal : {615, 1799, 1838, 2117, 10001, 734, 2674}) {
    for (double v : {-1.0, 0.0, 3.0, 11.0, 22.0, 37.0, 1e10, kNaN}) {
      SCOPED_TRACE(std::to_string(signal) + " " + std::to_string(v));
      kyvo::test::AllocationScope scope;
      const signals::ValueToTextFunction toText = signals::GetValueToText(signal);
      (void)signals::GetValueTextKind(signal);
      const std::string text = toText(v);
      EXPECT_EQ(scope.Count(), text.size() > inline_capacity ? 1u : 0u) << text;
    }
  }
}

}  // namespace
