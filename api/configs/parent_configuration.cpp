#include "configs/parent_configuration.h"

#include <ostream>
#include <string>

namespace kyvo::vireon6::configs {

std::ostream& operator<<(std::ostream& stream, const ParentConfiguration& configs) {
  // Unformatted: a width set on the stream does not pad the dump.
  const std::string text = configs.ToString();
  return stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kyvo::vireon6::configs
