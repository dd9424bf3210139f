#pragma once
// Arbitration-id codes of the device back end: device type in bits 24-28, manufacturer in
// bits 16-23, API class in bits 10-15, API index in bits 6-9, device number in bits 0-5.
// A key names one device by its device id; an address reaches it by the dynamic id its
// bus's dynamic-id server gave it.
#include <cstdint>

namespace kyvo::vireon::diagnostics::codes {

inline constexpr uint32_t kManufacturer = 4;
inline constexpr uint32_t kClassMask = 0xFC00;     // bits 10-15
inline constexpr uint32_t kClassIndexMask = 0xFFC0;  // bits 6-15
inline constexpr uint32_t kIndexMask = 0x3C0;      // bits 6-9
inline constexpr uint32_t kNumberMask = 0x3F;

inline constexpr uint32_t kCurrentAddress = 0xF000;  // class 60
inline constexpr uint32_t kCurrentKey = 0xF400;      // class 61
inline constexpr uint32_t kLegacyAddress = 0xF800;   // class 62
inline constexpr uint32_t kLegacyKey = 0xFC00;       // class 63

constexpr uint32_t ClassOf(uint32_t code) { return code & kClassMask; }
constexpr uint32_t ManufacturerOf(uint32_t code) { return (code >> 16) & 0xFF; }
constexpr uint32_t DeviceTypeOf(uint32_t code) { return (code >> 24) & 0x1F; }
constexpr bool IsMakers(uint32_t code) { return ManufacturerOf(code) == kManufacturer; }
// The same code with bits 6-15 replaced.
constexpr uint32_t WithClassIndex(uint32_t code, uint32_t classIndex) { return (code & ~kClassIndexMask) | classIndex; }
constexpr uint32_t WithoutIndex(uint32_t code) { return code & ~kIndexMask; }

// The class-61 key of a current-generation device.
constexpr uint32_t CurrentKey(uint32_t deviceType, uint32_t number) {
  return (deviceType & 0x1F) << 24 | kManufacturer << 16 | kCurrentKey | (number & kNumberMask);
}
// The class-63 key of a legacy device.
constexpr uint32_t LegacyKey(uint32_t deviceType, uint32_t number) {
  return (deviceType & 0x1F) << 24 | kManufacturer << 16 | kLegacyKey | (number & kNumberMask);
}

// The dynamic-id server keeps its maps in the legacy classes (key class 63, address class
// 62), whatever class the record uses.
constexpr uint32_t ServerKey(uint32_t key) {
  return ClassOf(key) == kCurrentKey ? WithClassIndex(key, kLegacyKey) : key;
}
constexpr uint32_t ServerAddress(uint32_t address) {
  return ClassOf(address) == kCurrentAddress ? WithClassIndex(address, kLegacyAddress) : address;
}

}  // namespace kyvo::vireon::diagnostics::codes
