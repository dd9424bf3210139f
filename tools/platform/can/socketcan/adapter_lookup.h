#pragma once
#include <optional>
#include <string>

namespace kyvo::vireon::platform::can {

// What a bus needs from the list of USB-to-CAN adapters to connect by an adapter's unique
// id or device name. The adapter engine's list implements it; "*" as a name matches the
// first adapter in either look-up.
class AdapterLookup {
 public:
  struct Adapter {
    std::string uniqueId;  // 32 hexadecimal digits
    std::string devName;   // the device name the adapter reports over USB
  };

  virtual ~AdapterLookup() = default;
  virtual std::optional<Adapter> Find(const std::string& uniqueId) const = 0;
  virtual std::optional<Adapter> FindByDevName(const std::string& devName) const = 0;
};

// A list with no adapters, for buses that connect by interface name only.
const AdapterLookup& NoAdapters();

}  // namespace kyvo::vireon::platform::can
