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
};

struct LedSolidColor {
  bool set = false;
  uint16_t startIndex = 0;
  uint16_t endIndex = 0;
  uint8_t red = 0, green = 0, blue = 0, white = 0;  // whole bytes
};

struct LedControllerState {
  static constexpr uint32_t kSlots = 8;
  double vbatModulation = 0.0;  // fraction of the battery voltage on the VBat output
  LedSolidColor solid;
  std::array<LedAnimation, kSlots> slots{};
};

// Reads LED control id `controlId` (174 battery output, 175 solid colour, 176 + slot the
// animations) into `state`. False, with `state` untouched, for another id or a payload
// shorter than the request's.
bool ReadLedFrame(uint32_t controlId, const uint8_t* data, uint32_t length, LedControllerState& state) noexcept;

}  // namespace kyvo::simdevices::standins
