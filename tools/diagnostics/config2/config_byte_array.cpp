/*
 * Converts configuration blocks to and from numbers one byte at a time, so results do not depend
 * on the host's byte order or alignment. Record blocks are parsed into a map and built by
 * appending to a vector. Legacy blocks are read and patched in place, a word at a time.
 */
#include "diagnostics/config2/config_byte_array.h"

namespace kyvo::vireon::diagnostics {

namespace {

uint32_t LittleEndian32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::map<uint16_t, uint32_t> ReadConfigBlockRecords(const uint8_t* bytes, size_t length) {
  std::map<uint16_t, uint32_t> records;
  if (bytes == nullptr) return records;
  length = std::min<size_t>(length, kConfigByteArrayCapacity);
  // With length 15 the record at 4 ends at 10 and is read; the one at 10 would end at 16, so the
  // loop stops.
  for (size_t at = kConfigBlockHeaderSize; at + kConfigBlockRecordSize <= length; at += kConfigBlockRecordSize) {
    const auto number = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    records.emplace(number, LittleEndian32(bytes + at + 2));  // emplace keeps the first record
  }
  return records;
}

void AppendConfigBlock(const std::vector<_ConfigAllElement>& records, std::vector<uint8_t>& out) {
  out.reserve(out.size() + kConfigBlockHeaderSize + records.size() * kConfigBlockRecordSize);
  PutLittleEndian(out, kConfigBlockVersion, 4);
  for (const _ConfigAllElement& record : records) {
    // These two widths must add up to kConfigBlockRecordSize, the reader's stride.
    PutLittleEndian(out, record.spn, 2);
    PutLittleEndian(out, static_cast<uint32_t>(record.value), 4);
  }
}

uint32_t ReadBlockWord(const ConfigByteArray& block, size_t offset) noexcept {
  const uint32_t valid = block.ValidLength();
  uint8_t word[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    if (offset + i < valid) word[i] = block.bytes[offset + i];
  }
  return LittleEndian32(word);
}

void WriteBlockWord(ConfigByteArray& block, size_t offset, uint32_t word) noexcept {
  // Offset 4092 is the last one accepted; a write beyond it is dropped without a report.
  if (offset + 4 > kConfigByteArrayCapacity) return;
  for (size_t i = 0; i < 4; ++i) block.bytes[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace kyvo::vireon::diagnostics
