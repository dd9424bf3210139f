/*
 * Writes a firmware image into a string from a QfwLayout. MakeQfw takes sizes, addresses and data
 * bytes from the small helpers, so a test can work out the expected contents with the same
 * functions. QfwHeaderSize and QfwSectorOffset restate the written layout, so they must change
 * along with it.
 */
#pragma once
// Synthetic firmware (QFW) files for tests: a header, a description and whole sectors whose
// data is a pattern that differs per sector, so what a device stored can be compared.
#include <cstdint>
#include <string>

namespace kyvo::test {

struct QfwLayout {
  uint8_t product = 0;
  uint16_t version = 0x0102;
  uint32_t sectors = 3;
  uint8_t descriptionLength = 4;
  uint32_t firstAddress = 0x00008000;
};

inline uint32_t QfwDataSize(uint8_t product) { return product == 28 ? 2048u : 1536u; }
// Six fixed bytes plus at most 20 of description; a length of 25 still goes into its header byte
// unchanged.
inline size_t QfwHeaderSize(const QfwLayout& l) { return 6u + (l.descriptionLength > 20 ? 20u : l.descriptionLength); }
// The 9 is a marker byte, a four-byte address and a four-byte size. By default sector 1 starts at
// 10 + 1545 = 1555.
inline size_t QfwSectorOffset(const QfwLayout& l, uint32_t index) {
  return QfwHeaderSize(l) + static_cast<size_t>(index) * (9u + QfwDataSize(l.product));
}
inline uint32_t QfwSectorAddress(const QfwLayout& l, uint32_t index) {
  return l.firstAddress + index * QfwDataSize(l.product);
}
inline uint8_t QfwDataByte(uint32_t sector, uint32_t i) { return static_cast<uint8_t>(sector * 31u + i * 7u + 1u); }

inline std::string MakeQfw(const QfwLayout& l) {
  std::string f;
  f += static_cast<char>(0xAA);
  f += static_cast<char>(l.version >> 8);
  f += static_cast<char>(l.version & 0xFF);
  f += static_cast<char>(0x5A);
  f += static_cast<char>(l.product);
  f += static_cast<char>(l.descriptionLength);
  f.append(l.descriptionLength > 20 ? 20 : l.descriptionLength, 'd');
  const uint32_t d = QfwDataSize(l.product);
  for (uint32_t s = 0; s < l.sectors; ++s) {
    const uint32_t address = QfwSectorAddress(l, s);
    f += static_cast<char>(0xAA);
    for (int b = 0; b < 4; ++b) f += static_cast<char>((address >> (8 * b)) & 0xFF);
    for (int b = 0; b < 4; ++b) f += static_cast<char>((d >> (8 * b)) & 0xFF);
    for (uint32_t i = 0; i < d; ++i) f += static_cast<char>(QfwDataByte(s, i));
  }
  return f;
}

}  // namespace kyvo::test
