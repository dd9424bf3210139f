#pragma once
// Arbitration id of a device's frame: device type, manufacturer 4, API field and device number.
#include <cstdint>

namespace kyvo::vireon6::networking {

// Manufacturer field (bits 16-23 of the id) of every current-generation device.
inline constexpr uint32_t kFrameManufacturerBits = 0x40000;

// The frame indexes whose API field comes from a fixed table, and that table's answer for one.
inline constexpr uint32_t kFixedApiFirstFrame = 368;
inline constexpr uint32_t kFixedApiLastFrame = 414;
uint32_t FixedFrameApiField(uint32_t frameIndex) noexcept;

// API field of a frame index: index + 112, except 368..414, which take it from a fixed table
// (API class * 16 + API index). Inline, as the id below: every signal read computes one.
inline uint32_t FrameApiField(uint32_t frameIndex) noexcept {
  if (frameIndex >= kFixedApiFirstFrame && frameIndex <= kFixedApiLastFrame) return FixedFrameApiField(frameIndex);
  return frameIndex + 112u;
}

// (modelCode & 0xFF) << 24 | 0x40000 | API field << 6 | (deviceNumber & 0x3F).
inline uint32_t FrameArbitrationId(uint32_t frameIndex, uint32_t modelCode, uint32_t deviceNumber) noexcept {
  return ((modelCode & 0xFFu) << 24) | kFrameManufacturerBits | (FrameApiField(frameIndex) << 6) |
         (deviceNumber & 0x3Fu);
}

}  // namespace kyvo::vireon6::networking
