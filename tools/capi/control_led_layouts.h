#pragma once
// Payload layouts of the LED controller's requests: the battery-modulated output, a solid
// colour over a range of LEDs, and the animations that run in one of eight slots (the slot
// travels in the arbitration id only). Colours, rates and fractions are reduced to the
// device's field widths here; nothing is refused.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capi/control_layouts.h"

namespace kyvo::vireon6::capi::layouts {

namespace led {

// Animation type numbers of the first payload word.
enum class AnimationType : uint8_t {
  SolidColor = 0,
  ColorFlow = 1,
  Fire = 2,
  Larson = 3,
  Rainbow = 4,
  RgbFade = 5,
  SingleFade = 6,
  Strobe = 7,
  Twinkle = 8,
  TwinkleOff = 9,
};

inline constexpr int32_t kMaxLedIndex = 511;

// Where the fields sit in the payload word (bit n is bit n % 8 of byte n / 8).
struct Bits {
  unsigned first;
  unsigned width;
};
inline constexpr Bits kType{0, 5};
inline constexpr Bits kStartIndex{5, 9};
inline constexpr Bits kEndIndex{14, 9};
inline constexpr Bits kPeriod{23, 9};
// A colour reduced to 7 + 7 + 7 + 5 bits, or a solid colour's four whole bytes.
inline constexpr Bits kRed7{32, 7};
inline constexpr Bits kGreen7{39, 7};
inline constexpr Bits kBlue7{46, 7};
inline constexpr Bits kWhite5{53, 5};
inline constexpr Bits kRed8{32, 8};
inline constexpr Bits kGreen8{40, 8};
inline constexpr Bits kBlue8{48, 8};
inline constexpr Bits kWhite8{56, 8};
// Brightness (fire, rainbow, RGB fade) and the direction of fire and rainbow behind it.
inline constexpr Bits kBrightness{32, 8};
inline constexpr Bits kBrightnessDirection{40, 2};
inline constexpr Bits kSparking{48, 8};
inline constexpr Bits kCooling{56, 8};
// Behind a reduced colour: the colour flow's direction, the Larson bounce mode and size, the
// twinkle code.
inline constexpr Bits kColorDirection{58, 2};
inline constexpr Bits kBounceMode{58, 2};
inline constexpr Bits kSize{60, 4};
inline constexpr Bits kTwinkleCode{60, 4};
// The battery-modulated output, 256 per unit.
inline constexpr Bits kVBatOutput{2, 9};
inline constexpr double kVBatPerUnit = 256.0;

constexpr uint64_t Put(uint64_t word, Bits b, int64_t raw) { return payload::Put(word, b.first, b.width, raw); }
constexpr uint32_t Get(uint64_t word, Bits b) {
  return static_cast<uint32_t>((word >> b.first) & ((uint64_t{1} << b.width) - 1));
}

// A colour component (0..255 expected) reduced to 7 or 5 bits, rounding so that 1 stays lit
// and 255 (or more) is full scale.
constexpr uint32_t Component7(int32_t v) {
  if (v <= 0) return 0;
  const int32_t r = std::min(v, 255);
  return static_cast<uint32_t>(((r + 1 + (255 - r) / 64) / 2) - 1);
}
constexpr uint32_t Component5(int32_t v) {
  if (v <= 0) return 0;
  const int32_t r = std::min(v, 255);
  return static_cast<uint32_t>(((r + 1 + (255 - r) / 16) / 8) - 1);
}
// A colour component as a whole byte.
constexpr uint32_t Component8(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }

constexpr uint32_t LedIndex(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, kMaxLedIndex)); }

// Frame period in milliseconds (9 bits) of an animation running at `hz` frames per second.
// The strobe counts half periods, so its period is 500 / hz. NaN gives 0.
inline uint32_t FramePeriod(double hz, bool strobe) {
  if (std::isnan(hz)) return 0;
  const double perHz = strobe ? 500.0 : 1000.0;  // ms at 1 Hz, also the fastest rate
  const double slowest = strobe ? 1.0 : 2.0;      // where the period reaches 500 ms
  if (hz > perHz) return 1;
  if (hz < slowest) return 500;
  return static_cast<uint32_t>(std::round(perHz / hz));
}

// A fraction 0..1 (brightness, sparking, cooling) as a byte; NaN gives 0.
inline uint32_t FractionByte(double v) {
  if (v > 1.0) return 255;
  if (v < 0.0 || std::isnan(v)) return 0;
  return static_cast<uint32_t>(std::round(v * 255.0));
}

// The twinkle's largest proportion of LEDs on, as the device's 4-bit code: 0 is all of them,
// 7 the fewest. NaN gives 7.
inline uint32_t TwinkleCode(double proportion) {
  if (proportion > 1.0) return 0;
  if (proportion < 0.0 || std::isnan(proportion)) return 7;
  const auto n = static_cast<uint32_t>(std::round(proportion * 8.0));
  return n == 0 ? 7 : 8 - n;
}

// Bits 0-31 of every LED payload but the battery output: type, LED range, frame period.
template <class F>
uint64_t FirstWord(AnimationType type, const F& f, uint32_t period) {
  uint64_t w = Put(0, kType, static_cast<int64_t>(type));
  w = Put(w, kStartIndex, LedIndex(f.LEDStartIndex));
  w = Put(w, kEndIndex, LedIndex(f.LEDEndIndex));
  return Put(w, kPeriod, period);
}

// Bits 32-57: a colour reduced to 7-bit red, green, blue and 5-bit white.
template <class F>
uint64_t ReducedColor(uint64_t w, const F& f) {
  w = Put(w, kRed7, Component7(f.ColorRed));
  w = Put(w, kGreen7, Component7(f.ColorGreen));
  w = Put(w, kBlue7, Component7(f.ColorBlue));
  return Put(w, kWhite5, Component5(f.ColorWhite));
}

// The two low bits of an animation direction, as given.
constexpr int64_t DirectionBits(int32_t direction) { return direction & 0x3; }

}  // namespace led

// ModulateVBatOut: the output as a fraction of the battery voltage, 256 per unit, in bits 2-10.
template <OutputKind>
struct ModulateVBatOut {
  static constexpr uint8_t kLength = 2;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    const uint64_t w = led::Put(0, led::kVBatOutput, Raw({Op::Mul, led::kVBatPerUnit, 0.0, 1.0}, f.Output));
    data[0] = static_cast<uint8_t>(w);
    data[1] = static_cast<uint8_t>(w >> 8);
    return StatusCode::OK;
  }
};

// SolidColor: the LED range and the colour as four whole bytes.
template <OutputKind>
struct SolidColor {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    uint64_t w = led::FirstWord(led::AnimationType::SolidColor, f, 0);
    w = led::Put(w, led::kRed8, led::Component8(f.ColorRed));
    w = led::Put(w, led::kGreen8, led::Component8(f.ColorGreen));
    w = led::Put(w, led::kBlue8, led::Component8(f.ColorBlue));
    payload::StoreWord(data, led::Put(w, led::kWhite8, led::Component8(f.ColorWhite)));
    return StatusCode::OK;
  }
};

// EmptyAnimation: four zero bytes clear the slot.
template <OutputKind>
struct EmptyAnimation {
  static constexpr uint8_t kLength = 4;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F&) {
    std::fill(data, data + kLength, uint8_t{0});
    return StatusCode::OK;
  }
};

// The animations: the first word with their type and frame period, then their own fields.
template <led::AnimationType Type>
struct AnimationLayout {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    using namespace led;
    uint64_t w = FirstWord(Type, f, FramePeriod(f.FrameRate, Type == AnimationType::Strobe));
    if constexpr (Type == AnimationType::ColorFlow) {
      w = Put(ReducedColor(w, f), kColorDirection, DirectionBits(f.Direction));
    } else if constexpr (Type == AnimationType::Fire) {
      w = Put(w, kBrightness, FractionByte(f.Brightness));
      w = Put(w, kBrightnessDirection, DirectionBits(f.Direction));
      w = Put(w, kSparking, FractionByte(f.Sparking));
      w = Put(w, kCooling, FractionByte(f.Cooling));
    } else if constexpr (Type == AnimationType::Larson) {
      w = Put(ReducedColor(w, f), kBounceMode, std::clamp(f.BounceMode, 0, 2));
      w = Put(w, kSize, std::clamp(f.Size, 1, 15));
    } else if constexpr (Type == AnimationType::Rainbow) {
      w = Put(w, kBrightness, FractionByte(f.Brightness));
      w = Put(w, kBrightnessDirection, DirectionBits(f.Direction));
    } else if constexpr (Type == AnimationType::RgbFade) {
      w = Put(w, kBrightness, FractionByte(f.Brightness));
    } else if constexpr (Type == AnimationType::SingleFade || Type == AnimationType::Strobe) {
      w = ReducedColor(w, f);
    } else {
      static_assert(Type == AnimationType::Twinkle || Type == AnimationType::TwinkleOff);
      w = Put(ReducedColor(w, f), kTwinkleCode, TwinkleCode(f.MaxLEDsOnProportion));
    }
    payload::StoreWord(data, w);
    return StatusCode::OK;
  }
};
template <OutputKind>
using ColorFlowAnimation = AnimationLayout<led::AnimationType::ColorFlow>;
template <OutputKind>
using FireAnimation = AnimationLayout<led::AnimationType::Fire>;
template <OutputKind>
using LarsonAnimation = AnimationLayout<led::AnimationType::Larson>;
template <OutputKind>
using RainbowAnimation = AnimationLayout<led::AnimationType::Rainbow>;
template <OutputKind>
using RgbFadeAnimation = AnimationLayout<led::AnimationType::RgbFade>;
template <OutputKind>
using SingleFadeAnimation = AnimationLayout<led::AnimationType::SingleFade>;
template <OutputKind>
using StrobeAnimation = AnimationLayout<led::AnimationType::Strobe>;
template <OutputKind>
using TwinkleAnimation = AnimationLayout<led::AnimationType::Twinkle>;
template <OutputKind>
using TwinkleOffAnimation = AnimationLayout<led::AnimationType::TwinkleOff>;

}  // namespace kyvo::vireon6::capi::layouts
