#pragma once
// Arbitration id of a device's frame: device type, manufacturer 4, API field and device number.
#include <cstdint>

namespace kyvo::vireon6::networking {

// Manufacturer field (bits 16-23 of the id) of every current-generation device.
inline constexpr uint32_t kFrameManufacturerBits = 0x40000;

// API field of a frame index: index + 112, except 368..414, which take it from a fixed table
// (API class * 16 + API index).
uint32_t FrameApiField(uint32_t frameIndex) noexcept;

// (modelCode & 0xFF) << 24 | 0x40000 | API field << 6 | (deviceNumber & 0x3F).
uint32_t FrameArbitrationId(uint32_t frameIndex, uint32_t modelCode, uint32_t deviceNumber) noexcept;

}  // namespace kyvo::vireon6::networking
