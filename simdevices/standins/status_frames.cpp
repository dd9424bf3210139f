/*
 * Turns stored signal values into the payload bytes of CAN FD frames. The descriptor table is
 * grouped once, on the first layout lookup, into one layout per frame index with its fields and
 * data length. A caller looks up the layout and passes it with a store to EncodeStatusFrame, which
 * converts each field's value to raw bits and ORs them into a zeroed buffer. Nothing here locks
 * the store, so writes from another thread during an encode need outside synchronization.
 */
#include "status_frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "never_destroyed.h"

namespace kyvo::simdevices::standins {

namespace nw = vireon6::networking;

SignalStore::SignalStore() : values_(nw::kSpnTableSize, 0.0) {}

void SignalStore::Clear() noexcept { std::fill(values_.begin(), values_.end(), 0.0); }

namespace {

// Kept in ascending order, because FdLengthFor takes the first entry that is large enough.
constexpr uint8_t kFdLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};

// Rounds up to whole bytes and then to a valid length: 65 bits need 9 bytes and give 12. More than
// 512 bits still give 64, and OrSpnField drops what lies beyond.
uint8_t FdLengthFor(uint32_t bits) {
  const uint32_t bytes = (bits + 7) / 8;
  for (uint8_t n : kFdLengths) {
    if (n >= bytes) return n;
  }
  return 64;
}

std::map<uint32_t, StatusFrameLayout> BuildLayouts() {
  std::map<uint32_t, StatusFrameLayout> layouts;
  for (const SpnTableRow& row : nw::SpnTableRows()) {
    const SpnPlace* place = nw::SpnPlaceFor(row, nw::kNetworkTypeCanFD);
    // Skipping before the map is touched keeps a frame without usable signals out of it, so that
    // its lookup gives null.
    if (place == nullptr || place->bitLength == 0) continue;
    StatusFrameLayout& layout = layouts[place->frameIndex];
    layout.frameIndex = place->frameIndex;
    layout.fields.push_back({&row, place, nw::FindSpnVariantGroup(row.spn)});
  }
  for (auto& [index, layout] : layouts) {
    uint32_t bits = 0;
    // The furthest field end sets the length, not the sum of the widths, since fields may overlap
    // or leave gaps.
    for (const auto& f : layout.fields) bits = std::max<uint32_t>(bits, f.place->bitOffset + f.place->bitLength);
    layout.length = FdLengthFor(bits);
  }
  return layouts;
}

}  // namespace

const StatusFrameLayout* FindStatusFrameLayout(uint32_t frameIndex) noexcept {
  // Nothing changes the map after this one-time build, so the returned layout pointers stay valid.
  static NeverDestroyed<std::map<uint32_t, StatusFrameLayout>> layouts(BuildLayouts());
  const auto it = layouts.Get().find(frameIndex);
  return it == layouts.Get().end() ? nullptr : &it->second;
}

uint64_t EncodeSpnRaw(const SpnTableRow& row, const SpnPlace& place, double value) noexcept {
  const unsigned n = place.bitLength;
  if (n == 0 || std::isnan(value)) return 0;
  value = std::clamp(value, row.minimum, row.maximum);
  // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full-width field.
  const uint64_t mask = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  switch (place.kind) {
    case nw::SpnFieldKind::Bit:
      return value != 0.0 ? 1 : 0;
    case nw::SpnFieldKind::Float: {
      const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>((value - row.offset) / row.scale));
      // A narrow field keeps the float's top bits: in 16 bits, 1.0f (0x3F800000) becomes 0x3F80.
      const uint64_t field = n <= 32 ? bits >> (32u - n) : uint64_t{bits} << (n - 32u);
      return field & mask;
    }
    case nw::SpnFieldKind::Signed: {
      const double r = std::nearbyint((value - row.offset) / row.scale);
      const double hi = std::ldexp(1.0, static_cast<int>(n) - 1) - 1.0;
      const double lo = -std::ldexp(1.0, static_cast<int>(n) - 1);
      return static_cast<uint64_t>(static_cast<int64_t>(std::clamp(r, lo, hi))) & mask;
    }
    case nw::SpnFieldKind::Unsigned: {
      const double r = std::nearbyint((value - row.offset) / row.scale);
      // The negated test also catches NaN, such as 0/0 from a zero scale, before the integer cast.
      if (!(r > 0.0)) return 0;
      if (n >= 64) return r >= 0x1p64 ? ~uint64_t{0} : static_cast<uint64_t>(r);
      const double hi = std::ldexp(1.0, static_cast<int>(n)) - 1.0;
      return static_cast<uint64_t>(std::min(r, hi)) & mask;
    }
    default:
      return 0;
  }
}

void OrSpnField(uint8_t* data, size_t length, uint16_t bitOffset, uint16_t bitLength, uint64_t raw) noexcept {
  if (bitLength == 0) return;
  if (bitLength < 64) raw &= (uint64_t{1} << bitLength) - 1;
  const size_t first = bitOffset / 8u;
  if (first >= length) return;
  const unsigned shift = bitOffset % 8u;
  // The field shifted into place spans at most nine bytes: a 64-bit word from `first` (bit n
  // of the frame is bit n % 8 of byte n / 8, so the word is little-endian) and the bits the
  // shift pushes past it.
  const uint64_t low = raw << shift;
  const auto carry = static_cast<uint8_t>(shift == 0 ? 0 : raw >> (64u - shift));
  // The word path needs eight bytes left in the frame; near its end the byte loop stops at the
  // length. memcpy is used because the address may be unaligned.
  if (std::endian::native == std::endian::little && first + 8 <= length) {
    uint64_t word;
    std::memcpy(&word, data + first, sizeof word);
    word |= low;
    std::memcpy(data + first, &word, sizeof word);
  } else {
    for (size_t i = 0; i < 8 && first + i < length; ++i) data[first + i] |= static_cast<uint8_t>(low >> (8 * i));
  }
  if (carry != 0 && first + 8 < length) data[first + 8] |= carry;
}

uint8_t EncodeStatusFrame(const StatusFrameLayout& layout, const SignalStore& store, uint8_t* data) noexcept {
  std::memset(data, 0, layout.length);
  for (const auto& f : layout.fields) {
    if (f.variant != nullptr) {
      const double selector = store.Get(f.variant->selector);
      // Zero, negative and NaN selectors pick 0, as casting a negative double to unsigned is
      // undefined. Fractions are cut off: 2.9 picks 2.
      const auto pick = selector > 0.0 ? static_cast<uint32_t>(selector) : 0u;
      if (nw::PickSpnVariantMember(*f.variant, pick) != f.row->spn) continue;
    }
    const uint64_t raw = EncodeSpnRaw(*f.row, *f.place, store.Get(f.row->spn));
    if (raw != 0) OrSpnField(data, layout.length, f.place->bitOffset, f.place->bitLength, raw);
  }
  return layout.length;
}

}  // namespace kyvo::simdevices::standins
