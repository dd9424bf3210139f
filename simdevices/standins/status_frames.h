#pragma once
// Signal values of a simulated device and the status frames built from them: the reverse of
// the kit's frame decoder, driven by the same descriptor table (CAN FD places, since the
// simulated bus is a CAN FD bus).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::simdevices::standins {

using vireon6::networking::SpnPlace;
using vireon6::networking::SpnTableRow;

// One value per signal number, in the signal's own unit (what a decoder of the frame reads).
class SignalStore {
 public:
  SignalStore();
  double Get(uint32_t spn) const noexcept { return spn < values_.size() ? values_[spn] : 0.0; }
  void Set(uint32_t spn, double value) noexcept {
    if (spn < values_.size()) values_[spn] = value;
  }
  void Add(uint32_t spn, double value) noexcept {
    if (spn < values_.size()) values_[spn] += value;
  }
  void Clear() noexcept;

 private:
  std::vector<double> values_;
};

// The signals a frame carries on CAN FD and the frame's data length.
struct StatusFrameLayout {
  struct Field {
    const SpnTableRow* row;
    const SpnPlace* place;
    const vireon6::networking::SpnVariantGroup* variant;  // null unless the signal shares its field
  };
  uint16_t frameIndex = 0;
  uint8_t length = 0;  // a CAN FD data length (8 at least)
  std::vector<Field> fields;
};

// Layout of a frame, or null when no signal is placed in it on CAN FD (a CAN 2.0-only frame).
const StatusFrameLayout* FindStatusFrameLayout(uint32_t frameIndex) noexcept;

// Raw field bits of `value` for a signal at `place`: clamped to the signal's range, reversed
// through scale and offset, rounded to the nearest count and held to what the field can hold.
// NaN gives 0.
uint64_t EncodeSpnRaw(const SpnTableRow& row, const SpnPlace& place, double value) noexcept;

// ORs the low `bitLength` bits of `raw` into `data` from `bitOffset` (bit n is bit n % 8 of
// byte n / 8), a word at a time; bits beyond `length` bytes are dropped.
void OrSpnField(uint8_t* data, size_t length, uint16_t bitOffset, uint16_t bitLength, uint64_t raw) noexcept;

// Builds the frame into `data` (capacity 64) and returns its length. Fields are ORed into a
// zeroed frame, so signals that overlap (a word and its bit fields) must hold consistent
// values; of a variant group only the member that the frame's selector picks is written.
uint8_t EncodeStatusFrame(const StatusFrameLayout& layout, const SignalStore& store, uint8_t* data) noexcept;

}  // namespace kyvo::simdevices::standins
