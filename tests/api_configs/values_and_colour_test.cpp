// The serialised form of the value enumerations that configuration groups and requests hold,
// and the LED colour's text form.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "kyvo/vireon6/networking/signal_values.h"
#include "signals/rgbw_color.h"

namespace kyvo::test {
namespace {

namespace signals = vireon6::signals;
using signals::RGBWColor;

// The value classes held by configuration groups and control requests.
using HeldValues = std::tuple<
    signals::MotorAlignmentValue, signals::AnimationDirectionValue, signals::LarsonBounceValue,
    signals::NeutralModeValue, signals::InvertedValue, signals::FeedbackSensorSourceValue,
    signals::DifferentialSensorSourceValue, signals::ForwardLimitTypeValue, signals::ForwardLimitSourceValue,
    signals::ReverseLimitTypeValue, signals::ReverseLimitSourceValue, signals::GainSchedKpBehaviorValue,
    signals::GravityTypeValue, signals::StaticFeedforwardSignValue, signals::GainSchedBehaviorValue,
    signals::ExternalFeedbackSensorSourceValue, signals::SensorPhaseValue, signals::AdvancedHallSupportValue,
    signals::MotorArrangementValue, signals::BrushedMotorWiringValue, signals::TempSensorRequiredValue,
    signals::SensorDirectionValue, signals::UpdateModeValue, signals::S1FloatStateValue,
    signals::S2FloatStateValue, signals::S1CloseStateValue, signals::S2CloseStateValue, signals::StripTypeValue,
    signals::LossOfSignalBehaviorValue, signals::Enable5VRailValue, signals::VBatOutputModeValue,
    signals::StatusLedWhenActiveValue>;
// Ties the list to a number, so an entry dropped by accident stops the build and does not just go
// untested. Adding a class means changing both.
static_assert(std::tuple_size_v<HeldValues> == 32);

template <typename Value>
void CheckSerialized() {
  static_assert(std::is_base_of_v<vireon6::ISerializable, Value>);
  struct Case {
    int32_t number;
    const char* text;
  };
  // 12345 is no enumerator of any of them: written all the same.
  const Case cases[] = {{0, "u_0"},           {1, "u_1"},
                        {12, "u_12"},         {-1, "u_-1"},
                        {12345, "u_12345"},   {INT_MAX, "u_2147483647"},
                        {INT_MIN, "u_-2147483648"}};
  // The extremes matter for the sign: the magnitude of INT_MIN does not fit in an int32_t, so a
  // writer that negated the number first would overflow.
  for (const Case& c : cases) {
    const Value value{c.number};
    // Calling through the interface checks that the class really overrides Serialize; a member
    // that merely hid it would pass when called on the value itself.
    const vireon6::ISerializable& serializable = value;
    EXPECT_EQ(serializable.Serialize(), c.text) << typeid(Value).name();
  }
}

TEST(ValueSerialisation, EveryHeldValueClassWritesUAndItsNumber) {
  // The tuple's elements serve only to name their types through decltype, and the fold runs the
  // check for each in list order. A class listed in HeldValues must therefore be default
  // constructible and copyable.
  std::apply([](auto... values) { (CheckSerialized<decltype(values)>(), ...); }, HeldValues{});
}

// A new stream for each colour, so no format flag set elsewhere affects the result.
std::string Streamed(const RGBWColor& color) {
  std::ostringstream out;
  out << color;
  return out.str();
}

TEST(LedColour, PrintsItsFourChannelsAsNumbers) {
  struct Case {
    RGBWColor color;
    const char* text;
  };
  const Case cases[] = {
      {{255, 128, 0, 10}, "RGBW(255, 128, 0, 10)"},
      {{0, 0, 0, 0}, "RGBW(0, 0, 0, 0)"},
      {{255, 255, 255, 255}, "RGBW(255, 255, 255, 255)"},
      {{65, 66, 10, 32}, "RGBW(65, 66, 10, 32)"},  // numbers, not 'A', 'B', a newline or a blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Streamed(c.color), c.text);
    EXPECT_EQ(c.color.ToString(), c.text);
  }
}

TEST(LedColour, StreamingFollowsTheStreamsNumberFormatButToStringDoesNot) {
  const RGBWColor color{255, 128, 0, 10};
  std::ostringstream hex;
  // The stream's base applies to each channel: 255 gives ff, 128 gives 80 and 10 gives a, without
  // a prefix or padding. ToString, next, has no access to this stream and stays decimal.
  hex << std::hex << color;
  EXPECT_EQ(hex.str(), "RGBW(ff, 80, 0, a)");
  EXPECT_EQ(color.ToString(), "RGBW(255, 128, 0, 10)");

  std::ostringstream chained;
  std::ostream& returned = chained << color << '|' << RGBWColor{1, 2, 3, 4};
  // The same address means the operator hands back the stream it was given, which is what lets the
  // separator and second colour follow.
  EXPECT_EQ(&returned, &chained);
  EXPECT_EQ(chained.str(), "RGBW(255, 128, 0, 10)|RGBW(1, 2, 3, 4)");
}

// Four bytes in the order red, green, blue, white, copied by value.
static_assert(sizeof(RGBWColor) == 4);
static_assert(std::is_trivially_copyable_v<RGBWColor>);
// A virtual function would add a vtable pointer and break the four-byte size, so unlike the value
// classes above the colour cannot implement ISerializable.
static_assert(!std::is_polymorphic_v<RGBWColor>);
// The size alone would not notice two channels changing places, so each offset is fixed as well.
static_assert(offsetof(RGBWColor, Red) == 0 && offsetof(RGBWColor, Green) == 1 && offsetof(RGBWColor, Blue) == 2 &&
              offsetof(RGBWColor, White) == 3);

}  // namespace
}  // namespace kyvo::test
