#pragma once
// The descriptor table as data: one row per signal number (spn_descriptor_table.def), the variant
// groups and the frame-timestamp signals. The lookups of spn_descriptor.h are written over these
// rows; tests, benchmarks and tools that list the catalogue read them directly.
#include <cstdint>
#include <span>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_enum_names.h"

namespace kyvo::vireon6::networking {

// How a place's field is read. None: the network type does not carry the signal. Same (CAN FD
// column only): the signal sits at its CAN 2.0 place on CAN FD too.
enum class SpnFieldKind : uint8_t { None = 0, Same, Signed, Unsigned, Float, Bit };

struct SpnPlace {
  uint16_t frameIndex = 0;
  uint16_t bitOffset = 0;
  uint8_t bitLength = 0;
  SpnFieldKind kind = SpnFieldKind::None;
};

enum class SpnValueTextKind : uint8_t { Real, Integer, Bool, Enumeration };

struct SpnTableRow {
  uint16_t spn;
  SpnValueTextKind textKind;
  SpnEnum enumeration;  // meaningful for SpnValueTextKind::Enumeration only
  SpnPlace can20;
  SpnPlace canFd;
  double scale;
  double offset;
  double minimum;
  double maximum;
  const char* name;   // identifier or self-test label; "" when the signal has neither
  const char* units;  // units text; "" when it has none
};

// Every row, in ascending signal-number order.
std::span<const SpnTableRow> SpnTableRows() noexcept;
// The row of `spn`, or nullptr when the number has no descriptor.
const SpnTableRow* FindSpnTableRow(uint32_t spn) noexcept;

// The place a row takes for a network type (the CAN 2.0 place wins when both bits are set), or
// nullptr when the network type has no bit the row answers to. The result never has kind Same.
const SpnPlace* SpnPlaceFor(const SpnTableRow& row, int32_t networkType) noexcept;

// Decode kind (2..5) of a place's field kind; 0 for None/Same.
uint32_t SpnDecodeKindOf(SpnFieldKind kind) noexcept;

// The value-to-text routine a row hands out.
SpnValueToText SpnValueToTextOf(const SpnTableRow& row) noexcept;

// Variant groups.
enum class SpnVariantRule : uint8_t { ByValue, ControlModeFamily };
struct SpnVariantGroup {
  SpnVariantRule rule;
  uint16_t selector;
  uint16_t members[3];  // members[2] is 0 for a pair
};
std::span<const SpnVariantGroup> SpnVariantGroups() noexcept;
// The group that `spn` belongs to, or nullptr.
const SpnVariantGroup* FindSpnVariantGroup(uint32_t spn) noexcept;
// The member that `selectorValue` picks in `group`, or 0 when it picks nothing.
uint16_t PickSpnVariantMember(const SpnVariantGroup& group, uint32_t selectorValue) noexcept;

// Frames that carry a device timestamp, and its signal.
struct SpnFrameTimestamp {
  uint16_t frameIndex;
  uint16_t spn;
};
std::span<const SpnFrameTimestamp> SpnFrameTimestamps() noexcept;
// The timestamp signal of `frameIndex`, or 0 when the frame carries none.
uint16_t FrameTimestampSpn(uint32_t frameIndex) noexcept;

}  // namespace kyvo::vireon6::networking
