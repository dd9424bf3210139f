#include "led_state.h"

#include <algorithm>

#include "capi/control_catalogue.h"
#include "capi/control_led_layouts.h"
#include "platform/time_source.h"

namespace kyvo::simdevices::standins {

namespace {

namespace capi = vireon6::capi;
namespace led = capi::layouts::led;

uint8_t Byte(uint64_t word, led::Bits bits) { return static_cast<uint8_t>(led::Get(word, bits)); }

LedAnimation ReadAnimation(uint64_t w) {
  LedAnimation a;
  a.type = Byte(w, led::kType);
  a.running = a.type != 0;  // the empty request's zero payload clears the slot
  if (!a.running) return a;
  a.startIndex = static_cast<uint16_t>(led::Get(w, led::kStartIndex));
  a.endIndex = static_cast<uint16_t>(led::Get(w, led::kEndIndex));
  a.framePeriodMs = static_cast<uint16_t>(led::Get(w, led::kPeriod));
  using led::AnimationType;
  switch (static_cast<AnimationType>(a.type)) {
    case AnimationType::Fire:
      a.sparking = Byte(w, led::kSparking);
      a.cooling = Byte(w, led::kCooling);
      [[fallthrough]];
    case AnimationType::Rainbow:
      a.direction = Byte(w, led::kBrightnessDirection);
      [[fallthrough]];
    case AnimationType::RgbFade:
      a.brightness = Byte(w, led::kBrightness);
      return a;
    default:
      break;
  }
  a.red = Byte(w, led::kRed7);
  a.green = Byte(w, led::kGreen7);
  a.blue = Byte(w, led::kBlue7);
  a.white = Byte(w, led::kWhite5);
  switch (static_cast<AnimationType>(a.type)) {
    case AnimationType::ColorFlow:
      a.direction = Byte(w, led::kColorDirection);
      break;
    case AnimationType::Larson:
      a.bounceMode = Byte(w, led::kBounceMode);
      a.size = Byte(w, led::kSize);
      break;
    case AnimationType::Twinkle:
    case AnimationType::TwinkleOff:
      a.twinkleCode = Byte(w, led::kTwinkleCode);
      break;
    default:
      break;
  }
  return a;
}

// The same animation as another, whenever each began.
bool SameAnimation(const LedAnimation& a, const LedAnimation& b) {
  return a.running == b.running && a.type == b.type && a.startIndex == b.startIndex && a.endIndex == b.endIndex &&
         a.framePeriodMs == b.framePeriodMs && a.red == b.red && a.green == b.green && a.blue == b.blue &&
         a.white == b.white && a.direction == b.direction && a.brightness == b.brightness &&
         a.sparking == b.sparking && a.cooling == b.cooling && a.bounceMode == b.bounceMode && a.size == b.size &&
         a.twinkleCode == b.twinkleCode;
}

// A colour the animation carries reduced to 7 bits (5 for white) as a whole byte again.
uint32_t Byte7(uint32_t v) { return (v * 255 + 63) / 127; }
uint32_t Byte5(uint32_t v) { return (v * 255 + 15) / 31; }
uint32_t Scaled(uint32_t word, uint32_t level) {
  const auto part = [&](unsigned shift) { return ((word >> shift) & 0xFF) * level / 255; };
  return ColorWord(part(0), part(8), part(16), part(24));
}

// A colour of the hue wheel (0 to 255: red, green, blue and back to red) at full saturation.
uint32_t Hue(uint32_t hue, uint32_t level) {
  const uint32_t h = hue % 256;
  const uint32_t sector = h / 86;  // 0 red to green, 1 green to blue, 2 blue to red
  const uint32_t up = std::min<uint32_t>((h % 86) * 3, 255);
  const uint32_t down = 255 - up;
  const uint32_t word = sector == 0 ? ColorWord(down, up, 0, 0)
                        : sector == 1 ? ColorWord(0, down, up, 0)
                                      : ColorWord(up, 0, down, 0);
  return Scaled(word, level);
}

// A number drawn afresh for each LED in each frame: the twinkles and the fire's flicker.
uint32_t Draw(uint32_t position, uint64_t frame, uint32_t salt) {
  uint64_t x = position * 0x9E3779B97F4A7C15ull ^ (frame + 1) * 0xC2B2AE3D27D4EB4Full ^ salt * 0x165667B19E3779F9ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint32_t>(x);
}

// The colour animation `a` gives the LED `position` places from its first LED (of `count`),
// in frame `frame` since it began.
uint32_t AnimationColor(const LedAnimation& a, uint32_t position, uint32_t count, uint64_t frame) {
  using led::AnimationType;
  const uint32_t color = ColorWord(Byte7(a.red), Byte7(a.green), Byte7(a.blue), Byte5(a.white));
  // Fire and rainbow run from the last LED towards the first in their backward direction, as
  // the colour flow does.
  const uint32_t p = a.direction == 1 ? count - 1 - position : position;
  switch (static_cast<AnimationType>(a.type)) {
    case AnimationType::ColorFlow: {
      // The colour fills the range one LED a frame, then drains from the same end.
      const uint64_t phase = frame % (2ull * count);
      const bool lit = phase < count ? p <= phase : p > phase - count;
      return lit ? color : 0;
    }
    case AnimationType::Fire: {
      // Each LED flickers with a heat drawn each frame: more sparks, hotter; more cooling, cooler.
      const uint32_t spark = Draw(p, frame, 2) % 256;
      const uint32_t heat = std::min<uint32_t>(255, spark * (255u + a.sparking) / 255 * (510u - a.cooling) / 510);
      const uint32_t word = heat < 86    ? ColorWord(heat * 3, 0, 0, 0)
                            : heat < 171 ? ColorWord(255, (heat - 85) * 3, 0, 0)
                                         : ColorWord(255, 255, std::min<uint32_t>((heat - 170) * 3, 255), 0);
      return Scaled(word, a.brightness);
    }
    case AnimationType::Larson: {
      // A block of `size` LEDs sweeps to the far end of the range and back.
      const uint32_t size = std::clamp<uint32_t>(a.size, 1, count);
      const uint64_t travel = count - size;
      const uint64_t phase = travel == 0 ? 0 : frame % (2 * travel);
      const uint64_t at = phase <= travel ? phase : 2 * travel - phase;
      return position >= at && position < at + size ? color : 0;
    }
    case AnimationType::Rainbow:
      // The wheel spread over the range, turning one step a frame.
      return Hue(static_cast<uint32_t>((uint64_t{p} * 256 / count + frame) % 256), a.brightness);
    case AnimationType::RgbFade:
      // The whole range fades round the wheel from red through green and blue.
      return Hue(static_cast<uint32_t>(frame % 256), a.brightness);
    case AnimationType::SingleFade: {
      // The colour fades in over 64 frames and out over 64.
      const uint64_t phase = frame % 128;
      const auto level = static_cast<uint32_t>(std::min<uint64_t>(255, (phase < 64 ? phase : 128 - phase) * 4));
      return Scaled(color, level);
    }
    case AnimationType::Strobe:
      // Its frame period is half a flash: on in one frame, off in the next.
      return frame % 2 == 0 ? color : 0;
    case AnimationType::Twinkle:
    case AnimationType::TwinkleOff: {
      // A share of the LEDs lit each frame, at most the eighths the code leaves (code 0: all).
      const uint32_t lit = 8u - std::min<uint32_t>(a.twinkleCode, 7u);
      return Draw(p, frame, a.type) % 8 < lit ? color : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

uint32_t AnimationInfo(const LedAnimation& a) noexcept {
  if (!a.running) return 0;
  return (a.type & 0x1Fu) | (uint32_t{a.startIndex} & 0x1FFu) << 5 | (uint32_t{a.endIndex} & 0x1FFu) << 14;
}

uint32_t OnboardLedColor(const LedControllerState& state, uint32_t led, int64_t nowNs) noexcept {
  if (led >= LedControllerState::kOnboardLeds) return 0;
  uint32_t color = state.solidOnboard[led];
  for (const LedAnimation& a : state.slots) {
    if (!a.running) continue;
    const uint32_t first = std::min(a.startIndex, a.endIndex);
    const uint32_t last = std::max(a.startIndex, a.endIndex);
    if (led < first || led > last) continue;
    // The animation runs from its start LED towards its end LED.
    const uint32_t position = a.startIndex <= a.endIndex ? led - first : last - led;
    const int64_t elapsedMs = std::max<int64_t>(0, (nowNs - a.startNs) / 1'000'000);
    const uint64_t frame = static_cast<uint64_t>(elapsedMs) / std::max<uint16_t>(a.framePeriodMs, 1);
    color = AnimationColor(a, position, last - first + 1, frame);
  }
  return color;
}

bool ReadLedFrame(uint32_t controlId, const uint8_t* data, uint32_t length, LedControllerState& state) noexcept {
  const capi::ControlRequestInfo* info = nullptr;
  for (const capi::ControlRequestInfo& i : capi::ControlRequestCatalogue()) {
    if ((i.models & capi::ControlModel::Glowen) == 0) continue;
    const bool matches = i.slotAddressed ? controlId - i.controlId < LedControllerState::kSlots : controlId == i.controlId;
    if (!matches) continue;
    info = &i;
    break;
  }
  // Every animation of a slot shares its id; the shortest payload (the empty request's) is
  // the least a slot's frame carries, and the type in it says which animation it is.
  if (info == nullptr || data == nullptr || length < info->payloadLength) return false;
  const uint64_t w = capi::payload::LoadWord(data, length);
  if (info->slotAddressed) {
    if (Byte(w, led::kType) != 0 && length < capi::layouts::kWordBytes) return false;
    LedAnimation& slot = state.slots[controlId - info->controlId];
    LedAnimation next = ReadAnimation(w);
    // A request sent again at its update frequency goes on with the animation; another starts it.
    next.startNs = SameAnimation(next, slot) ? slot.startNs : vireon6::utils::GetTimeNs();
    slot = next;
  } else if (info->name == "ModulateVBatOut") {
    state.vbatModulation = led::Get(w, led::kVBatOutput) / led::kVBatPerUnit;
  } else {
    LedSolidColor& s = state.solid;
    s.set = true;
    s.startIndex = static_cast<uint16_t>(led::Get(w, led::kStartIndex));
    s.endIndex = static_cast<uint16_t>(led::Get(w, led::kEndIndex));
    s.red = Byte(w, led::kRed8);
    s.green = Byte(w, led::kGreen8);
    s.blue = Byte(w, led::kBlue8);
    s.white = Byte(w, led::kWhite8);
    const uint32_t first = std::min(s.startIndex, s.endIndex);
    const uint32_t last = std::max(s.startIndex, s.endIndex);
    for (uint32_t i = first; i <= last && i < LedControllerState::kOnboardLeds; ++i) {
      state.solidOnboard[i] = ColorWord(s.red, s.green, s.blue, s.white);
    }
  }
  return true;
}

}  // namespace kyvo::simdevices::standins
