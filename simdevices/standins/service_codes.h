#pragma once
// The diagnostic-service bytes and numbers that several of a stand-in device's services answer
// with: written once, so every service of the device speaks the same values.
#include <cstdint>

namespace kyvo::simdevices::standins {

// The manufacturer number in every frame id a device of the kit sends or takes.
inline constexpr uint32_t kManufacturer = 4;

// Service bytes.
inline constexpr uint8_t kPresence = 0x3E;
inline constexpr uint8_t kInformation = 0xB0;
inline constexpr uint8_t kStatus = 0xBB;
inline constexpr uint8_t kConfigService = 0xC5;
inline constexpr uint8_t kPositiveAnswer = 0x05;
inline constexpr uint8_t kNegative = 0x7F;
inline constexpr uint8_t kNegativeAnswer = kNegative;

// Negative answer codes.
inline constexpr uint8_t kServiceNotSupported = 0x11;
inline constexpr uint8_t kModeNotSupported = 0x12;
inline constexpr uint8_t kBadLength = 0x13;
inline constexpr uint8_t kValueOutOfRange = 0x31;

// The configuration-record format the configuration and self-test services share.
inline constexpr uint8_t kFormatVersion = 19;

}  // namespace kyvo::simdevices::standins
