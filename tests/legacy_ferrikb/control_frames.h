#pragma once
// The raw frames a robot program sends a legacy motor controller: control words, the enable
// broadcast and parameter requests, built byte by byte as they go on the bus.
#include <array>
#include <cstdint>

namespace kyvo::test::legacy_frames {

using Data = std::array<uint8_t, 8>;

inline constexpr uint32_t kNewerControl = 0x02040200;
inline constexpr uint32_t kOlderControl = 0x02040080;
inline constexpr uint32_t kParamRead = 0x02041800;
inline constexpr uint32_t kParamWrite = 0x02041880;
inline constexpr uint32_t kParamReply = 0x02041840;
inline constexpr uint32_t kGeneralStatus = 0x020401C0;
inline constexpr uint32_t kEnable = 0x000401BF;
inline constexpr Data kEnableData = {0x35, 0x00, 0x80, 0, 0, 0, 0, 0};

inline void SetBit(Data& d, unsigned bit, bool on = true) {
  if (on) d[bit / 8] = static_cast<uint8_t>(d[bit / 8] | (1u << (bit % 8)));
}

// A control word of `mode` with the 24-bit demand in bytes 0-2.
inline Data ControlWord(uint8_t mode, int32_t demand24 = 0) {
  Data d{};
  const auto u = static_cast<uint32_t>(demand24);
  d[0] = static_cast<uint8_t>(u >> 16);
  d[1] = static_cast<uint8_t>(u >> 8);
  d[2] = static_cast<uint8_t>(u);
  d[5] = static_cast<uint8_t>(mode & 0x0F);
  return d;
}

// Mode 0 with an 11-bit duty in byte 1 bits 2-0 and byte 2.
inline Data DutyWord(int16_t duty) {
  Data d = ControlWord(0);
  const auto u = static_cast<uint16_t>(duty) & 0x7FFu;
  d[0] = 0;
  d[1] = static_cast<uint8_t>(u >> 8);
  d[2] = static_cast<uint8_t>(u);
  return d;
}

// The 18-bit second demand: byte 3, byte 4 and data bits 46-47.
inline void SetDemand18(Data& d, int32_t v) {
  const auto u = static_cast<uint32_t>(v) & 0x3FFFFu;
  d[3] = static_cast<uint8_t>(u >> 10);
  d[4] = static_cast<uint8_t>(u >> 2);
  d[5] = static_cast<uint8_t>((d[5] & 0x3F) | (u & 0x3u) << 6);
}

inline Data ParamData(uint16_t number, uint8_t ordinal, uint32_t value, uint8_t byte6 = 0, uint8_t byte7 = 0) {
  return Data{static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 0x0F) << 4 | (ordinal & 0x0F)),
              static_cast<uint8_t>(value >> 24),  static_cast<uint8_t>(value >> 16),
              static_cast<uint8_t>(value >> 8),   static_cast<uint8_t>(value),
              byte6,                              byte7};
}

// The applied output of a general status payload (byte 3 bits 2-0 and byte 4).
inline int32_t AppliedOutputOf(const uint8_t* payload) {
  const int32_t raw = (payload[3] & 0x07) << 8 | payload[4];
  return raw >= 1024 ? raw - 2048 : raw;
}

}  // namespace kyvo::test::legacy_frames
