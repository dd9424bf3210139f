/*
 * Checks the helpers that fit unit names into text fields of eight or four bytes and restore them.
 * Names too long for a field are swapped for a numbered key from a table, or cut at a whole UTF-8
 * character when the table has no entry. Packing spreads such text over two words, and unpacking
 * feeds the translation back to the full name. The scale for a time base is checked separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/config2/unit_names.h"

namespace {

using namespace kyvo::vireon::diagnostics::config2;

TEST(UnitNames, TablesPairTheSameNames) {
  for (size_t i = 0; i < kUnitNamePairs; ++i) {
    EXPECT_EQ(UnitNameTable8[i].name, UnitNameTable4[i].name);
    EXPECT_EQ(UnitNameTable8[i].key.size(), 8u);
    EXPECT_EQ(UnitNameTable4[i].key.size(), 4u);
  }
  // The number in a key is one more than its index: entry 16 holds "______17" and entry 18 holds
  // "__19".
  EXPECT_EQ(UnitNameTable8[16].name, "centimeters");
  EXPECT_EQ(UnitNameTable8[16].key, "______17");
  EXPECT_EQ(UnitNameTable4[18].key, "__19");
}

TEST(UnitNames, ShortenAndTranslate) {
  // A name that fits is kept even if the table lists it, as "degrees" shows; only a longer one is
  // looked up, ignoring case. Sizes other than 8 and 4 give an empty text.
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  } cases[] = {
      {"rotations 8", ShortenUnitName("rotations", 8), "______03"},
      {"Rotations 8", ShortenUnitName("Rotations", 8), "______03"},
      {"rotation fits", ShortenUnitName("rotation", 8), "rotation"},
      {"degrees fits", ShortenUnitName("degrees", 8), "degrees"},
      {"centimeters 8", ShortenUnitName("centimeters", 8), "______17"},
      {"unknown word cut", ShortenUnitName("Millimeters", 8), "Millimet"},
      {"degrees 4", ShortenUnitName("degrees", 4), "__06"},
      {"deg 4 fits", ShortenUnitName("deg", 4), "deg"},
      {"legacy 4", ShortenUnitName("legacy", 4), "__01"},
      {"kind 5", ShortenUnitName("rotations", 5), ""},
      {"key 8", TranslateUnitName("______03", 8), "rotations"},
      {"8-byte key as kind 4", TranslateUnitName("______03", 4), "______03"},
      {"key 4", TranslateUnitName("__03", 4), "rotations"},
      {"capitals are no key", TranslateUnitName("ROTATIONS", 8), "ROTATIONS"},
      {"single digit is no key", TranslateUnitName("______3", 8), "______3"},
      {"empty", TranslateUnitName("", 8), ""},
      {"kind 0", TranslateUnitName("______03", 0), ""},
      // A two-byte character cut by the limit is dropped whole.
      {"cut character", ShortenUnitName("abcdefg\xC3\xA9", 8), "abcdefg"},
      {"lone continuation", ShortenUnitName("a\x80" "bcdefghij", 8), "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(UnitNames, Utf8PrefixAcceptsOnlyWholeValidSequences) {
  // The first broken sequence ends the prefix, so the valid "z" after it is lost too. A negative
  // limit means no limit.
  struct Case {
    const char* what;
    std::string text;
    int32_t maxBytes;
    std::string expected;
  } cases[] = {
      {"ascii within limit", "abcdef", 4, "abcd"},
      {"negative limit covers all", "abc\xE2\x82\xAC", -1, "abc\xE2\x82\xAC"},
      {"three-byte euro", "\xE2\x82\xAC!", 8, "\xE2\x82\xAC!"},
      {"four-byte character", "\xF0\x9F\x98\x80x", 8, "\xF0\x9F\x98\x80x"},
      {"four-byte cut at limit", "a\xF0\x9F\x98\x80", 4, "a"},
      {"overlong C0 80", "a\xC0\x80z", 8, "a"},
      {"overlong E0 80 80", "a\xE0\x80\x80z", 8, "a"},
      {"surrogate ED A0 80", "a\xED\xA0\x80z", 8, "a"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80z", 8, "a"},
      {"F8 lead", "a\xF8\x80\x80\x80\x80", 8, "a"},
      {"missing continuation", "a\xC3z", 8, "a"},
      {"zero limit", "abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.maxBytes), c.expected) << c.what;
}

TEST(UnitNames, PackAndUnpack) {
  uint32_t word0 = 1;
  uint32_t word1 = 1;
  PackUnitText("deg", word0, word1);
  // The first character goes into the lowest byte: 'd' is 0x64, 'e' 0x65, 'g' 0x67.
  EXPECT_EQ(word0, 0x00676564u);
  EXPECT_EQ(word1, 0u);
  PackUnitText("", word0, word1);
  EXPECT_EQ(word0, 0u);
  EXPECT_EQ(word1, 0u);
  PackUnitText("______03", word0, word1);
  EXPECT_EQ(UnpackUnitText(word0, word1), "______03");
  PackUnitText("abcdefghij", word0, word1);
  EXPECT_EQ(UnpackUnitText(word0, word1), "abcdefgh");
  // Unpacking stops at the first zero byte, so the full second word is ignored here and in the
  // next check.
  EXPECT_EQ(UnpackUnitText(0x41414100, 0x42424242), "");
  EXPECT_EQ(UnpackUnitText(0x00414141, 0x42424242), "AAA");
  // 0x5F is an underscore, and 0x36305F5F read from the low byte is "__06", which together make
  // the key "______06".
  EXPECT_EQ(TranslateUnitName(UnpackUnitText(0x5F5F5F5F, 0x36305F5F), 8), "degrees");
}

TEST(UnitNames, TimeBaseScale) {
  // The scale counts 100 ms periods: 10 in a second, 600 in a minute. An unknown base gives 1.0
  // and leaves the text as it was.
  std::string text = "kept";
  EXPECT_EQ(TimeBaseScale(0, text), 1.0);
  EXPECT_EQ(text, "per 100ms");
  EXPECT_EQ(TimeBaseScale(1, text), 10.0);
  EXPECT_EQ(text, "per sec");
  EXPECT_EQ(TimeBaseScale(2, text), 600.0);
  EXPECT_EQ(text, "per min");
  text = "kept";
  EXPECT_EQ(TimeBaseScale(3, text), 1.0);
  EXPECT_EQ(TimeBaseScale(-1, text), 1.0);
  EXPECT_EQ(text, "kept");
}

}  // namespace
