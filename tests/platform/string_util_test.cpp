/*
 * Pins down the edge cases of the string helpers: how many bytes a copy writes, when an append
 * stops, and how text is cut into tokens. Buffers are filled with a marker character first, so a
 * write past the allowed size shows up as a changed marker. The two splitters are tested
 * separately because they disagree on empty fields.
 */
#include "platform/string_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace kyvo::vireon::string_util;

namespace {

TEST(StringUtil, SafeStrcpyWritesExactlySizeBytes) {
  struct Case {
    const char* src;
    uint64_t size;
    const char* expected;
  };
  for (const Case& c : {Case{"abcde", 4, "abc"}, Case{"ab", 6, "ab"}, Case{"abc", 1, ""}, Case{"", 3, ""}}) {
    SCOPED_TRACE(c.src);
    std::array<char, 16> buf;
    buf.fill('#');
    safe_strcpy(buf.data(), c.src, c.size);
    EXPECT_STREQ(buf.data(), c.expected);
    // The space after the text is zero-filled up to the size: "ab" with size 6 writes two
    // characters and four zeros.
    for (uint64_t i = std::strlen(c.expected); i < c.size; ++i) EXPECT_EQ(buf[i], 0);
    for (uint64_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
  }
}

TEST(StringUtil, SafeStrcpyFourArgumentsAndDegenerateSizes) {
  std::array<char, 10> buf;
  buf.fill('#');
  // The smaller size, 4, sets the limit. Had 10 governed the zero fill, bytes 4 to 9 would no
  // longer hold the marker.
  safe_strcpy(buf.data(), "abc", 10, 4);
  EXPECT_STREQ(buf.data(), "abc");
  for (size_t i = 4; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
  // Size 0 and null pointers leave room for nothing: nothing is written.
  buf.fill('#');
  safe_strcpy(buf.data(), "abc", 0);
  EXPECT_EQ(buf[0], '#');
  // A null source acts like an empty one: buf[0] turns from '#' into the terminator.
  safe_strcpy(buf.data(), nullptr, 3);
  EXPECT_STREQ(buf.data(), "");
  EXPECT_EQ(safe_strcpy(nullptr, "abc", 3), nullptr);
}

TEST(StringUtil, SafeStrcat) {
  char a[8] = "ab";
  // The size is that of the whole destination, not of the free part: two characters present, two
  // appended and the terminator make 5.
  safe_strcat(a, "cdef", 5);
  EXPECT_STREQ(a, "abcd");
  char b[8] = "abcd";
  safe_strcat(b, "ef", 5);
  EXPECT_STREQ(b, "abcd");
  char c[8] = "ab";
  // The fourth argument caps the characters appended, so 'c' alone is taken although 8 bytes would
  // hold more.
  safe_strcat(c, "cdef", 8, 1);
  EXPECT_STREQ(c, "abc");
  // A destination without terminator inside size is treated as full.
  char d[4] = {'w', 'x', 'y', 'z'};
  safe_strcat(d, "q", 4);
  EXPECT_EQ(std::string(d, 4), "wxyz");
  safe_strcat(d, "q", 0);
  EXPECT_EQ(std::string(d, 4), "wxyz");
}

std::vector<std::string> Tokens(std::string text, const char* delimiters) {
  std::vector<std::string> out;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  // The tokenizer works through a char* cursor, so it gets a writable, terminated copy that must
  // outlive the loop. A null result ends the loop; an empty token does not.
  char* cursor = buf.data();
  while (char* t = safe_strtok(&cursor, delimiters)) out.emplace_back(t);
  return out;
}

TEST(StringUtil, SafeStrtok) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("a,,b", ","), (V{"a", "b"}));
  EXPECT_EQ(Tokens(",a", ","), (V{"a"}));
  // Leading and repeated delimiters are skipped, yet text without any token still gives one empty
  // token before the null.
  EXPECT_EQ(Tokens(",,,", ","), (V{""}));
  EXPECT_EQ(Tokens("", ","), (V{""}));
  EXPECT_EQ(Tokens("a b;c", " ;"), (V{"a", "b", "c"}));
  EXPECT_EQ(Tokens("a,b", ""), (V{"a,b"}));
  char* null_cursor = nullptr;
  EXPECT_EQ(safe_strtok(&null_cursor, ","), nullptr);
  EXPECT_EQ(safe_strtok(nullptr, ","), nullptr);
}

TEST(StringUtil, StringSplitFollowsGetline) {
  using V = std::vector<std::string>;
  // Unlike safe_strtok, empty fields at the start and in the middle are kept, while a trailing
  // delimiter adds none.
  EXPECT_EQ(string_split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(string_split("a,b,", ','), (V{"a", "b"}));
  EXPECT_EQ(string_split(",a", ','), (V{"", "a"}));
  EXPECT_TRUE(string_split("", ',').empty());
}

TEST(StringUtil, CopiesAndCase) {
  const double src[5] = {1, 2, 3, 4, 5};
  double dst[10] = {};
  EXPECT_EQ(safe_copyDoubles(dst, src, 3), 3);
  EXPECT_EQ(dst[2], 3);
  EXPECT_EQ(dst[3], 0);
  // The result is the number of elements copied. Ten are asked for but src has five, so five are
  // copied.
  EXPECT_EQ(safe_copyDoubles(dst, src, 10), 5);
  EXPECT_EQ(safe_copyDoubles(dst, src, -1), 0);
  char m[10] = {};
  EXPECT_EQ(safe_memcpy(m, "0123456789", 10, 4), 4u);
  EXPECT_EQ(std::string(m), "0123");
  EXPECT_EQ(strcmp_nocase("CAN0", "can0"), 0);
  EXPECT_LT(strcmp_nocase("a", "b"), 0);
  EXPECT_EQ(toLower("CAN0"), "can0");
  EXPECT_EQ(toUpper("ferrik q"), "FERRIK Q");
  std::string s = "AbC";
  makeLower(s);
  EXPECT_EQ(s, "abc");
  makeUpper(s);
  EXPECT_EQ(s, "ABC");
}

}  // namespace
