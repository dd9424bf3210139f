#pragma once
// Names one device: the bus it sits on, its model, its device number and its device hash.
// Every device, status signal and firmware-version checker carries a copy; its text form
// opens every report about the device.
#include <cstdint>
#include <string>

namespace kyvo::vireon6::hardware {

class DeviceIdentifier {
 public:
  std::string network;      // bus name as the device was given it; "" is the default bus
  std::string model;        // lower-case model text, e.g. "ferrik q"
  int deviceID = 0;         // device number on the bus
  uint32_t deviceHash = 0;  // computed from deviceID and model

  DeviceIdentifier() = default;
  DeviceIdentifier(std::string network, std::string model, int deviceID, uint32_t deviceHash)
      : network(std::move(network)), model(std::move(model)), deviceID(deviceID), deviceHash(deviceHash) {}

  // model, blank, device number, blank, ("network"): `ferrik q 3 ("can0")`.
  std::string ToString() const;
};

}  // namespace kyvo::vireon6::hardware
