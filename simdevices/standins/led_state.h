#pragma once
// What the robot program told a stand-in LED controller: the battery-modulated output, the
// solid colour and the animation of each of its eight slots, read from the LED control frames
// with the payload layouts of the request table.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::standins {

// One animation slot. Colours are as the frame carries them (7-bit red, green and blue, 5-bit
// white); frame periods in milliseconds; fractions as bytes (255 is 1).
struct LedAnimation {
  bool running = false;
  uint8_t type = 0;  // the animation's type number (ColorFlow 1 .. TwinkleOff 9)
  uint16_t startIndex = 0;
  uint16_t endIndex = 0;
  uint16_t framePeriodMs = 0;
  uint8_t red = 0, green = 0, blue = 0, white = 0;
  uint8_t direction = 0;
  uint8_t brightness = 0, sparking = 0, cooling = 0;
  uint8_t bounceMode = 0, size = 0;
  uint8_t twinkleCode = 0;
  int64_t startNs = 0;  // when the slot began running this animation (a request repeated keeps it)
};

struct LedSolidColor {
  bool set = false;
  uint16_t startIndex = 0;
  uint16_t endIndex = 0;
  uint8_t red = 0, green = 0, blue = 0, white = 0;  // whole bytes
};

struct LedControllerState {
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kOnboardLeds = 8;  // LED indices 0 to 7 are the controller's own
  double vbatModulation = 0.0;  // fraction of the battery voltage on the VBat output
  LedSolidColor solid;          // the latest solid colour
  // The colour each solid colour left on the onboard LEDs, as a colour word (below).
  std::array<uint32_t, kOnboardLeds> solidOnboard{};
  std::array<LedAnimation, kSlots> slots{};
};

// A colour word: red in bits 0-7, green 8-15, blue 16-23, white 24-31.
constexpr uint32_t ColorWord(uint32_t red, uint32_t green, uint32_t blue, uint32_t white) {
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16 | (white & 0xFF) << 24;
}

// The colour onboard LED `led` (0 to 7) shows at time `nowNs`: the solid colour it was set to,
// unless a running animation covers it, which draws over it (a later slot over an earlier one)
// with the colour its pattern gives that LED in the frame it is in.
uint32_t OnboardLedColor(const LedControllerState& state, uint32_t led, int64_t nowNs) noexcept;

// What a slot runs as one word: its animation type in bits 0-4, its first LED in bits 5-13 and
// its last in bits 14-22; 0 for an empty slot.
uint32_t AnimationInfo(const LedAnimation& animation) noexcept;

// Reads LED control id `controlId` (174 battery output, 175 solid colour, 176 + slot the
// animations) into `state`; an animation that differs from what its slot ran starts at the
// device's current time. False, with `state` untouched, for another id or a payload shorter
// than the request's.
bool ReadLedFrame(uint32_t controlId, const uint8_t* data, uint32_t length, LedControllerState& state) noexcept;

}  // namespace kyvo::simdevices::standins
