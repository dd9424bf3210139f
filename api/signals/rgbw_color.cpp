#include "signals/rgbw_color.h"

#include <locale>
#include <ostream>
#include <sstream>

namespace kyvo::vireon6::signals {

std::ostream& operator<<(std::ostream& stream, const RGBWColor& color) {
  // As numbers, never as characters.
  return stream << "RGBW(" << static_cast<int>(color.Red) << ", " << static_cast<int>(color.Green) << ", "
                << static_cast<int>(color.Blue) << ", " << static_cast<int>(color.White) << ")";
}

std::string RGBWColor::ToString() const {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << *this;
  return text.str();
}

}  // namespace kyvo::vireon6::signals
