#pragma once
// A colour of the LED controller: red, green, blue and white, 8 bits each. A plain value of
// four bytes; a default colour is all zero (every LED off).
#include <cstdint>
#include <iosfwd>

namespace kyvo::vireon6::signals {

struct RGBWColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t White = 0;

  constexpr bool operator==(const RGBWColor&) const noexcept = default;
};

// Writes "RGBW(" and the four components in decimal, separated by ", ", then ")"; no line end.
// The digits do not depend on the stream's locale.
std::ostream& operator<<(std::ostream& os, const RGBWColor& color);

}  // namespace kyvo::vireon6::signals
