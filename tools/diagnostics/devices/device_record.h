#pragma once
// What the device back end keeps per device and what its transfers share: one record per
// device and key (its descriptor, the raw version bytes, the name texts and the
// configuration block), the per-bus record maps and dynamic-id servers, and the one
// receive buffer every transfer uses while it holds the back end's device-list mutex.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/devices/dyn_id_server.h"

namespace kyvo::vireon::diagnostics {

struct DeviceRecord {
  static constexpr int kNameSize = 130;

  uint32_t serial = 0;
  uint8_t firmwareMajor = 0;
  uint8_t firmwareMinor = 0;
  uint8_t firmwareBuild = 0;
  uint8_t firmwareRevision = 0;
  uint8_t deviceType = 0;
  uint8_t minimumAppMajor = 0;
  uint8_t minimumAppMinor = 0;
  uint32_t productCode = 0;
  DeviceDescriptor descriptor;
  char nameText[kNameSize] = {};
  char secondaryText[kNameSize] = {};
  std::unique_ptr<ConfigByteArray> configBlock = std::make_unique<ConfigByteArray>();
};

struct DeviceStore {
  static constexpr uint32_t kReceiveBufferSize = 4096;

  using DeviceMap = std::map<uint32_t, std::unique_ptr<DeviceRecord>>;

  std::array<uint8_t, kReceiveBufferSize> receiveBuffer{};
  std::map<std::string, DeviceMap> deviceMaps;
  std::map<std::string, std::unique_ptr<DynIdServer>> dynIdServers;  // guarded by the server-map mutex
  uint8_t stMin = 5;
  uint32_t pacingDelayUs = 3000;
  std::atomic<uint32_t> nextSerial{1};
};

// Bounded copy into a fixed text field: the text is cut and always terminated.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
  }
  field[i] = '\0';
}

}  // namespace kyvo::vireon::diagnostics
