#pragma once
// Unit names of the legacy encoder's configuration and status: a unit text lives in a field of
// eight (or four) bytes, and common names that do not fit are stored as short keys
// ("rotations" as "______03"). Also the packing of such a text into two block words and the
// texts and scales of the encoder's velocity time base.
//
// The tables are constant data: nothing builds or destroys them, so any thread reads them at
// any time, also while the process exits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kyvo::vireon::diagnostics::config2 {

struct UnitNamePair {
  std::string_view name;
  std::string_view key;
};

inline constexpr size_t kUnitNamePairs = 19;
extern const UnitNamePair UnitNameTable8[kUnitNamePairs];  // keys of eight bytes
extern const UnitNamePair UnitNameTable4[kUnitNamePairs];  // keys of four bytes

// The stored form of a unit text for a field of `kind` bytes (8 or 4; any other kind gives "").
std::string ShortenUnitName(std::string_view text, int32_t kind);
// The unit name of a stored text (kind 8 or 4; any other kind gives "").
std::string TranslateUnitName(std::string_view text, int32_t kind);

// A text that fits in `maxBytes` unchanged; else the key of its unit name (matched without
// regard to case); else its longest prefix of whole UTF-8 characters within `maxBytes`.
std::string FindUnitKeyByName(std::string_view text, int32_t maxBytes, const UnitNamePair* table, size_t pairs);
// The unit name of a key (exact match), else the text unchanged.
std::string FindUnitNameByKey(std::string_view text, const UnitNamePair* table, size_t pairs);
// The longest prefix of whole, valid UTF-8 sequences (no overlong forms, no surrogates, nothing
// above U+10FFFF) within the first `maxBytes` bytes; a negative `maxBytes` covers the whole text.
std::string Utf8Prefix(std::string_view text, int32_t maxBytes);

// The first eight bytes of the text, zero-filled, as two little-endian words.
void PackUnitText(std::string_view text, uint32_t& word0, uint32_t& word1) noexcept;
// The bytes of the two words before the first zero byte.
std::string UnpackUnitText(uint32_t word0, uint32_t word1);

// Time base 0, 1, 2 sets the text "per 100ms", "per sec", "per min" and returns the factor from
// a velocity per 100 ms (1, 10, 600); any other value leaves the text and returns 1.
double TimeBaseScale(int32_t timeBase, std::string& text);

}  // namespace kyvo::vireon::diagnostics::config2
