/*
 * Packs the input three bytes at a time into a 24-bit group and writes it as four characters, so
 * empty input gives an empty string.
 */
#pragma once
// Standard base64 with padding, as the desktop tool encodes a POST payload.
#include <cstdint>
#include <string>

namespace kyvo::test {

inline std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast through uint8_t, a byte of 0x80 or above could sign-extend into the group's
    // higher bits.
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    // A last group of one byte ends in two '=', one of two bytes in a single '=': "M" becomes
    // "TQ==".
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace kyvo::test
