/*
 * Formats a device's identity as report text.
 */
#include "hardware/device_identifier.h"

#include <locale>
#include <sstream>

namespace kyvo::vireon6::hardware {

std::string DeviceIdentifier::ToString() const {
  std::ostringstream text;
  // Without this, a global locale could print 1234 as 1,234.
  text.imbue(std::locale::classic());
  text << model << ' ' << deviceID << " (\"" << network << "\")";
  return text.str();
}

}  // namespace kyvo::vireon6::hardware
