#pragma once
// Number texts and payload descrambling of the legacy self-test report. The legacy printers
// pad numbers into a four-digit integer column and truncate (not round) their last digits,
// and some legacy status payloads arrive scrambled by the device; both are undone here so
// every printer writes the same column layout.
#include <array>
#include <cstdint>
#include <string>

#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

// (high << shift | low) x scale + offset, rounded to `decimals` (0..6), with leading blanks by
// magnitude and truncated digits; a negative value prints as zero.
KYVO_EXPORT std::string FormatFixed(uint32_t high, uint32_t shift, uint32_t low, int32_t decimals, double scale,
                                    double offset = 0.0);
// FormatFixed of one raw value.
inline std::string FormatFixed(uint32_t raw, int32_t decimals, double scale, double offset = 0.0) {
  return FormatFixed(0, 0, raw, decimals, scale, offset);
}
// The magnitude as FormatFixed does it; a minus sign after the blanks when raw is negative.
KYVO_EXPORT std::string FormatSigned(int32_t raw, int32_t decimals, double scale, double offset = 0.0);
// A power distribution panel's channel current; old firmware cannot measure below 1.73 A.
KYVO_EXPORT std::string FormatPdpCurrent(uint32_t raw, uint16_t firmwareVersion);
// The value in fixed notation with `precision` digits, classic locale.
KYVO_EXPORT std::string FormatFixedPrecision(int32_t precision, double value);
// The text without leading and trailing blanks.
KYVO_EXPORT std::string TrimBlanks(const std::string& text);

// A descrambling key: four 32-bit key words.
using ScrambleKey = std::array<uint32_t, 4>;

// The per-family keys.
namespace scramble_keys {
KYVO_EXPORT extern const ScrambleKey kMotorController;
KYVO_EXPORT extern const ScrambleKey kImu;
KYVO_EXPORT extern const ScrambleKey kIoDevice;
KYVO_EXPORT extern const ScrambleKey kEncoder;
KYVO_EXPORT extern const ScrambleKey kDeviceKeyed;  // shared by motor controllers and the encoder
}  // namespace scramble_keys

// The pieces of both descramblers, exposed so that a scrambler (tests, simulated devices)
// can be built as their exact inverse.
namespace scramble_detail {
inline constexpr int kDeviceKeyedPasses = 4;
// (x << 4 ^ x >> 5) + x on 16 bits.
KYVO_EXPORT uint16_t Mix(uint16_t x);
// The three round keys of the fixed-key pass (word 2, word 1, word 0).
KYVO_EXPORT std::array<uint16_t, 3> FixedRoundKeys(const ScrambleKey& key);
// The twelve round keys of the device-keyed passes, pass by pass.
KYVO_EXPORT std::array<uint16_t, 12> DeviceRoundKeys(const ScrambleKey& key, int32_t deviceNumber);
// The check-byte term of a block, from its three words as they stand.
KYVO_EXPORT uint8_t CheckTerm(const uint8_t* block, const ScrambleKey& key);
}  // namespace scramble_detail

// In place on 8 bytes; byte 7 is never changed.
KYVO_EXPORT void DescrambleFixedKey(uint8_t* block, const ScrambleKey& key);
KYVO_EXPORT void DescrambleDeviceKeyed(uint8_t* block, const ScrambleKey& key, int32_t deviceNumber);
// Mode 1: fixed key; mode 2: device-keyed with the shared key; 0 and 3: unchanged.
KYVO_EXPORT void DescramblePayload(uint8_t* block, uint32_t mode, const ScrambleKey& fixedKey, int32_t deviceNumber);

}  // namespace kyvo::vireon::diagnostics
