#pragma once
// Builders for configuration blocks in the configuration JSON tests.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "diagnostics/config2/config_byte_array.h"

namespace config_json_test {

using kyvo::vireon::diagnostics::ConfigByteArray;

inline ConfigByteArray BlockOfBytes(const std::vector<uint8_t>& bytes) {
  ConfigByteArray block;
  std::memcpy(block.bytes, bytes.data(), bytes.size());
  block.length = static_cast<uint32_t>(bytes.size());
  return block;
}

// A record block with the given format version and records, in the order given.
inline ConfigByteArray RecordBlock(const std::vector<std::pair<uint16_t, uint32_t>>& records, uint8_t version = 19) {
  std::vector<_ConfigAllElement> list;
  for (const auto& [number, raw] : records) list.push_back({number, static_cast<int32_t>(raw)});
  std::vector<uint8_t> bytes;
  kyvo::vireon::diagnostics::AppendConfigBlock(list, bytes);
  bytes[0] = version;
  return BlockOfBytes(bytes);
}

inline std::vector<uint8_t> BytesOf(const ConfigByteArray& block) {
  return {block.bytes, block.bytes + block.ValidLength()};
}

// Every record of a block as an ordered list.
inline std::vector<std::pair<uint16_t, uint32_t>> RecordsOf(const ConfigByteArray& block) {
  std::vector<std::pair<uint16_t, uint32_t>> records;
  for (size_t at = 4; at + 6 <= block.ValidLength(); at += 6) {
    const auto number = static_cast<uint16_t>(block.bytes[at] | block.bytes[at + 1] << 8);
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(block.bytes[at + 2 + i]) << (8 * i);
    records.emplace_back(number, raw);
  }
  return records;
}

}  // namespace config_json_test
