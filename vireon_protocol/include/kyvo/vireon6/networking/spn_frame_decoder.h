#pragma once
// The one decoder that turns frame bytes into signal values.
//
// Bit n of the data is bit (n mod 8) of byte (n div 8). Bytes at or beyond the frame's length read
// as 0, so a field that starts beyond the frame reads raw 0 and the decoder never reads past the
// data it was given. Unsigned fields are exact up to 64 bits (a double holds 53 of them exactly).
// Nothing here allocates, locks or throws.
#include <cstddef>
#include <cstdint>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/can/can_frame.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::networking {

// Up to 64 bits of `data` from `bitOffset`, least significant bit first, keeping the low
// `bitLength` bits.
uint64_t ReadSpnField(const uint8_t* data, size_t length, uint16_t bitOffset, uint16_t bitLength) noexcept;

// clamp(fma(scale, raw, offset), minimum, maximum): raised to the minimum when below it, then
// lowered to the maximum when above it; NaN stays NaN.
double ScaleAndClampSpnValue(const SpnDescriptor& descriptor, double raw) noexcept;

class FrameDecoder {
 public:
  // Set in the arbitration id of a CAN FD frame.
  static constexpr uint32_t kFdFrameFlag = 0x40000000;
  // Longest data the decoder considers.
  static constexpr size_t kMaxDataLength = 255;

  // A view over `length` bytes at `data` (null data counts as no bytes); the bytes must outlive
  // the decoder. Inline: a signal read makes two for each frame.
  FrameDecoder(uint32_t arbId, const uint8_t* data, size_t length) noexcept
      : arbId_(arbId), data_(data), length_(data == nullptr ? 0 : (length > kMaxDataLength ? kMaxDataLength : length)) {}
  // A view over a received frame; a CAN FD frame gets kFdFrameFlag in its id.
  explicit FrameDecoder(const kyvo::vireon::platform::can::canframe_t& frame) noexcept;

  uint32_t ArbId() const noexcept { return arbId_; }
  bool IsFD() const noexcept { return (arbId_ & kFdFrameFlag) != 0; }
  size_t Length() const noexcept { return length_; }

  // Raw field values, one per decode kind.
  // Signed: two's complement over bitLength bits.
  int64_t Decode_signed(uint16_t bitOffset, uint16_t bitLength) const noexcept;
  // Unsigned: exact, up to 64 bits.
  uint64_t Decode_unsigned(uint16_t bitOffset, uint16_t bitLength) const noexcept;
  // Float bits: the field moved up so that its top bit is bit 31 (missing low bits are 0), read
  // as an IEEE single-precision number.
  float Decode_float(uint16_t bitOffset, uint16_t bitLength) const noexcept;
  // Bit: 1 when the field is not 0.
  uint32_t Decode_bit(uint16_t bitOffset, uint16_t bitLength) const noexcept;

  // The raw value of a descriptor's field. kInvalidInterface (-2000) and nothing written when
  // the descriptor has no place (decode kind 0, 1 or unknown).
  kyvo::vireon::StatusCode DecodeRaw(const SpnDescriptor& descriptor, double* raw) const noexcept;
  // The scaled and clamped value of a descriptor's field; kInvalidInterface as DecodeRaw.
  kyvo::vireon::StatusCode Decode(const SpnDescriptor& descriptor, double* value) const noexcept;

  // Looks `spn` up for this frame's network type (CAN FD when the id has kFdFrameFlag, else
  // CAN 2.0) and, when that place is not in `expectedFrameIndex`, for the other network type;
  // then decodes it. A signal without a place decodes raw 0. `descriptor` (may be null) receives
  // the descriptor used, `info` (may be null) the units text. Returns the scaled, clamped value.
  double DecodeSignal(_EVFrameIndex_t expectedFrameIndex, uint16_t spn, SpnDescriptor* descriptor,
                      SignalValue* info) const noexcept;

 private:
  uint32_t arbId_;
  const uint8_t* data_;
  size_t length_;
};

}  // namespace kyvo::vireon6::networking
