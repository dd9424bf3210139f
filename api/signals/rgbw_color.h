#pragma once
// The colour the LED controller's requests carry: red, green, blue and the white channel, each
// 0 to 255. Printed as RGBW(255, 128, 0, 10).
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kyvo::vireon6::signals {

struct RGBWColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t White = 0;

  // The text form in plain decimal, whatever any stream's state.
  std::string ToString() const;

  constexpr bool operator==(const RGBWColor&) const noexcept = default;
};

static_assert(sizeof(RGBWColor) == 4);

// Writes the text form; the numbers follow the stream's own number formatting.
std::ostream& operator<<(std::ostream& stream, const RGBWColor& color);

}  // namespace kyvo::vireon6::signals
