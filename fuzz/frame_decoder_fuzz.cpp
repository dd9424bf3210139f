// Fuzz target over the frame decoder: an arbitrary descriptor (decode kind, bit place,
// scale, offset, range) applied to a payload of any length up to 255 bytes, plus the
// table lookup path for a signal number the input names. Every field read is checked
// against a bit-by-bit reading of the same bytes, which treats bytes past the end as 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kyvo/vireon6/networking/spn_frame_decoder.h"

using namespace kyvo::vireon6::networking;

namespace {

uint64_t Reference(const std::vector<uint8_t>& bytes, uint16_t offset, uint16_t length) {
  uint64_t v = 0;
  for (unsigned i = 0; i < length && i < 64; ++i) {
    const size_t bit = size_t{offset} + i;
    const size_t byte = bit / 8;
    if (byte < bytes.size() && ((bytes[byte] >> (bit % 8)) & 1)) v |= uint64_t{1} << i;
  }
  return v;
}

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = std::min(sizeof v, size);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t arbId = Take<uint32_t>(data, size);
  SpnDescriptor d;
  d.decodeKind = Take<uint8_t>(data, size) % 8;
  d.bitOffset = Take<uint16_t>(data, size);
  d.bitLength = Take<uint16_t>(data, size);
  d.scale = Take<double>(data, size);
  d.offset = Take<double>(data, size);
  d.minimum = Take<double>(data, size);
  d.maximum = Take<double>(data, size);
  const uint16_t spn = Take<uint16_t>(data, size);
  // The payload in a buffer of its own exact length: reads past it are caught.
  const std::vector<uint8_t> payload(data, data + std::min<size_t>(size, FrameDecoder::kMaxDataLength));

  const FrameDecoder decoder(arbId, payload.empty() ? nullptr : payload.data(), payload.size());
  const uint64_t field = decoder.Decode_unsigned(d.bitOffset, d.bitLength);
  if (field != Reference(payload, d.bitOffset, d.bitLength)) __builtin_trap();
  if (d.bitLength >= 1 && d.bitLength < 64) {
    const int64_t s = decoder.Decode_signed(d.bitOffset, d.bitLength);
    // Sign extension keeps the low bits and copies the top one upward.
    if ((static_cast<uint64_t>(s) & ((uint64_t{1} << d.bitLength) - 1)) != field) __builtin_trap();
    if ((s < 0) != (((field >> (d.bitLength - 1)) & 1) != 0)) __builtin_trap();
  }
  if (decoder.Decode_bit(d.bitOffset, d.bitLength) != (field != 0 ? 1u : 0u)) __builtin_trap();
  (void)decoder.Decode_float(d.bitOffset, d.bitLength);

  double raw = 0;
  double value = 0;
  const auto r = decoder.DecodeRaw(d, &raw);
  const auto v = decoder.Decode(d, &value);
  if (r != v) __builtin_trap();
  if (v == 0 && !std::isnan(value) && !std::isnan(d.minimum) && !std::isnan(d.maximum) && d.minimum <= d.maximum &&
      (value < d.minimum || value > d.maximum)) {
    __builtin_trap();  // a decoded value stays in its range
  }

  // The signal tables' own descriptor for this frame's network type.
  SpnDescriptor used;
  SignalValue info{};
  (void)decoder.DecodeSignal(static_cast<_EVFrameIndex_t>(arbId >> 16), spn % (kSpnTableSize + 16), &used, &info);
  return 0;
}
