/*
 * Turns CAN frames and user-signal records into the bytes of a log file. Each record is built in a
 * scratch buffer as header, optional 32-bit length and payload, then handed to the bit writer in
 * one piece. Frames and values take their time offset from a base set by the first of them, and
 * store their payload as the difference from the previous one with the same key; definitions do
 * neither. Both states belong to one file, so Reset must come before a new file's first record, or
 * its reader would lack the payloads the differences refer to.
 */
#include "log/yarl_format.h"

#include <algorithm>
#include <cstring>

namespace kyvo::vireon6::yarl {

namespace {

constexpr uint64_t kMicrosPerSecond = 1'000'000;

void AppendBytes(std::vector<uint8_t>& out, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + n);
}

// Ten bytes at offset 0x100000005 give code 9 and high time byte 1, so 0x9001; the low 32 bits go
// to timeLow. For 300 bytes the code comes from 300 & 0xFF = 44 and gives 0xE800, so the code says
// nothing about the real size once the explicit-length bit is set.
uint16_t ControlWord(std::size_t payloadLength, uint64_t offset) noexcept {
  uint16_t control = static_cast<uint16_t>(YarlLengthCode(payloadLength) << 12);
  if (payloadLength > kYarlMaxCodedLength) control |= kYarlExplicitLength;
  return static_cast<uint16_t>(control | ((offset >> 32) & 0xFF));
}

// out[i] = a[i] - b[i] for n bytes, 16 at a time through local blocks, which the compiler
// turns into vector instructions (the three buffers may not be known apart).
void SubtractBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, std::size_t n) noexcept {
  constexpr std::size_t kBlock = 16;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint8_t x[kBlock];
    uint8_t y[kBlock];
    std::memcpy(x, a + i, kBlock);
    std::memcpy(y, b + i, kBlock);
    for (std::size_t j = 0; j < kBlock; ++j) x[j] = static_cast<uint8_t>(x[j] - y[j]);
    std::memcpy(out + i, x, kBlock);
  }
  // The tail that fills no block: of 20 bytes, the last 4. Differences wrap modulo 256, so 5 - 250
  // is stored as 11.
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

}  // namespace

YarlFileHeader MakeYarlFileHeader(std::string_view adapterText, std::string_view adapterVersionText,
                                  int64_t creationTime) noexcept {
  // Zeroed first, so the unused end of a short text is zero in the file.
  YarlFileHeader header{};
  std::copy_n(adapterText.begin(), std::min(adapterText.size(), sizeof header.adapterText), header.adapterText);
  std::copy_n(adapterVersionText.begin(), std::min(adapterVersionText.size(), sizeof header.adapterVersionText),
              header.adapterVersionText);
  header.version = kYarlFormatVersion;
  header.codeTableId = kYarlCodeTableId;
  header.creationTime = creationTime;
  return header;
}

void YarlUndoDelta(std::span<uint8_t> payload, std::span<const uint8_t> previous) noexcept {
  // Must match the length WriteDelta subtracted over; bytes beyond the previous payload were
  // stored as they are. The addition wraps back: 11 + 250 gives 5.
  const std::size_t n = std::min(payload.size(), previous.size());
  for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(payload[i] + previous[i]);
}

void YarlRecordEncoder::Reset() {
  // The scratch buffer may stay, as nothing in it carries over to the next record.
  previousPayloads_.clear();
  timeBaseSet_ = false;
  timeBaseUs_ = 0;
}

uint64_t YarlRecordEncoder::OffsetOf(uint64_t timestampUs) noexcept {
  if (!timeBaseSet_) {
    timeBaseSet_ = true;
    // Rounded down to a whole second: a first timestamp of 12,345,678 sets the base to 12,000,000
    // and gives offset 345,678.
    timeBaseUs_ = timestampUs - timestampUs % kMicrosPerSecond;
  }
  // A timestamp before the base gives 0 instead of a huge unsigned difference. The mask keeps 40
  // bits, so offsets start again at 0 after about 12.7 days.
  return (timestampUs > timeBaseUs_ ? timestampUs - timeBaseUs_ : 0) & kYarlOffsetMask;
}

void YarlRecordEncoder::WriteFrame(YarlBitWriter& out, const vireon::platform::can::canframe_t& frame) {
  const std::size_t length = std::min<std::size_t>(frame.len, sizeof frame.data);
  const uint64_t offset = OffsetOf(frame.hwTimestampUs);
  YarlRecordHeader header{};
  header.idWord = (frame.arbId & kYarlIdMask) | kYarlIdAlwaysSet | ((frame.kind & 1U) != 0 ? kYarlIdFd : 0);
  header.timeLow = static_cast<uint32_t>(offset);
  header.control = ControlWord(length, offset);
  // A length between two codes is filled up with zeros: 10 data bytes are written as 12. The
  // padding is part of the payload kept for the next difference.
  uint8_t padded[sizeof frame.data] = {};
  std::memcpy(padded, frame.data, length);
  WriteDelta(out, header, std::span<const uint8_t>(padded, YarlLengthCodeSize(header.control >> 12)));
}

void YarlRecordEncoder::WriteUserValue(YarlBitWriter& out, uint16_t id, uint8_t dataType,
                                       std::span<const uint8_t> payload, uint64_t timestampUs) {
  const uint64_t offset = OffsetOf(timestampUs);
  YarlRecordHeader header{};
  // The identifier holds the unpadded length below 64, so 10 can be told from the 12 bytes
  // written. It is also part of the delta key: values of one signal with different lengths below
  // 64 are not compared with each other.
  header.idWord = YarlUserIdentifier(id, payload.size(), dataType, YarlRecordKind::Value) | kYarlIdAlwaysSet |
                  kYarlIdFd | kYarlIdUserSignal;
  header.timeLow = static_cast<uint32_t>(offset);
  header.control = ControlWord(payload.size(), offset);
  if ((header.control & kYarlExplicitLength) != 0) {
    WriteDelta(out, header, payload);
    return;
  }
  uint8_t padded[kYarlMaxCodedLength] = {};
  std::copy(payload.begin(), payload.end(), padded);
  WriteDelta(out, header, std::span<const uint8_t>(padded, YarlLengthCodeSize(header.control >> 12)));
}

void YarlRecordEncoder::WriteDefinition(YarlBitWriter& out, uint16_t id, uint8_t dataType, YarlRecordKind kind,
                                        std::span<const uint8_t> payload) {
  YarlRecordHeader header{};
  header.idWord = YarlUserIdentifier(id, payload.size(), dataType, kind) | kYarlIdAlwaysSet | kYarlIdFd |
                  kYarlIdUserSignal;
  // Offset 0 is passed directly, without OffsetOf, so a definition written first does not set the
  // file's time base.
  header.control = ControlWord(payload.size(), 0);
  const bool explicitLength = (header.control & kYarlExplicitLength) != 0;
  scratch_.clear();
  AppendBytes(scratch_, &header, sizeof header);
  if (explicitLength) {
    const auto length = static_cast<uint32_t>(payload.size());
    AppendBytes(scratch_, &length, sizeof length);
  }
  AppendBytes(scratch_, payload.data(), payload.size());
  // Ten payload bytes with code 9 get 12 - 10 = 2 zeros. With an explicit length nothing is added.
  if (!explicitLength) scratch_.resize(scratch_.size() + YarlLengthCodeSize(header.control >> 12) - payload.size(), 0);
  out.Write(scratch_.data(), 1, scratch_.size());
}

// Without an explicit length the payload must already be padded to the size its code names, since
// only the code tells a reader how many bytes follow.
void YarlRecordEncoder::WriteDelta(YarlBitWriter& out, const YarlRecordHeader& header,
                                   std::span<const uint8_t> payload) {
  // The record is assembled in place: the scratch buffer only grows.
  const bool explicitLength = (header.control & kYarlExplicitLength) != 0;
  const std::size_t start = sizeof header + (explicitLength ? sizeof(uint32_t) : 0);
  const std::size_t total = start + payload.size();
  if (scratch_.size() < total) scratch_.resize(total);
  uint8_t* record = scratch_.data();
  std::memcpy(record, &header, sizeof header);
  if (explicitLength) {
    const auto length = static_cast<uint32_t>(payload.size());
    std::memcpy(record + sizeof header, &length, sizeof length);
  }
  auto [it, first] = previousPayloads_.try_emplace(YarlDeltaKey(header.idWord));
  std::vector<uint8_t>& previous = it->second;
  // Lengths under one key can differ: after 8 bytes, a payload of 12 has its first 8 subtracted
  // and its last 4 copied unchanged.
  const std::size_t n = first ? 0 : std::min(payload.size(), previous.size());
  SubtractBytes(record + start, payload.data(), previous.data(), n);
  if (payload.size() > n) std::memcpy(record + start + n, payload.data() + n, payload.size() - n);
  // Keeps the plain payload, not the difference, and only after the subtraction; done earlier, the
  // payload would be subtracted from itself.
  previous.assign(payload.begin(), payload.end());
  out.Write(record, 1, total);
}

}  // namespace kyvo::vireon6::yarl
