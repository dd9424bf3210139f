// The value-to-text functions that the descriptor lookup hands out with each signal.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "kyvo/vireon6/networking/signal_values.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_enum_names.h"
#include "kyvo/vireon6/networking/value_name_table.h"
#include "support/alloc_counter.h"

namespace signals = kyvo::vireon6::signals;
namespace net = kyvo::vireon6::networking;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueToInt32, TruncatesTowardZeroSaturatesAndMapsNaNToZero) {
  struct Case {
    double in;
    int32_t want;
  };
  // Converting an out-of-range double or a NaN to an integer is undefined in C++, so the limits
  // have to be handled before the cast. 2147483646.9 is still in range and truncates to
  // 2147483646, while 2147483648.0 is one too many and becomes INT32_MAX. 9.3e18 is there because
  // going through a 64-bit integer would not be enough either.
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
    EXPECT_EQ(net::SpnValueToInt32(c.in), c.want);
  }
}

// The descriptors' names of an enumeration are the enumeration's own, with null where the
// enumeration says "Invalid Value".
TEST(SpnEnumValueName, AgreesWithEveryValueEnumeration) {
  EXPECT_EQ(net::kSpnEnumCount, 67);
  // Counts the entries of the included list, to show that it is as long as kSpnEnumCount says.
  int members = 0;
// Comparing name with own.data() compares addresses, so both lookups must return the same stored
// text. The string_view comparison after it also finds the end of the text through its terminator,
// which the address alone would not prove.
#define KYVO_SPN_ENUM(Name)                                                         \
  ++members;                                                                        \
  for (int32_t n : {INT32_MIN, -2, -1, 0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 26, 37, 38, 40, 255, INT32_MAX}) { \
    SCOPED_TRACE(std::string(#Name) + " " + std::to_string(n));                     \
    const std::string_view own = signals::GetValueName(signals::Name{n});           \
    const char* name = net::SpnEnumValueName(net::SpnEnum::Name, n);                \
    if (own == "Invalid Value") {                                                   \
      EXPECT_EQ(name, nullptr);                                                     \
    } else {                                                                        \
      ASSERT_NE(name, nullptr);                                                     \
      EXPECT_EQ(name, own.data());                                                  \
      EXPECT_EQ(std::string_view(name), own);                                       \
    }                                                                               \
  }
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
  EXPECT_EQ(members, 67);
  // The count, used as an enumerator, lies outside the list; the lookup must answer null.
  EXPECT_EQ(net::SpnEnumValueName(static_cast<net::SpnEnum>(net::kSpnEnumCount), 0), nullptr);
}

// Decides which texts a signal's function must give. Real is what the sweep assumes for a signal
// that neither included list mentions.
enum class Kind { Enumeration, Boolean, Integer, Real };

// The kind of every signal as the device documentation lists it.
std::map<int32_t, Kind> DocumentedKinds() {
  std::map<int32_t, Kind> kinds;
// The same list that feeds the name table tests, reduced here to the signal number; the class is
// ignored.
#define KYVO_TEST_SIGNAL_ENUM(signal, cls) kinds[signal] = Kind::Enumeration;
#include "enumerated_signals.inc"
#undef KYVO_TEST_SIGNAL_ENUM
// Ranges include both ends. These assignments run after the enumeration list, so a signal found in
// both would end up with the kind given here.
#define KYVO_TEST_TEXT_KIND(first, last, kind) \
  for (int32_t s = first; s <= last; ++s) kinds[s] = Kind::kind;
#include "discrete_signals.inc"
#undef KYVO_TEST_TEXT_KIND
  return kinds;
}

// The function the descriptor lookup hands out for the signal, or null without a descriptor.
net::SpnValueToText ToTextOf(int32_t signal, std::string* units = nullptr) {
  net::SpnDescriptor descriptor;
  net::SignalValue info{};
  net::SpnValueToText toText = nullptr;
  // The cast keeps the low 16 bits, so callers must pass 0 to 65535; a larger number would look up
  // a different signal.
  const auto status = net::LookupSpnDescriptorWithText(static_cast<uint16_t>(signal),
                                                       net::kNetworkTypeBoth, &descriptor, &info, &toText);
  if (status != 0) return nullptr;
  // Written only after a successful lookup, so on failure the caller's string keeps its contents.
  if (units != nullptr) *units = info.units;
  return toText;
}

std::string Text(int32_t signal, double value) {
  const net::SpnValueToText toText = ToTextOf(signal);
  // The marker text makes a missing descriptor fail as a readable mismatch, where calling the null
  // pointer would crash.
  return toText != nullptr ? toText(value) : "<no descriptor>";
}

TEST(ValueToText, EverySignalPrintsAsItsDocumentedKind) {
  const auto documented = DocumentedKinds();
  std::map<Kind, int> count;
  for (int32_t signal = 0; signal <= 10150; ++signal) {
    std::string units;
    const net::SpnValueToText toText = ToTextOf(signal, &units);
    const auto it = documented.find(signal);
    // A signal without a descriptor is fine as long as neither list names it.
    if (toText == nullptr) {
      EXPECT_EQ(it, documented.end()) << signal << " is listed but has no descriptor";
      continue;
    }
    const Kind kind = it != documented.end() ? it->second : Kind::Real;
    ++count[kind];
    SCOPED_TRACE(signal);
    switch (kind) {
      case Kind::Enumeration:
        EXPECT_EQ(units, "");
        for (int32_t n = -1; n <= 40; ++n) {
          const std::string_view name = signals::GetSignalValueName(signal, n);
          // The name table gives an empty view for an unnamed number, while the text function must
          // spell out the fallback.
          const std::string want = name.empty() ? "Invalid Value" : std::string(name);
          EXPECT_EQ(toText(n), want) << n;
          // Moves the value away from zero without reaching the next integer: 3 becomes 3.75 and
          // -1 becomes -1.75, and truncation brings both back.
          EXPECT_EQ(toText(n + (n < 0 ? -0.75 : 0.75)), want) << n;
        }
        break;
      // Only zero counts as false, and the value is not truncated first, so 0.4 is True. NaN is
      // True as well because it does not compare equal to zero, while -0.0 does.
      case Kind::Boolean:
        EXPECT_EQ(units, "");
        EXPECT_EQ(toText(0.0), "False");
        EXPECT_EQ(toText(-0.0), "False");
        EXPECT_EQ(toText(0.4), "True");
        EXPECT_EQ(toText(kNaN), "True");
        EXPECT_EQ(toText(-1.0), "True");
        break;
      // The value goes through the same truncation and saturation as SpnValueToInt32, so 1e10
      // prints as the largest int32_t.
      case Kind::Integer:
        EXPECT_EQ(units, "");
        EXPECT_EQ(toText(0.4), "0");
        EXPECT_EQ(toText(-3.9), "-3");
        EXPECT_EQ(toText(1e10), "2147483647");
        break;
      // Fixed notation with six decimals. The value 0.4 separates the kinds: True for a boolean, 0
      // for an integer, 0.400000 here. Units are not checked, since a real signal may have some.
      case Kind::Real:
        EXPECT_EQ(toText(12.5), "12.500000");
        EXPECT_EQ(toText(0.4), "0.400000");
        break;
    }
  }
  // Unlisted signals fall into Real without complaint, so these totals are what notices a range
  // that was lost from a list or a change in the number of descriptors.
  EXPECT_EQ(count[Kind::Enumeration], 75);
  EXPECT_EQ(count[Kind::Boolean], 228);
  EXPECT_EQ(count[Kind::Integer], 63);
  EXPECT_EQ(count[Kind::Real], 2480);
}

TEST(ValueToText, SignalsWithoutDescriptorGetNoFunction) {
  for (int32_t signal : {10151, 20000, 65535}) {
    net::SpnDescriptor descriptor;
    net::SignalValue info{};
    // A valid function rather than null, so that a lookup which cleared the output on failure
    // would be noticed.
    const net::SpnValueToText sentinel = &net::SpnRealValueToText;
    net::SpnValueToText toText = sentinel;
    EXPECT_EQ(net::LookupSpnDescriptorWithText(static_cast<uint16_t>(signal), net::kNetworkTypeBoth,
                                               &descriptor, &info, &toText),
              -10012);
    EXPECT_EQ(toText, sentinel);  // left untouched
  }
}

TEST(ValueToText, KnownTexts) {
  struct Case {
    int32_t signal;
    double value;
    const char* want;
  };
  // For 1799, 3.7 truncates to 3 and NaN becomes 0, so both get a name, whereas the infinities
  // saturate to numbers that have none. The boolean signal 10001 treats NaN and 0.25 as True
  // because it does not go through an integer.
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
      {1773, 0.0, "Closed To Ground"},
      {2682, 9.0, "TwinkleOff"},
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
      {734, 7.0, "7"},
      {2674, 1000000.0, "1000000"},
      {1790, 12.5, "12.500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + std::to_string(c.value));
    EXPECT_EQ(Text(c.signal, c.value), c.want);
  }
}

TEST(ValueToText, AllocatesNothingBeyondTheReturnedText) {
  // The capacity of an empty string is what it can hold without the heap; it differs between
  // standard libraries, so it is measured here.
  const size_t inline_capacity = std::string().capacity();
  for (int32_t signal : {615, 1799, 1838, 2117, 10001, 734, 2674}) {
    const net::SpnValueToText toText = ToTextOf(signal);
    // Stops the test here, because the pointer is called below.
    ASSERT_NE(toText, nullptr);
    for (double v : {-1.0, 0.0, 3.0, 11.0, 22.0, 37.0, 1e10, kNaN}) {
      // Built before the counting scope opens, as the label itself may allocate.
      SCOPED_TRACE(std::to_string(signal) + " " + std::to_string(v));
      kyvo::test::AllocationScope scope;
      (void)net::SpnEnumValueName(net::SpnEnum::ControlModeValue, static_cast<int32_t>(signal % 40));
      const std::string text = toText(v);
      // Where the inline capacity is 15, "Invalid Value" with 13 characters must cost nothing and
      // "KinetraExpoTorqueCurrentFOC" with 27 exactly one allocation. A second one would mean a
      // temporary copy or a string that grew in steps.
      EXPECT_EQ(scope.Count(), text.size() > inline_capacity ? 1u : 0u) << text;
    }
  }
}

}  // namespace
