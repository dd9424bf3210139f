/*
 * Keeps the signal catalogue as constant arrays expanded from .def lists and answers the lookups
 * over them. The rows are checked during compilation, and two index arrays, built there too, turn
 * a signal number into a row or a variant group without a search. A typical read finds the row,
 * asks for its place on a network type, then maps the field kind and text kind to a decode kind
 * and a text routine. Variant signals first go from member to group, then from selector value to
 * the member in use. Nothing is written at run time, so calls need no order, and returned pointers
 * and spans stay valid.
 */
#include <array>
#include <limits>

#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::vireon6::networking {

namespace {

// Expansion of the table rows. The table is constant data, constant-initialised, so it is ready
// before any static constructor runs and safe to read from any thread.
#define KYVO_KIND_s SpnFieldKind::Signed
#define KYVO_KIND_u SpnFieldKind::Unsigned
#define KYVO_KIND_f SpnFieldKind::Float
#define KYVO_KIND_b SpnFieldKind::Bit
#define KYVO_AT(frame, bitOffset, bitLength, kind) SpnPlace{frame, bitOffset, bitLength, KYVO_KIND_##kind}
#define KYVO_SAME SpnPlace{0, 0, 0, SpnFieldKind::Same}
#define KYVO_NONE SpnPlace{}
// SpnEnum{} is number 0, which the first listed enumeration also has, so the field means nothing
// unless the text kind is Enumeration.
#define KYVO_REAL SpnValueTextKind::Real, SpnEnum{}
#define KYVO_INTEGER SpnValueTextKind::Integer, SpnEnum{}
#define KYVO_BOOL SpnValueTextKind::Bool, SpnEnum{}
#define KYVO_ENUM(e) SpnValueTextKind::Enumeration, SpnEnum::e
#define KYVO_RANGE(minimum, maximum) minimum, maximum
// The lower end is -max(), because min() of a double is the smallest positive normal number. Both
// ends are finite, so clamping turns an infinity into the nearest end.
#define KYVO_ANY -std::numeric_limits<double>::max(), std::numeric_limits<double>::max()
// The text and range arguments each expand to two initialisers, so nine arguments fill the eleven
// fields of SpnTableRow in declaration order.
#define KYVO_SPN(spn, name, units, text, can20, canFd, scale, offset, range) \
  {spn, text, can20, canFd, scale, offset, range, name, units},

constexpr SpnTableRow kRows[] = {
#include "kyvo/vireon6/networking/spn_descriptor_table.def"
};

#undef KYVO_SPN
#undef KYVO_ANY
#undef KYVO_RANGE
#undef KYVO_ENUM
#undef KYVO_BOOL
#undef KYVO_INTEGER
#undef KYVO_REAL
#undef KYVO_NONE
#undef KYVO_SAME
#undef KYVO_AT
#undef KYVO_KIND_b
#undef KYVO_KIND_f
#undef KYVO_KIND_u
#undef KYVO_KIND_s

constexpr uint16_t kNoRow = 0xFFFF;
static_assert(std::size(kRows) < kNoRow);

constexpr bool RowsAreWellFormed() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const SpnTableRow& r = kRows[i];
    if (r.spn >= kSpnTableSize) return false;
    // Strictly ascending, so a repeated number fails too; BuildIndex would otherwise let the later
    // row replace the earlier one.
    if (i > 0 && kRows[i - 1].spn >= r.spn) return false;
    // A CAN 2.0 place is never Same; Same needs a CAN 2.0 place; no signal is on CAN 2.0 only.
    if (r.can20.kind == SpnFieldKind::Same) return false;
    if (r.canFd.kind == SpnFieldKind::Same && r.can20.kind == SpnFieldKind::None) return false;
    if (r.can20.kind != SpnFieldKind::None && r.canFd.kind == SpnFieldKind::None) return false;
    for (const SpnPlace& p : {r.can20, r.canFd}) {
      if (p.kind == SpnFieldKind::None || p.kind == SpnFieldKind::Same) continue;
      // 512 bits are the 64 data bytes of the longest CAN FD frame: 64 bits at offset 448 just
      // fit, at 449 they do not. The sum is computed as int and cannot wrap.
      if (p.bitLength == 0 || p.bitLength > 64 || p.bitOffset + p.bitLength > 512) return false;
      if ((p.kind == SpnFieldKind::Signed || p.kind == SpnFieldKind::Float) && p.bitLength > 32) return false;
    }
    // Written as a negation so that a NaN limit fails as well; equal limits pass.
    if (!(r.minimum <= r.maximum)) return false;
  }
  return true;
}
static_assert(RowsAreWellFormed(), "spn_descriptor_table.def: rows must be sorted, unique and well-formed");

constexpr std::array<uint16_t, kSpnTableSize> BuildIndex() {
  std::array<uint16_t, kSpnTableSize> index{};
  for (uint16_t& slot : index) slot = kNoRow;
  // The write stays in bounds because RowsAreWellFormed has checked each number against
  // kSpnTableSize.
  for (size_t i = 0; i < std::size(kRows); ++i) index[kRows[i].spn] = static_cast<uint16_t>(i);
  return index;
}

// One slot per signal number: the row's position in kRows, or kNoRow.
constexpr std::array<uint16_t, kSpnTableSize> kIndex = BuildIndex();

constexpr SpnVariantGroup kVariantGroups[] = {
#define KYVO_SPN_VARIANT(rule, selector, first, second, third) \
  {SpnVariantRule::rule, selector, {first, second, third}},
#include "kyvo/vireon6/networking/spn_variant_table.def"
#undef KYVO_SPN_VARIANT
};

// Variant members lie in one short run of numbers; index them directly.
constexpr uint16_t kVariantFirst = 1793;
constexpr uint16_t kVariantLast = 1872;
constexpr uint8_t kNoGroup = 0xFF;

constexpr std::array<uint8_t, kVariantLast - kVariantFirst + 1> BuildVariantIndex() {
  std::array<uint8_t, kVariantLast - kVariantFirst + 1> index{};
  for (uint8_t& slot : index) slot = kNoGroup;
  for (size_t g = 0; g < std::size(kVariantGroups); ++g) {
    for (uint16_t m : kVariantGroups[g].members) {
      // 0 marks the unused third member of a pair.
      if (m == 0) continue;
      // The range tests come first so that the subtraction and the slot read happen only for
      // 1793..1872, slots 0..79.
      if (m < kVariantFirst || m > kVariantLast || index[m - kVariantFirst] != kNoGroup) {
        throw "variant member outside the indexed run, or in two groups";  // fails the build
      }
      index[m - kVariantFirst] = static_cast<uint8_t>(g);
    }
  }
  return index;
}
// Being constexpr forces evaluation during compilation, which is what turns the throw above into a
// build error.
constexpr auto kVariantIndex = BuildVariantIndex();

constexpr SpnFrameTimestamp kFrameTimestamps[] = {
#define KYVO_FRAME_TIMESTAMP(frame, spn) {frame, spn},
#include "kyvo/vireon6/networking/spn_frame_timestamp_table.def"
#undef KYVO_FRAME_TIMESTAMP
};

// Control-mode family: which member a control-mode number picks, as bit sets over (mode - 4)
// for modes 4..37 (the duty-cycle, voltage and torque-current forms).
constexpr uint64_t kControlModeFirst = 0x63000077ull;
// Bits 8-10, 12-14, 26, 27, 31 and 32, so modes 12-14, 16-18, 30, 31, 35 and 36. The three sets
// must stay disjoint, or the earlier one wins.
constexpr uint64_t kControlModeSecond = 0x18C007700ull;
constexpr uint64_t kControlModeThird = 0x210070000ull;

}  // namespace

std::span<const SpnTableRow> SpnTableRows() noexcept { return kRows; }

const SpnTableRow* FindSpnTableRow(uint32_t spn) noexcept {
  if (spn >= kSpnTableSize) return nullptr;
  const uint16_t i = kIndex[spn];
  return i == kNoRow ? nullptr : &kRows[i];
}

// Looks only at the two low bits of networkType. With both set, a signal that has no CAN 2.0 place
// still gets its CAN FD one; with only the CAN 2.0 bit it gets nullptr.
const SpnPlace* SpnPlaceFor(const SpnTableRow& row, int32_t networkType) noexcept {
  if ((networkType & kNetworkTypeCan20) != 0 && row.can20.kind != SpnFieldKind::None) return &row.can20;
  if ((networkType & kNetworkTypeCanFD) != 0) {
    if (row.canFd.kind == SpnFieldKind::Same) return &row.can20;
    if (row.canFd.kind != SpnFieldKind::None) return &row.canFd;
  }
  return nullptr;
}

uint32_t SpnDecodeKindOf(SpnFieldKind kind) noexcept {
  switch (kind) {
    case SpnFieldKind::Signed: return kSpnDecodeSigned;
    case SpnFieldKind::Unsigned: return kSpnDecodeUnsigned;
    case SpnFieldKind::Float: return kSpnDecodeFloat;
    case SpnFieldKind::Bit: return kSpnDecodeBit;
    case SpnFieldKind::None:
    case SpnFieldKind::Same: break;
  }
  return kSpnDecodeRealUnplaced;
}

SpnValueToText SpnValueToTextOf(const SpnTableRow& row) noexcept {
  switch (row.textKind) {
    case SpnValueTextKind::Integer: return &SpnIntegerValueToText;
    case SpnValueTextKind::Bool: return &SpnBoolValueToText;
    case SpnValueTextKind::Enumeration: return SpnEnumValueToTextRoutine(row.enumeration);
    case SpnValueTextKind::Real: break;
  }
  return &SpnRealValueToText;
}

std::span<const SpnVariantGroup> SpnVariantGroups() noexcept { return kVariantGroups; }

// Only members are indexed, so a selector's own number gives nullptr unless it is also a member.
const SpnVariantGroup* FindSpnVariantGroup(uint32_t spn) noexcept {
  if (spn < kVariantFirst || spn > kVariantLast) return nullptr;
  const uint8_t g = kVariantIndex[spn - kVariantFirst];
  return g == kNoGroup ? nullptr : &kVariantGroups[g];
}

uint16_t PickSpnVariantMember(const SpnVariantGroup& group, uint32_t selectorValue) noexcept {
  if (group.rule == SpnVariantRule::ByValue) {
    if (selectorValue >= 3) return 0;
    return group.members[selectorValue];  // 0 for the missing third member of a pair
  }
  // Keeps the shift below within 0..33; a smaller value would wrap around and shift by far too
  // much.
  if (selectorValue < 4 || selectorValue > 37) return 0;
  // Mode 36 gives bit 32, which is in the second set, so members[1] is picked. Mode 7 gives bit 3,
  // which is in no set, so the result is 0.
  const uint64_t bit = uint64_t{1} << (selectorValue - 4);
  if ((kControlModeFirst & bit) != 0) return group.members[0];
  if ((kControlModeSecond & bit) != 0) return group.members[1];
  if ((kControlModeThird & bit) != 0) return group.members[2];
  return 0;
}

std::span<const SpnFrameTimestamp> SpnFrameTimestamps() noexcept { return kFrameTimestamps; }

uint16_t FrameTimestampSpn(uint32_t frameIndex) noexcept {
  for (const SpnFrameTimestamp& t : kFrameTimestamps) {
    if (t.frameIndex == frameIndex) return t.spn;
  }
  return 0;
}

}  // namespace kyvo::vireon6::networking
