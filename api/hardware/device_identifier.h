#pragma once
// Names one device: the bus it sits on, its model, its device number and its device hash.
// Every device, status signal and firmware-version checker carries a copy; its text form
// opens every report about the device.
#include <cstdint>
#include <string>

#include "platform/status_code.h"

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

  // What every request of the device answers before anything is sent: OK when the identity
  // addresses a device, InvalidParamValue when it does not. A device whose number (or model)
  // the tools library refused keeps hash 0, which names no model (every model code is
  // nonzero): sent on, its requests would go to device type 0 and be answered OK.
  vireon::StatusCode AddressStatus() const noexcept {
    return deviceHash != 0 ? vireon::StatusCode::OK : vireon::StatusCode::InvalidParamValue;
  }
};

}  // namespace kyvo::vireon6::hardware
