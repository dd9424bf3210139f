#pragma once
// A device's configuration block as the diagnostics back end reads it from and writes it to a
// device, and the two layouts that live in it: the record block of the current generation
// (format version, then 6-byte {signal number, raw value} records) and the fixed parameter
// blocks of the legacy devices (little-endian 32-bit words at fixed offsets).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "capi/config_text.h"

namespace kyvo::vireon::diagnostics {

inline constexpr uint32_t kConfigByteArrayCapacity = 4096;

struct ConfigByteArray {
  uint8_t bytes[kConfigByteArrayCapacity] = {};
  uint32_t length = 0;  // valid bytes; a larger value is read as 4096

  // The valid bytes, never more than the array holds whatever `length` claims.
  uint32_t ValidLength() const noexcept { return std::min(length, kConfigByteArrayCapacity); }
};

// Record blocks: the 32-bit little-endian version word 19, then records with no gap between
// them. 4 + 6 x 682 = 4096, so a full array holds at most 682 records.
inline constexpr uint8_t kConfigBlockVersion = 19;
inline constexpr size_t kConfigBlockHeaderSize = 4;
inline constexpr size_t kConfigBlockRecordSize = sizeof(_ConfigAllElement);
inline constexpr size_t kMaxConfigBlockRecords =
    (kConfigByteArrayCapacity - kConfigBlockHeaderSize) / kConfigBlockRecordSize;

// Signal number to raw value of every record that lies wholly within the first `length` bytes;
// a signal number listed twice keeps its first record. Trailing bytes of a partial record and
// the header are not examined.
std::map<uint16_t, uint32_t> ReadConfigBlockRecords(const uint8_t* bytes, size_t length);

// Appends the header and the records, each little-endian, to `out`.
void AppendConfigBlock(const std::vector<_ConfigAllElement>& records, std::vector<uint8_t>& out);

// Legacy parameter blocks: the little-endian word at byte `offset`. Bytes at or beyond the
// block's valid length read as zero, so a short block never shows stale data.
uint32_t ReadBlockWord(const ConfigByteArray& block, size_t offset) noexcept;
// Writes the word at `offset` (which must lie within the array); length is not changed.
void WriteBlockWord(ConfigByteArray& block, size_t offset, uint32_t word) noexcept;
// The same words as signed values.
inline int32_t ReadBlockSigned(const ConfigByteArray& block, size_t offset) noexcept {
  return static_cast<int32_t>(ReadBlockWord(block, offset));
}
inline void WriteBlockSigned(ConfigByteArray& block, size_t offset, int32_t value) noexcept {
  WriteBlockWord(block, offset, static_cast<uint32_t>(value));
}

}  // namespace kyvo::vireon::diagnostics
