#pragma once
#include <string>

namespace kyvo::vireon6 {

// Something that can write itself as configuration-text notation. The one virtual
// operation is the whole interface: value enumerations and configuration groups are
// passed by value between libraries, so the layout (this base's vtable pointer, then the
// derived data) is fixed and there is deliberately no virtual destructor. The destructor
// is protected instead, so nothing can be deleted through this base.
class ISerializable {
 public:
  virtual std::string Serialize() const = 0;

 protected:
  constexpr ISerializable() noexcept = default;
  constexpr ISerializable(const ISerializable&) noexcept = default;
  constexpr ISerializable& operator=(const ISerializable&) noexcept = default;
  ~ISerializable() = default;
};

}  // namespace kyvo::vireon6
