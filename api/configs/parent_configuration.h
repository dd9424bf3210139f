#pragma once
// The interface of every configuration group and every device configuration: its configuration
// text for the device, its dump for people, and reading its values back from the text a device
// returns. Groups and device configurations are plain values, copied and destroyed as their
// concrete class, so the interface has no virtual destructor (its destructor is protected).
#include <iosfwd>
#include <string>

#include "kyvo/vireon6/networking/serializable.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::configs {

class ParentConfiguration : public ISerializable {
 public:
  // The dump: a heading line and one indented line per value, every line ended by "\n".
  virtual std::string ToString() const = 0;
  // Sets the values whose signal numbers the read-back text carries; every other value keeps
  // what it holds. Always 0 (OK).
  virtual vireon::StatusCode Deserialize(const std::string& text) = 0;

 protected:
  ParentConfiguration() = default;
  ParentConfiguration(const ParentConfiguration&) = default;
  ParentConfiguration& operator=(const ParentConfiguration&) = default;
  ~ParentConfiguration() = default;
};

// Writes the object's ToString text, nothing else, and returns the stream.
std::ostream& operator<<(std::ostream& stream, const ParentConfiguration& configs);

}  // namespace kyvo::vireon6::configs
