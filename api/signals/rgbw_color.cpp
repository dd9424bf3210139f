#include "signals/rgbw_color.h"

#include <ostream>
#include <string>

namespace kyvo::vireon6::signals {

std::ostream& operator<<(std::ostream& os, const RGBWColor& color) {
  // Built as one text and inserted once: std::to_string of an integer ignores the locale, and
  // a width set on the stream applies to the colour as a whole.
  std::string text = "RGBW(";
  text += std::to_string(color.Red);
  text += ", ";
  text += std::to_string(color.Green);
  text += ", ";
  text += std::to_string(color.Blue);
  text += ", ";
  text += std::to_string(color.White);
  text += ')';
  return os << text;
}

}  // namespace kyvo::vireon6::signals
