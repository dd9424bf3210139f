/*
 * Checks the text form of config values, one line per value: a signal number, a comma, a type
 * letter, an underscore and the value. The C writers produce such lines either in an allocated
 * block or in a caller's buffer, and the C readers pick one signal's value out of a text.
 * ParseConfigRecord walks a text line by line into records and accepts more letters than the
 * readers do, while FormatConfigRecord writes a record as an s_ line that the readers take back.
 * Allocated blocks go through Take, which copies and frees them.
 */
#include "capi/config_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using kyvo::vireon6::networking::FindConfigValue;
using kyvo::vireon6::networking::FormatConfigRecord;
using kyvo::vireon6::networking::ParseConfigRecord;

// Copies the text before freeing the block, and checks that the free function sets the pointer it
// is given to null. That pointer is the local copy, so the caller's own pointer is left stale and
// must be written again before use.
std::string Take(char* block) {
  std::string s = block ? block : "<null>";
  c_kyvo_vireon6_free_memory(&block);
  EXPECT_EQ(block, nullptr);
  return s;
}

TEST(ConfigText, WritersProduceOneLineInAnExactBlock) {
  // Starts as a non-null value that is not a real block, so the writer has to overwrite it without
  // reading or freeing it.
  char* out = reinterpret_cast<char*>(1);
  ASSERT_EQ(c_kyvo_vireon6_serialize_int(5, -3, &out), 0);
  // The seven characters are 5 , s _ - 3 and the newline.
  EXPECT_EQ(std::strlen(out), 7u);
  EXPECT_EQ(Take(out), "5,s_-3\n");
  ASSERT_EQ(c_kyvo_vireon6_serialize_bool(12, true, &out), 0);
  EXPECT_EQ(Take(out), "12,b_1\n");
  ASSERT_EQ(c_kyvo_vireon6_serialize_bool(12, false, &out), 0);
  EXPECT_EQ(Take(out), "12,b_0\n");
  ASSERT_EQ(c_kyvo_vireon6_serialize_pgn(991, 5, 100, &out), 0);
  EXPECT_EQ(Take(out), "991,p_5_100\n");
}

TEST(ConfigText, DoublesUseSixSignificantDigitsInTheClassicLocale) {
  struct Case {
    double value;
    const char* text;
  };
  // The form changes with the exponent: 100000 has exponent 5 and stays plain, 1234567 has 6 and
  // is rounded to 1.23457e+06, and 0.00001 has -5, below the limit of -4.
  const Case cases[] = {{0.5, "0.5"},         {0.1, "0.1"},       {100000.0, "100000"},
                        {1234567.0, "1.23457e+06"}, {0.00001, "1e-05"}, {-0.0, "-0"},
                        {INFINITY, "inf"},    {-INFINITY, "-inf"}, {-2.5e-7, "-2.5e-07"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = nullptr;
    ASSERT_EQ(c_kyvo_vireon6_serialize_double(7, &out, c.value), 0);
    EXPECT_EQ(Take(out), std::string("7,f_") + c.text + "\n");
  }
}

TEST(ConfigText, NoMallocRefusesALineThatDoesNotFit) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  // Size 8 is an exact fit: seven characters and the terminator.
  EXPECT_EQ(c_kyvo_vireon6_serialize_int_no_malloc(5, -3, buf, 8), 0);
  EXPECT_STREQ(buf, "5,s_-3\n");
  // A cut line could read back as another valid value (2051,s_19 -> 2051,s_1): refused, empty.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_kyvo_vireon6_serialize_int_no_malloc(5, -3, buf, 4), -10026);
  EXPECT_STREQ(buf, "");
  // The first byte behind the stated size is untouched.
  EXPECT_EQ(buf[4], 'x');
  // The whole line needs 11 bytes with its terminator. Cut to 9 it would hold "2051,s_1", which
  // reads as 1 and not 19.
  EXPECT_EQ(c_kyvo_vireon6_serialize_int_no_malloc(2051, 19, buf, 9), -10026);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(c_kyvo_vireon6_serialize_double_no_malloc(1, buf, sizeof buf, 0.25), 0);
  EXPECT_STREQ(buf, "1,f_0.25\n");
  EXPECT_EQ(c_kyvo_vireon6_serialize_bool_no_malloc(1, true, buf, sizeof buf), 0);
  EXPECT_EQ(c_kyvo_vireon6_serialize_pgn_no_malloc(991, 1, 2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "991,p_1_2\n");
  EXPECT_EQ(c_kyvo_vireon6_serialize_int_no_malloc(1, 1, nullptr, 8), -1002);
  EXPECT_EQ(c_kyvo_vireon6_serialize_int_no_malloc(1, 1, buf, 0), -1002);
  EXPECT_EQ(c_kyvo_vireon6_serialize_int(1, 1, nullptr), -1002);
}

TEST(ConfigText, ReadersTakeOnlyTheReadBackForm) {
  int32_t i = 99;
  double d = 99;
  bool b = false;
  uint16_t pgn = 9, period = 9;
  const std::string t1 = "5,s_-3\n";
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(5, t1.data(), t1.size(), &i), 0);
  EXPECT_EQ(i, -3);
  // The double reader takes the integer as the bits of a 32-bit float: 1065353216 is 0x3F800000,
  // which is 1.0.
  const std::string t2 = "5,s_1065353216\n";
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(5, t2.data(), t2.size(), &d), 0);
  EXPECT_EQ(d, 1.0);
  const std::string t3 = "7,s_2\n";
  EXPECT_EQ(c_kyvo_vireon6_deserialize_bool(7, t3.data(), t3.size(), &b), 0);
  EXPECT_TRUE(b);
  // Two 16-bit values share one number: 6553605 = 100 * 65536 + 5, so the low half is 5 and the
  // high half is 100.
  const std::string t4 = "991,s_6553605\n";
  EXPECT_EQ(c_kyvo_vireon6_deserialize_pgn(991, t4.data(), t4.size(), &pgn, &period), 0);
  EXPECT_EQ(pgn, 5);
  EXPECT_EQ(period, 100);

  struct Reject {
    std::string text;
    int32_t spn;
    int32_t status;
  };
  // -10004 means that no line has this signal number: asking for 2 must not match the tail of 12.
  // -1002 means the line is there but its value is not a plain 32-bit integer behind s_.
  // 4294967296 is 2^32 and does not fit.
  const Reject rejects[] = {
      {"12,s_5\n", 2, -10004},     {"7,s_1\n", 5, -10004},       {"5,f_0.5\n", 5, -1002},
      {"5,s_", 5, -1002},          {"5,s_+3\n", 5, -1002},       {"5,s_ 3\n", 5, -1002},
      {"5,s_4294967296\n", 5, -1002}, {"5,s", 5, -1002},        {"5,s_-\n", 5, -1002},
  };
  for (const Reject& r : rejects) {
    SCOPED_TRACE(r.text);
    i = 42;
    EXPECT_EQ(c_kyvo_vireon6_deserialize_int(r.spn, r.text.data(), r.text.size(), &i), r.status);
    EXPECT_EQ(i, 42) << "a failed read leaves the output";
  }
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(5, nullptr, 4, &i), -1002);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(5, "5,s_1", 0, &i), -1002);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(5, "5,s_1", 5, nullptr), -1002);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_pgn(5, "5,s_1", 5, &pgn, nullptr), -1002);
}

TEST(ConfigText, ALineBehindANewlineIsPreferredToTheFirstLine) {
  const std::string t = "5,s_1\n6,s_2\n5,s_3\n";
  int32_t i = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(5, t.data(), t.size(), &i), 0);
  EXPECT_EQ(i, 3);
  // "5,s_1" and its newline take offsets 0 to 5 and "6," takes 6 and 7, so the value part starts
  // at 8.
  EXPECT_EQ(FindConfigValue(6, t.size(), t.data()), 8u);
  EXPECT_EQ(FindConfigValue(-1, 4, "-1,s"), 3u);
}

TEST(ConfigText, ParseConfigRecordTable) {
  struct Case {
    std::string text;
    int status;
    uint16_t spn;
    int32_t value;
  };
  // An f_ value is stored as the bits of a float. memcpy gets those bits without breaking the
  // aliasing rules.
  float big = 1234570.0f;
  int32_t bigBits;
  std::memcpy(&bigBits, &big, 4);
  // The signal number keeps its low 16 bits: 70000 - 65536 = 4464. An unknown letter gives -2,
  // other failures -1002. 1e39 is above the largest float, about 3.4e38, and 1e-40 is below the
  // smallest normal one, about 1.2e-38.
  const Case cases[] = {
      {"5,s_-3\n", 0, 5, -3},
      {"991,p_5_100\n", 0, 991, 5 + 100 * 65536},
      {"7,f_1.23457e+06\n", 0, 7, bigBits},
      {"70000,s_1\n", 0, 4464, 1},
      {"4,u_7\n", 0, 4, 7},
      {"4,b_2\n", 0, 4, 2},
      {"  \n 4,s_+9\n", 0, 4, 9},
      {"3,x_1\n", -2, 0, 0},
      {"3;s_1\n", -1002, 0, 0},
      {"3,s_abc\n", -1002, 0, 0},
      {"3,f_1e39\n", -1002, 0, 0},
      {"3,f_1e-40\n", -1002, 0, 0},
      {"3,p_5\n", -1002, 0, 0},
      {"3,s_", -1002, 0, 0},
      {"3,", -1002, 0, 0},
      {"3", -1002, 0, 0},
      {"3,s_2147483648\n", -1002, 0, 0},
      {"", -1002, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Marker values show whether a failed parse wrote to the record, which has to stay as it was,
    // like pos.
    _ConfigAllElement rec{111, 222};
    size_t pos = 0;
    EXPECT_EQ(ParseConfigRecord(c.text.data(), c.text.size(), &rec, &pos), c.status);
    if (c.status == 0) {
      EXPECT_EQ(uint16_t{rec.spn}, c.spn);
      EXPECT_EQ(int32_t{rec.value}, c.value);
      EXPECT_EQ(pos, c.text.size());
    } else {
      EXPECT_EQ(uint16_t{rec.spn}, 111);
      EXPECT_EQ(int32_t{rec.value}, 222);
      EXPECT_EQ(pos, 0u);
    }
  }
}

TEST(ConfigText, ParseWalksLinesAndSkipsEmptyOnes) {
  // Three records are expected from four lines, the last without a newline. A failed parse leaves
  // pos in place, so the loop below has to test the status as well or it would not end.
  const std::string t = "1,s_10\n\n2,f_0.5\n3,b_1";
  std::vector<_ConfigAllElement> recs;
  size_t pos = 0;
  _ConfigAllElement r{};
  while (pos < t.size() && ParseConfigRecord(t.data(), t.size(), &r, &pos) == 0) recs.push_back(r);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(uint16_t{recs[1].spn}, 2);
  EXPECT_EQ(int32_t{recs[2].value}, 1);
  EXPECT_EQ(pos, t.size());
}

// The parser never looks at or past the length it was given: the buffer here has no
// terminator and ends right behind the digits (AddressSanitizer checks the bound).
TEST(ConfigText, ParsingStaysInsideAnUnterminatedBuffer) {
  const std::string texts[] = {"12,s_345", "12,f_0.75", "12,p_3_4", "12,s_", "12"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto heap = std::make_unique<char[]>(t.size());
    std::memcpy(heap.get(), t.data(), t.size());
    _ConfigAllElement r{};
    size_t pos = 0;
    // The status is ignored because some of these texts are cut short on purpose. Only the bounds
    // matter here.
    ParseConfigRecord(heap.get(), t.size(), &r, &pos);
    EXPECT_LE(pos, t.size());
    int32_t i = 0;
    c_kyvo_vireon6_deserialize_int(12, heap.get(), static_cast<uint32_t>(t.size()), &i);
  }
  auto heap = std::make_unique<char[]>(8);
  std::memcpy(heap.get(), "12,s_345", 8);
  int32_t i = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(12, heap.get(), 8, &i), 0);
  EXPECT_EQ(i, 345);
}

TEST(ConfigText, FormatAndReadBackRoundTrip) {
  char line[512];
  const _ConfigAllElement rec{65535, INT32_MIN};
  ASSERT_EQ(FormatConfigRecord(line, sizeof line, &rec), 0);
  EXPECT_STREQ(line, "65535,s_-2147483648\n");
  int32_t i = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(65535, line, std::strlen(line), &i), 0);
  EXPECT_EQ(i, INT32_MIN);
  // Unlike the no_malloc writers, this one cuts the line to three characters and a terminator and
  // still returns 0.
  EXPECT_EQ(FormatConfigRecord(line, 4, &rec), 0);
  EXPECT_STREQ(line, "655");
  EXPECT_EQ(FormatConfigRecord(nullptr, 4, &rec), -1002);
  EXPECT_EQ(FormatConfigRecord(line, 4, nullptr), -1002);
  // A null address is accepted, not only the address of a null pointer.
  c_kyvo_vireon6_free_memory(nullptr);
}

}  // namespace
