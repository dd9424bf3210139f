/*
 * Converts unit names to and from the short form that fits a small fixed field, and packs that
 * form into two words. Storing runs ShortenUnitName, then PackUnitText; reading runs
 * UnpackUnitText, then TranslateUnitName. A name that is too long and has no key is cut at a
 * character boundary, so that loss is permanent.
 */
#include "diagnostics/config2/unit_names.h"

#include <algorithm>

#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics::config2 {

// Both tables expand the same list, so an index means the same name in each. The fixed size makes
// a list of more than kUnitNamePairs entries fail to compile.
constinit const UnitNamePair UnitNameTable8[kUnitNamePairs] = {
#define KYVO_UNIT_NAME(name, key8, key4) {name, key8},
#include "diagnostics/config2/unit_names_table.def"
#undef KYVO_UNIT_NAME
};

constinit const UnitNamePair UnitNameTable4[kUnitNamePairs] = {
#define KYVO_UNIT_NAME(name, key8, key4) {name, key4},
#include "diagnostics/config2/unit_names_table.def"
#undef KYVO_UNIT_NAME
};

namespace {

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence starting at `at` that ends within `end`, 0 when there is none.
size_t SequenceLength(std::string_view text, size_t at, size_t end) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t codePoint = 0;
  uint32_t lowest = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    // lowest is the smallest code point that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    length = 2, codePoint = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4, codePoint = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // A character that would cross the end is refused whole: a two-byte one starting at byte 7 of an
  // 8-byte limit is dropped.
  if (end - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    codePoint = codePoint << 6 | (byte & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Utf8Prefix(std::string_view text, int32_t maxBytes) {
  // A negative limit read as an unsigned size covers the whole text.
  const size_t limit = maxBytes < 0 ? text.size() : std::min(static_cast<size_t>(maxBytes), text.size());
  size_t at = 0;
  while (at < limit) {
    const size_t length = SequenceLength(text, at, limit);
    if (length == 0) break;
    at += length;
  }
  return std::string(text.substr(0, at));
}

std::string FindUnitKeyByName(std::string_view text, int32_t maxBytes, const UnitNamePair* table, size_t pairs) {
  // The signed comparison keeps a negative limit from turning into a huge one; such a text goes on
  // to the lookup.
  if (static_cast<int64_t>(text.size()) <= maxBytes) return std::string(text);
  // Only the given text is lowered, so table names have to be lower case to match.
  const std::string lower = string_util::toLower(text);
  for (size_t i = 0; table != nullptr && i < pairs; ++i) {
    if (table[i].name == lower) return std::string(table[i].key);
  }
  return Utf8Prefix(text, maxBytes);
}

std::string FindUnitNameByKey(std::string_view text, const UnitNamePair* table, size_t pairs) {
  for (size_t i = 0; table != nullptr && i < pairs; ++i) {
    if (table[i].key == text) return std::string(table[i].name);
  }
  return std::string(text);
}

std::string ShortenUnitName(std::string_view text, int32_t kind) {
  if (kind == 8) return FindUnitKeyByName(text, 8, UnitNameTable8, kUnitNamePairs);
  if (kind == 4) return FindUnitKeyByName(text, 4, UnitNameTable4, kUnitNamePairs);
  return {};
}

std::string TranslateUnitName(std::string_view text, int32_t kind) {
  if (kind == 8) return FindUnitNameByKey(text, UnitNameTable8, kUnitNamePairs);
  if (kind == 4) return FindUnitNameByKey(text, UnitNameTable4, kUnitNamePairs);
  return {};
}

void PackUnitText(std::string_view text, uint32_t& word0, uint32_t& word1) noexcept {
  uint8_t bytes[8] = {};
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 8), bytes);
  // The top byte is widened before the shift, since 0x80 or more would otherwise reach the sign
  // bit of an int. "m" packs to 0x0000006D.
  word0 = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  word1 = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
}

std::string UnpackUnitText(uint32_t word0, uint32_t word1) {
  std::string text;
  for (const uint32_t word : {word0, word1}) {
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<char>(word >> (8 * i));
      if (byte == '\0') return text;
      text.push_back(byte);
    }
  }
  // A text that fills all eight bytes has no zero terminator and ends here.
  return text;
}

double TimeBaseScale(int32_t timeBase, std::string& text) {
  switch (timeBase) {
    case 0:
      text = "per 100ms";
      return 1.0;
    case 1:
      text = "per sec";
      return 10.0;
    case 2:
      text = "per min";
      // 600 is ten 100 ms spans per second times 60 seconds.
      return 600.0;
    default:
      return 1.0;
  }
}

}  // namespace kyvo::vireon::diagnostics::config2
