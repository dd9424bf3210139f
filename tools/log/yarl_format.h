#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log/yarl_bit_stream.h"
#include "log/yarl_user_types.h"
#include "platform/can/can_frame.h"

// The bytes of a signal-log (".yarl") file: an 80-byte raw header, then a coded stream of
// records, each a 10-byte header and a payload delta-coded against the previous payload of
// the same key. All fields are little-endian.
namespace kyvo::vireon6::yarl {

static_assert(std::endian::native == std::endian::little, "record structs are stored as they lie in memory");

inline constexpr uint8_t kYarlFormatVersion = 0x13;
inline constexpr std::size_t kYarlFileHeaderSize = 80;
inline constexpr std::size_t kYarlRecordHeaderSize = 10;

struct YarlFileHeader {
  char adapterText[64];          // adapter identity text, zero-filled, no terminator when full
  char adapterVersionText[6];    // adapter firmware version, at most 6 bytes, zero-filled
  uint8_t version;               // kYarlFormatVersion
  uint8_t codeTableId;           // code table of the body
  int64_t creationTime;          // wall-clock seconds since 1970 when the file was opened
};
static_assert(sizeof(YarlFileHeader) == kYarlFileHeaderSize);

#pragma pack(push, 1)
struct YarlRecordHeader {
  uint32_t idWord;   // bits 0-28 identifier, 29 always set, 30 CAN FD / user signal, 31 user signal
  uint32_t timeLow;  // time offset bits 0-31
  uint16_t control;  // bits 0-7 time offset bits 32-39, bit 11 explicit length, bits 12-15 length code
};
#pragma pack(pop)
static_assert(sizeof(YarlRecordHeader) == kYarlRecordHeaderSize);

inline constexpr uint32_t kYarlIdMask = 0x1FFFFFFF;
inline constexpr uint32_t kYarlIdAlwaysSet = 1U << 29;
inline constexpr uint32_t kYarlIdFd = 1U << 30;
inline constexpr uint32_t kYarlIdUserSignal = 1U << 31;
inline constexpr uint16_t kYarlExplicitLength = 1U << 11;
inline constexpr uint64_t kYarlOffsetMask = (uint64_t{1} << 40) - 1;
// Payloads longer than this carry an explicit length.
inline constexpr std::size_t kYarlMaxCodedLength = 64;
// Per-file signal ids and schema ids run from 1 to this.
inline constexpr uint16_t kYarlMaxUserId = 4095;

// Kinds of user-signal records (identifier bits 24-28).
enum class YarlRecordKind : uint8_t { Value = 0, Name = 1, Units = 2, SchemaLink = 3 };

// Bytes named by a length code (the CAN FD data-length codes).
constexpr std::size_t YarlLengthCodeSize(unsigned code) noexcept {
  constexpr std::size_t kSizes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return kSizes[code & 0xF];
}
// The smallest code whose size holds `length`; beyond 64 bytes the code of its low 8 bits.
constexpr uint8_t YarlLengthCode(std::size_t length) noexcept {
  if (length > kYarlMaxCodedLength) length &= 0xFF;
  if (length <= 8) return static_cast<uint8_t>(length);
  if (length <= 12) return 9;
  if (length <= 16) return 10;
  if (length <= 20) return 11;
  if (length <= 24) return 12;
  if (length <= 32) return 13;
  if (length <= 48) return 14;
  return 15;
}

// The delta key of a record: identifier bits, with the user-signal bit moved to bit 29.
constexpr uint32_t YarlDeltaKey(uint32_t idWord) noexcept {
  return (idWord & kYarlIdMask) | ((idWord >> 31) << 29);
}

// The 29-bit identifier of a user-signal record.
constexpr uint32_t YarlUserIdentifier(uint16_t id, std::size_t payloadLength, uint8_t dataType,
                                      YarlRecordKind kind) noexcept {
  const uint32_t lengthBits = payloadLength < 64 ? static_cast<uint32_t>(payloadLength) : 0;
  return (id & 0xFFFU) | lengthBits << 12 | (dataType & 0x3FU) << 18 | (static_cast<uint32_t>(kind) & 0x1FU) << 24;
}

// Fields of a user-signal identifier.
struct YarlUserFields {
  uint16_t id;
  uint8_t lengthBits;
  uint8_t dataType;
  uint8_t kind;
};
constexpr YarlUserFields YarlSplitUserIdentifier(uint32_t idWord) noexcept {
  return {static_cast<uint16_t>(idWord & 0xFFF), static_cast<uint8_t>((idWord >> 12) & 0x3F),
          static_cast<uint8_t>((idWord >> 18) & 0x3F), static_cast<uint8_t>((idWord >> 24) & 0x1F)};
}

constexpr uint64_t YarlTimeOffset(const YarlRecordHeader& h) noexcept {
  return uint64_t{h.timeLow} | uint64_t{static_cast<uint8_t>(h.control & 0xFF)} << 32;
}

// The header every file starts with; texts are cut to their fields.
YarlFileHeader MakeYarlFileHeader(std::string_view adapterText, std::string_view adapterVersionText,
                                  int64_t creationTime) noexcept;

// The per-file encoding state of one file: its time base and the previous payload of every
// delta key. Records go out through the given bit writer, which must be in coded mode.
class YarlRecordEncoder {
 public:
  // Forgets the time base and the previous payloads: the next record starts a new file.
  void Reset();

  // One frame record. A data length beyond 64 is taken as 64 (the frame holds no more).
  void WriteFrame(YarlBitWriter& out, const vireon::platform::can::canframe_t& frame);
  // One user-signal value record (also a schema definition's value record).
  void WriteUserValue(YarlBitWriter& out, uint16_t id, uint8_t dataType, std::span<const uint8_t> payload,
                      uint64_t timestampUs);
  // One definition record (name, units or schema link): time offset 0, never delta-coded.
  void WriteDefinition(YarlBitWriter& out, uint16_t id, uint8_t dataType, YarlRecordKind kind,
                       std::span<const uint8_t> payload);

  bool HasTimeBase() const noexcept { return timeBaseSet_; }
  uint64_t TimeBaseUs() const noexcept { return timeBaseUs_; }

 private:
  uint64_t OffsetOf(uint64_t timestampUs) noexcept;
  void WriteDelta(YarlBitWriter& out, const YarlRecordHeader& header, std::span<const uint8_t> payload);

  std::unordered_map<uint32_t, std::vector<uint8_t>> previousPayloads_;
  bool timeBaseSet_ = false;
  uint64_t timeBaseUs_ = 0;
  std::vector<uint8_t> scratch_;  // one record, assembled before it is coded
};

// Restores a delta-coded payload in place against the previous payload of its key.
void YarlUndoDelta(std::span<uint8_t> payload, std::span<const uint8_t> previous) noexcept;

}  // namespace kyvo::vireon6::yarl
