// Payload bytes of the differential and LED controller requests, and the LED reductions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "capi/control_encoders.h"
#include "capi/control_led_layouts.h"
#include "payload_cases.h"
#include "support/float_constants.h"

namespace {

using namespace kyvo::vireon6::capi;
using kyvo::test::PayloadCase;
using kyvo::vireon::StatusCode;

using kyvo::test::kNaN;

// Field order is the export's after the device hash, without the update frequency:
//   open:    EnableFOC, DifferentialSlot, OverrideBrake, LimF, LimR, IgnHW, AverageOutput, DifferentialPosition,
//            IgnSW, UseTimesync
//   closed:  EnableFOC, AverageSlot, DifferentialSlot, OverrideBrake, LimF, LimR, <average>, DifferentialPosition,
//            IgnHW, IgnSW, UseTimesync
const PayloadCase kDifferentialCases[] = {
    {"DifferentialDutyCycle 0.5, 1.0, slot 1", [](auto d, auto c, auto l) { return EncodeDifferentialDutyCycle(d, c, l, false, 1, false, false, false, false, 0.5, 1.0, false, false); },
     "00 10 00 08 00 00 04 00"},
    {"DifferentialVoltage -12 V, -0.25", [](auto d, auto c, auto l) { return EncodeDifferentialVoltage(d, c, l, false, 0, false, false, false, false, -12.0, -0.25, false, false); },
     "00 00 48 f4 7f 00 ff ff"},
    {"DifferentialDutyCycle 2.0 clamps to 16384", [](auto d, auto c, auto l) { return EncodeDifferentialDutyCycle(d, c, l, false, 0, false, false, false, false, 2.0, 0.0, false, false); },
     "00 00 00 10 00 00 00 00"},
    {"DifferentialVoltage -40 V clamps to -32000", [](auto d, auto c, auto l) { return EncodeDifferentialVoltage(d, c, l, false, 0, false, false, false, false, -40.0, 0.0, false, false); },
     "00 00 c0 e0 7f 00 00 00"},
    {"DifferentialDutyCycle every flag, slot 9 is 2", [](auto d, auto c, auto l) { return EncodeDifferentialDutyCycle(d, c, l, true, 9, true, true, true, true, kNaN, kNaN, true, true); },
     "f8 23 00 00 00 00 00 00"},
    {"DifferentialPositionDutyCycle", [](auto d, auto c, auto l) { return EncodeDifferentialPositionDutyCycle(d, c, l, true, 0, 1, false, false, false, 10.0, 0.5, false, false, false); },
     "00 12 00 14 00 00 02 00"},
    {"DifferentialKinetraExpoVoltage as its position twin", [](auto d, auto c, auto l) { return EncodeDifferentialKinetraExpoVoltage(d, c, l, true, 0, 1, false, false, false, 10.0, 0.5, false, false, false); },
     "00 12 00 14 00 00 02 00"},
    {"DifferentialVelocityDutyCycle 5000 clamps", [](auto d, auto c, auto l) { return EncodeDifferentialVelocityDutyCycle(d, c, l, false, 0, 0, false, false, false, 5000.0, 0.0, false, false, false); },
     "00 00 00 fe 1f 00 00 00"},
    {"DifferentialKinetraVelocityVoltage 0.0001 is 0 (no nonzero rule)", [](auto d, auto c, auto l) { return EncodeDifferentialKinetraVelocityVoltage(d, c, l, false, 0, 0, false, false, false, 0.0001, 0.0, false, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"DifferentialVelocityDutyCycle 0.0001 is 0 too", [](auto d, auto c, auto l) { return EncodeDifferentialVelocityDutyCycle(d, c, l, false, 0, 0, false, false, false, 0.0001, 0.0, false, false, false); },
     "00 00 00 00 00 00 00 00"},
    {"average slot 2, differential slot -1", [](auto d, auto c, auto l) { return EncodeDifferentialKinetraDutyCycle(d, c, l, false, 2, -1, false, false, false, 0.0, 0.0, false, false, false); },
     "00 08 00 00 00 00 00 00"},
    {"capacity 7 refused", [](auto d, auto c, auto l) { return EncodeDifferentialPositionVoltage(d, c, l, true, 1, 1, true, true, true, 1.0, 1.0, true, true, true); },
     "", StatusCode::CouldNotSerialize, 7},
    // Followers of the leader's differential output: bit 43 marks them.
    {"DifferentialFollower 5 opposed", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, 5, 1); }, "00 50 01 00 00 08 00 00"},
    {"DifferentialFollower 5 aligned", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, 5, 0); }, "00 40 01 00 00 08 00 00"},
    {"DifferentialFollower alignment 2 is aligned", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, 5, 2); }, "00 40 01 00 00 08 00 00"},
    {"DifferentialFollower 62", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, 62, 0); }, "00 80 0f 00 00 08 00 00"},
    {"DifferentialFollower 63 refused", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, 63, 0); }, "", StatusCode::InvalidIDToFollow},
    {"DifferentialFollower -1 refused", [](auto d, auto c, auto l) { return EncodeDifferentialFollower(d, c, l, -1, 0); }, "", StatusCode::InvalidIDToFollow},
    {"DifferentialStrictFollower 62", [](auto d, auto c, auto l) { return EncodeDifferentialStrictFollower(d, c, l, 62); }, "00 a0 0f 00 00 08 00 00"},
    {"DifferentialStrictFollower 0", [](auto d, auto c, auto l) { return EncodeDifferentialStrictFollower(d, c, l, 0); }, "00 20 00 00 00 08 00 00"},
    // A strict follower never follows a device that was not asked for: 70 and -3 are refused
    // like a plain follower's leader, not clamped to 62 or 0.
    {"DifferentialStrictFollower 70 refused", [](auto d, auto c, auto l) { return EncodeDifferentialStrictFollower(d, c, l, 70); }, "", StatusCode::InvalidIDToFollow},
    {"DifferentialStrictFollower -3 refused", [](auto d, auto c, auto l) { return EncodeDifferentialStrictFollower(d, c, l, -3); }, "", StatusCode::InvalidIDToFollow},
};

// Multi-byte fields are little-endian. In the open layout the average output starts at bit 14: -12
// V is -12000, which in 25 bits gives 48 f4 7f in bytes 2 to 4. In the first row 0.5 is 8192 and
// sets bit 27, slot 1 sets bit 12, and the differential position 1.0 sets bit 50. Slots are
// clamped to 0..2, so 9 becomes 2 and -1 becomes 0. A follower keeps its leader from bit 14 up,
// with bit 12 for opposed and bit 13 for strict: 5 opposed is 00 50 01.
TEST(DifferentialPayload, MatchesTheReferenceBytes) { kyvo::test::CheckPayloadCases(kDifferentialCases); }

// Field orders: LEDStartIndex, LEDEndIndex, [Slot,] colour or enumerations as the export takes
// them; the colour is red, green, blue, white.
const PayloadCase kLedCases[] = {
    {"ModulateVBatOut 0.5", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, 0.5); }, "00 02"},
    {"ModulateVBatOut 1.5 is 256", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, 1.5); }, "00 04"},
    {"ModulateVBatOut -0.2 is 0", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, -0.2); }, "00 00"},
    {"ModulateVBatOut NaN is 0", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, kNaN); }, "00 00"},
    {"ModulateVBatOut fits 2 bytes", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, 1.0); }, "00 04", StatusCode::OK, 2},
    {"ModulateVBatOut capacity 1 refused", [](auto d, auto c, auto l) { return EncodeModulateVBatOut(d, c, l, 1.0); }, "", StatusCode::CouldNotSerialize, 1},
    {"SolidColor red 0..7", [](auto d, auto c, auto l) { return EncodeSolidColor(d, c, l, 0, 7, 255, 0, 0, 0); }, "00 c0 01 00 ff 00 00 00"},
    {"SolidColor end 600 is 511", [](auto d, auto c, auto l) { return EncodeSolidColor(d, c, l, 0, 600, 255, 0, 0, 0); }, "00 c0 7f 00 ff 00 00 00"},
    {"SolidColor clamps start and bytes", [](auto d, auto c, auto l) { return EncodeSolidColor(d, c, l, -4, 12, -5, 255, 128, 300); }, "00 00 03 00 00 ff 80 ff"},
    {"SolidColor capacity 7 refused", [](auto d, auto c, auto l) { return EncodeSolidColor(d, c, l, 0, 7, 1, 2, 3, 4); }, "", StatusCode::CouldNotSerialize, 7},
    {"EmptyAnimation", [](auto d, auto c, auto l) { return EncodeEmptyAnimation(d, c, l, 3); }, "00 00 00 00"},
    {"EmptyAnimation fits 4 bytes", [](auto d, auto c, auto l) { return EncodeEmptyAnimation(d, c, l, 3); }, "00 00 00 00", StatusCode::OK, 4},
    {"EmptyAnimation capacity 3 refused", [](auto d, auto c, auto l) { return EncodeEmptyAnimation(d, c, l, 3); }, "", StatusCode::CouldNotSerialize, 3},
    // ColorFlow: start, end, slot, red, green, blue; FrameRate; white, Direction.
    {"ColorFlowAnimation 30 Hz, reduced colour, backward", [](auto d, auto c, auto l) { return EncodeColorFlowAnimation(d, c, l, 2, 40, 5, 255, 128, 1, 30.0, 300, 1); },
     "41 00 8a 10 7f 60 e0 07"},
    {"ColorFlowAnimation 0.5 Hz is 500 ms", [](auto d, auto c, auto l) { return EncodeColorFlowAnimation(d, c, l, 0, 0, 0, 0, 0, 0, 0.5, 0, 0); }, "01 00 00 fa 00 00 00 00"},
    {"ColorFlowAnimation 5000 Hz is 1 ms", [](auto d, auto c, auto l) { return EncodeColorFlowAnimation(d, c, l, 0, 0, 0, 0, 0, 0, 5000.0, 0, 0); }, "01 00 80 00 00 00 00 00"},
    {"ColorFlowAnimation 400 Hz is 3 ms", [](auto d, auto c, auto l) { return EncodeColorFlowAnimation(d, c, l, 0, 0, 0, 0, 0, 0, 400.0, 0, 0); }, "01 00 80 01 00 00 00 00"},
    {"ColorFlowAnimation direction keeps its low bits", [](auto d, auto c, auto l) { return EncodeColorFlowAnimation(d, c, l, 0, 0, 0, 0, 0, 0, 60.0, 0, 6); }, "01 00 80 08 00 00 00 08"},
    // Fire: start, end, slot, Direction; Brightness, Sparking, Cooling, FrameRate.
    {"FireAnimation", [](auto d, auto c, auto l) { return EncodeFireAnimation(d, c, l, 0, 63, 1, 1, 1.0, 0.6, 0.3, 60.0); }, "02 c0 8f 08 ff 01 99 4d"},
    // Larson: start, end, slot, red, green, blue; FrameRate; white, Size, BounceMode.
    {"LarsonAnimation size 0 is 1, bounce 5 is 2", [](auto d, auto c, auto l) { return EncodeLarsonAnimation(d, c, l, 0, 7, 0, 0, 255, 0, 25.0, 0, 0, 5); }, "03 c0 01 14 80 3f 00 18"},
    {"LarsonAnimation size 20 is 15, bounce -1 is 0", [](auto d, auto c, auto l) { return EncodeLarsonAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 25.0, 0, 20, -1); }, "03 c0 01 14 00 00 00 f0"},
    // Rainbow: start, end, slot, Direction; Brightness, FrameRate. RgbFade: start, end, slot; Brightness, FrameRate.
    {"RainbowAnimation half brightness", [](auto d, auto c, auto l) { return EncodeRainbowAnimation(d, c, l, 0, 7, 0, 1, 0.5, 100.0); }, "04 c0 01 05 80 01 00 00"},
    {"RgbFadeAnimation NaN rate and brightness", [](auto d, auto c, auto l) { return EncodeRgbFadeAnimation(d, c, l, 0, 7, 0, kNaN, kNaN); }, "05 c0 01 00 00 00 00 00"},
    // SingleFade, Strobe: start, end, slot, red, green, blue; FrameRate; white.
    {"SingleFadeAnimation", [](auto d, auto c, auto l) { return EncodeSingleFadeAnimation(d, c, l, 0, 7, 0, 64, 2, 3, 100.0, 8); }, "06 c0 01 05 20 81 40 00"},
    {"StrobeAnimation 100 Hz is 5 ms", [](auto d, auto c, auto l) { return EncodeStrobeAnimation(d, c, l, 0, 7, 0, 255, 255, 255, 100.0, 255); }, "07 c0 81 02 ff ff ff 03"},
    {"StrobeAnimation 0.5 Hz is 500 ms", [](auto d, auto c, auto l) { return EncodeStrobeAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 0.5, 0); }, "07 c0 01 fa 00 00 00 00"},
    {"StrobeAnimation 600 Hz is 1 ms", [](auto d, auto c, auto l) { return EncodeStrobeAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 600.0, 0); }, "07 c0 81 00 00 00 00 00"},
    // Twinkle, TwinkleOff: start, end, slot, red, green, blue; MaxLEDsOnProportion, FrameRate; white.
    {"TwinkleAnimation half on", [](auto d, auto c, auto l) { return EncodeTwinkleAnimation(d, c, l, 0, 7, 0, 255, 0, 0, 0.5, 100.0, 0); }, "08 c0 01 05 7f 00 00 40"},
    {"TwinkleAnimation all on", [](auto d, auto c, auto l) { return EncodeTwinkleAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 1.0, 100.0, 0); }, "08 c0 01 05 00 00 00 00"},
    {"TwinkleOffAnimation none on is 7", [](auto d, auto c, auto l) { return EncodeTwinkleOffAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 0.0, 25.0, 0); }, "09 c0 01 14 00 00 00 70"},
    {"animation capacity 7 refused", [](auto d, auto c, auto l) { return EncodeTwinkleOffAnimation(d, c, l, 0, 7, 0, 0, 0, 0, 0.0, 25.0, 0); }, "", StatusCode::CouldNotSerialize, 7},
};

// For the ColorFlow row at 30 Hz, byte 0 is type 1 plus start 2 shifted to bit 5, giving 41. End
// 40 starts at bit 14 and the period of 33 ms at bit 23, giving 00 8a 10. Red 255, green 128 and
// blue 1 reduce to 127, 64 and 1 in seven bits each from bit 32, giving 7f 60 with the end of blue
// still empty. White 300 becomes 31 at bit 53 and direction 1 goes to bit 58, giving e0 07. The
// slot does not appear in these bytes.
TEST(LedPayload, MatchesTheReferenceBytes) { kyvo::test::CheckPayloadCases(kLedCases); }

// Animation frames have less room for colour than SolidColor, which keeps a whole byte per
// component: red, green and blue shrink to seven bits and white to five. The checks call the
// reductions directly, so a wrong value shows up here without the packing around it.
TEST(LedPayload, ColourComponentReductions) {
  struct Case {
    int32_t v;
    // The expected results for seven and for five bits, with 127 and 31 as their largest values.
    uint32_t c7, c5;
  };
  // The rows around the ends carry the rules. Input below 0 gives 0 and input above 255 gives the
  // full 127 or 31. The smallest nonzero input, 1, still gives 1 in both widths, so a faint colour
  // does not go dark, which a plain shift would cause. Only full input reaches the top: 254 gives
  // 126 and 30. INT32_MAX and INT32_MIN check that the clamp comes before arithmetic that could
  // overflow.
  const Case cases[] = {{-5, 0, 0},    {0, 0, 0},      {1, 1, 1},      {2, 2, 1},       {3, 2, 1},
                        {8, 5, 2},     {64, 32, 8},    {128, 64, 16},  {254, 126, 30},  {255, 127, 31},
                        {300, 127, 31}, {INT32_MAX, 127, 31}, {INT32_MIN, 0, 0}};
  // The input value goes into the trace because one row checks both widths, and the failure
  // message should name the row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(layouts::led::Component7(c.v), c.c7);
    EXPECT_EQ(layouts::led::Component5(c.v), c.c5);
  }
}

// Three reductions from doubles that the animation encoders need, each checked with NaN and with
// input beyond both ends of its range. NaN needs its own rule in each of them, because its
// comparisons are false and a conversion of NaN to an integer is undefined.
TEST(LedPayload, FramePeriodsFractionsAndTwinkleCodes) {
  using namespace layouts::led;
  struct Period {
    double hz;
    // Selects the strobe rule, under which the period is half as long for the same rate.
    bool strobe;
    uint32_t ms;
  };
  // The period is 1000 / hz in milliseconds, rounded to the nearest: 60 Hz is 16.67 and gives 17,
  // and 400 Hz is 2.5 and gives 3. A strobe uses 500 / hz, so 100 Hz gives 5 and 3 Hz gives 167.
  // Results stay within 1 to 500. Slow and negative rates both give 500, so -3 counts as a very
  // low rate and not as a tiny period, and infinity gives 1. NaN alone gives 0, outside that
  // range.
  const Period periods[] = {{30, false, 33},  {60, false, 17},   {400, false, 3},   {1000, false, 1},
                            {1001, false, 1}, {2, false, 500},   {1.99, false, 500}, {0.5, false, 500},
                            {-3, false, 500}, {kNaN, false, 0},  {100, true, 5},    {0.5, true, 500},
                            {600, true, 1},   {500, true, 1},    {1, true, 500},    {3, true, 167},
                            {kNaN, true, 0},  {1.0 / 0.0, false, 1}};
  for (const Period& p : periods) {
    SCOPED_TRACE(std::to_string(p.hz) + (p.strobe ? " strobe" : ""));
    // The same rate can occur with and without the strobe rule, as 0.5 Hz does. There both give
    // 500, since the longest period is the same for the two.
    EXPECT_EQ(FramePeriod(p.hz, p.strobe), p.ms);
  }
  // A fraction is limited to 0..1, scaled by 255 and rounded to the nearest. 0.5 is 127.5 and
  // gives 128, 0.3 is 76.5 and gives 77, and 0.6 is exactly 153. These last two are the Cooling
  // and Sparking bytes 4d and 99 of the FireAnimation row. NaN counts as 0, so an undefined
  // brightness means dark.
  const std::pair<double, uint32_t> fractions[] = {{0.5, 128}, {1.0, 255}, {1.5, 255}, {0.0, 0},
                                                   {-1.0, 0},  {kNaN, 0},  {0.3, 77},  {0.6, 153}};
  // The input is streamed into the message because this loop has no trace to name the failing
  // pair.
  for (const auto& [v, byte] : fractions) EXPECT_EQ(FractionByte(v), byte) << v;
  // The code runs against the proportion: 0 means all LEDs may be on, and 7 is the lowest share.
  // Proportions above 1 give 0 and negative ones give 7. 0.1 and 0.0 share code 7, so the scale
  // has no separate step for none on. NaN is treated like 0.0. In the payload the code sits in the
  // top of byte 7 from bit 60: 0.5 is code 4, the 40 that ends the TwinkleAnimation row, and 0.0
  // is code 7, the 70 of TwinkleOffAnimation.
  const std::pair<double, uint32_t> codes[] = {{1.0, 0}, {0.9, 1}, {0.5, 4}, {0.2, 6}, {0.1, 7},
                                               {0.0, 7}, {kNaN, 7}, {1.5, 0}, {-0.5, 7}};
  for (const auto& [p, code] : codes) EXPECT_EQ(TwinkleCode(p), code) << p;
}

}  // namespace
