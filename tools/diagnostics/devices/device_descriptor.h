#pragma once
// The copyable description of one discovered device that every diagnostics action,
// device operation and report takes. The device back end fills it from the device's
// replies; the texts are fixed arrays, always terminated.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kyvo::vireon::diagnostics {

// The device back end: discovery and device operations.
class KyvoDeviceInterface;
struct ConfigByteArray;

struct DeviceDescriptor {
  static constexpr int kTextSize = 64;

  uint32_t key = 0;      // device key (class-61 or class-63 code); the low 6 bits are the device number
  uint32_t address = 0;  // dynamic address as the bus's dynamic-id server last reported it; 0 until then
  char displayName[kTextSize] = {};
  char modelName[kTextSize] = {};
  char firmwareVersion[kTextSize] = {};
  uint32_t versionFormat = 0;  // 2 or 4 parts in the firmware version text
  uint8_t compliancy = 0;
  char hardwareRev[kTextSize] = {};
  char vendor[kTextSize] = {};
  char bootloaderRev[kTextSize] = {};
  char manufactureDate[kTextSize] = {};
  char softwareStatus[kTextSize] = {};
  char serialNumber[kTextSize] = {};
  char busName[kTextSize] = {};
  uint8_t supportsConfigs = 0;
  uint8_t usesDefinitionsSchema = 0;
  uint8_t supportsControlV2 = 0;
  uint8_t supportsDecoratedSelfTest = 0;
  uint8_t isV6Application = 0;
  uint32_t probeMarks = 0;      // bit 0: answered 0xB0; bit 1: answered 0xBB
  uint32_t replyFlags = 0;      // one bit per kind of reply received (see reply_flags.h)
  uint32_t replyFlagsSeen = 0;  // every pruning pass ORs replyFlags into it
  int32_t negativeCode = 0;     // byte 2 of the last negative reply
  uint8_t negativeSeen = 0;

  // The legacy configuration document of a block read from this device: through the
  // definitions document when its configuration is described by one, else through the
  // configuration-group tree of the model text. -135 for a model that neither serves.
  int32_t DecodeConfigJson(const std::string& model, const ConfigByteArray& block, nlohmann::json& output) const;
};

// A text field of a descriptor (always terminated within its size), as a view and as a string.
inline std::string_view DescriptorTextView(const char (&field)[DeviceDescriptor::kTextSize]) {
  return std::string_view(field, strnlen(field, sizeof field));
}
inline std::string DescriptorText(const char (&field)[DeviceDescriptor::kTextSize]) {
  return std::string(DescriptorTextView(field));
}

}  // namespace kyvo::vireon::diagnostics
