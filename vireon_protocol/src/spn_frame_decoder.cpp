/*
 * Turns bit fields in a CAN frame's data into numbers. Reads go through ReadSpnField, which
 * returns the field right-aligned and unsigned; the Decode_ methods and DecodeRaw then interpret
 * those bits as signed, unsigned, floating-point or a flag. Decode adds the descriptor's scale,
 * offset and limits. DecodeSignal looks the descriptor up itself before taking the same steps.
 */
#include "kyvo/vireon6/networking/spn_frame_decoder.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kyvo::vireon6::networking {

using kyvo::vireon::StatusCode;

namespace {

// Copies with memcpy because p may have any alignment. The caller must ensure that eight bytes are
// readable at p.
uint64_t LoadLittleEndian64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Widths of 64 and more skip the mask, since a shift by 64 would be undefined. Width 0 gives an
// empty mask and thus 0.
uint64_t LowBits(uint64_t v, uint16_t bitLength) noexcept {
  return bitLength >= 64 ? v : v & ((uint64_t{1} << bitLength) - 1);
}

// Moves the field's top bit up to bit 63 and shifts back, copying the sign down: 0xFE in 8 bits
// goes left by 56 and returns as -2. Width 0 is handled first because it would need a shift by 64.
int64_t SignExtend(uint64_t field, uint16_t bitLength) noexcept {
  if (bitLength == 0) return 0;
  if (bitLength >= 64) return static_cast<int64_t>(field);
  const unsigned unused = 64u - bitLength;
  return static_cast<int64_t>(field << unused) >> unused;  // arithmetic shift (C++20)
}

// Treats the field as the upper bits of a 32-bit float, with missing low bits read as 0. The
// 16-bit field 0x3F80 becomes 0x3F800000, which is 1.0. A wider field keeps its top 32 bits, so 40
// bits lose their lowest 8.
float FloatFromField(uint64_t field, uint16_t bitLength) noexcept {
  uint32_t bits;
  if (bitLength == 0) {
    bits = 0;
  } else if (bitLength <= 32) {
    bits = static_cast<uint32_t>(field << (32u - bitLength));
  } else if (bitLength - 32u < 64u) {
    bits = static_cast<uint32_t>(field >> (bitLength - 32u));
  } else {
    // The field's top 32 bits lie beyond the 64 bits a field read keeps: they read as 0
    // (a shift by 64 or more would be undefined).
    bits = 0;
  }
  return std::bit_cast<float>(bits);
}

}  // namespace

// Bits past the end of the data read as 0, and a field that starts past the end is 0 altogether.
// Offset 12 means byte 1, bit 4, counting from the least significant bit.
uint64_t ReadSpnField(const uint8_t* data, size_t length, uint16_t bitOffset, uint16_t bitLength) noexcept {
  const size_t first = bitOffset >> 3;
  if (bitLength == 0 || data == nullptr || first >= length) return 0;
  const unsigned shift = bitOffset & 7u;
  const size_t available = length - first;
  if (available >= 9) {
    uint64_t v = LoadLittleEndian64(data + first) >> shift;
    // The ninth byte, for a field that reaches past the first eight.
    if (shift != 0) v |= uint64_t{data[first + 8]} << (64u - shift);
    return LowBits(v, bitLength);
  }
  if (length >= 8) {
    // Near the end of the data: the last eight bytes hold every bit that is there, and the
    // shift brings in zeros for the bytes beyond the end.
    const size_t start = length - 8;
    // With length 8 and bit offset 52, first is 6 and start is 0, so the shift is 6 * 8 + 4 = 52.
    // Since first is below length, the shift never exceeds 63.
    return LowBits(LoadLittleEndian64(data + start) >> ((first - start) * 8u + shift), bitLength);
  }
  // With fewer than eight bytes in all, a direct load would overrun the data, so the bytes go
  // through a zeroed buffer.
  uint8_t buf[8] = {};
  std::memcpy(buf, data + first, available);
  return LowBits(LoadLittleEndian64(buf) >> shift, bitLength);
}

// fma rounds only once. A NaN fails both comparisons and is returned as NaN, not clamped.
double ScaleAndClampSpnValue(const SpnDescriptor& descriptor, double raw) noexcept {
  double value = std::fma(descriptor.scale, raw, descriptor.offset);
  if (value < descriptor.minimum) value = descriptor.minimum;
  if (value > descriptor.maximum) value = descriptor.maximum;
  return value;
}

// Bit 0 of kind becomes the FD flag in the identifier, and the length is capped at the size of the
// data array so that reads stay inside it.
FrameDecoder::FrameDecoder(const kyvo::vireon::platform::can::canframe_t& frame) noexcept
    : FrameDecoder(frame.arbId | ((frame.kind & 1u) != 0 ? kFdFrameFlag : 0u), frame.data,
                   frame.len > sizeof frame.data ? sizeof frame.data : frame.len) {}

int64_t FrameDecoder::Decode_signed(uint16_t bitOffset, uint16_t bitLength) const noexcept {
  return SignExtend(ReadSpnField(data_, length_, bitOffset, bitLength), bitLength);
}

uint64_t FrameDecoder::Decode_unsigned(uint16_t bitOffset, uint16_t bitLength) const noexcept {
  return ReadSpnField(data_, length_, bitOffset, bitLength);
}

float FrameDecoder::Decode_float(uint16_t bitOffset, uint16_t bitLength) const noexcept {
  return FloatFromField(ReadSpnField(data_, length_, bitOffset, bitLength), bitLength);
}

uint32_t FrameDecoder::Decode_bit(uint16_t bitOffset, uint16_t bitLength) const noexcept {
  return ReadSpnField(data_, length_, bitOffset, bitLength) != 0 ? 1u : 0u;
}

// Writes raw only on success; a decode kind outside the four cases leaves it untouched. Unsigned
// fields above 2^53 may round in the conversion to double.
StatusCode FrameDecoder::DecodeRaw(const SpnDescriptor& descriptor, double* raw) const noexcept {
  const uint64_t field = ReadSpnField(data_, length_, descriptor.bitOffset, descriptor.bitLength);
  double r;
  switch (descriptor.decodeKind) {
    case kSpnDecodeSigned: r = static_cast<double>(SignExtend(field, descriptor.bitLength)); break;
    case kSpnDecodeUnsigned: r = static_cast<double>(field); break;
    case kSpnDecodeFloat: r = static_cast<double>(FloatFromField(field, descriptor.bitLength)); break;
    case kSpnDecodeBit: r = field != 0 ? 1.0 : 0.0; break;
    default: return StatusCode::kInvalidInterface;
  }
  if (raw != nullptr) *raw = r;
  return StatusCode::OK;
}

StatusCode FrameDecoder::Decode(const SpnDescriptor& descriptor, double* value) const noexcept {
  double raw = 0.0;
  const StatusCode status = DecodeRaw(descriptor, &raw);
  if (status == StatusCode::OK && value != nullptr) *value = ScaleAndClampSpnValue(descriptor, raw);
  return status;
}

// Tries the frame's own network type first, then the other one if the descriptor names a different
// frame than expected.
double FrameDecoder::DecodeSignal(_EVFrameIndex_t expectedFrameIndex, uint16_t spn, SpnDescriptor* descriptor,
                                  SignalValue* info) const noexcept {
  SpnDescriptor local;
  SpnDescriptor& d = descriptor != nullptr ? *descriptor : local;
  const int32_t own = IsFD() ? kNetworkTypeCanFD : kNetworkTypeCan20;
  d = SpnDescriptor{};
  LookupSpnDescriptor(spn, own, &d, info);
  if (d.frameIndex != expectedFrameIndex) {
    // Cleared again because a lookup that finds no place leaves the placement fields as they were,
    // and the first attempt's would remain.
    d = SpnDescriptor{};
    LookupSpnDescriptor(spn, own == kNetworkTypeCanFD ? kNetworkTypeCan20 : kNetworkTypeCanFD, &d, info);
  }
  double raw = 0.0;
  DecodeRaw(d, &raw);  // a signal without a place keeps raw 0
  return ScaleAndClampSpnValue(d, raw);
}

}  // namespace kyvo::vireon6::networking
