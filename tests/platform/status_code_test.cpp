/*
 * Holds the status codes to their table by expanding each row of the .def file into a block of
 * expectations, so texts, enumerators and printed form are compared row by row. Values without a
 * row must give fixed fallback texts rather than fail. The C export is checked byte by byte,
 * because it fills the caller's buffer up to the given length and must leave the rest alone.
 */
#include "platform/status_code.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

using kyvo::vireon::StatusCode;

namespace {

std::string Printed(StatusCode code) {
  std::ostringstream os;
  os << code;
  return os.str();
}

TEST(StatusCode, EveryCodePrintsNameColonDescription) {
  std::set<std::string> names;
  int rows = 0;
// A row added to the table is checked here without further edits, but the counts of 179 below must
// follow. The set catches repeated names: two rows with one name would leave names.size() below
// rows.
#define KYVO_STATUS_CODE(value, name, description)                                  \
  ++rows;                                                                           \
  EXPECT_STREQ(StatusCode(value).GetName(), #name);                                 \
  EXPECT_STREQ(StatusCode(value).GetDescription(), description);                    \
  EXPECT_EQ(Printed(StatusCode(value)), std::string(#name) + ": " + description);   \
  EXPECT_EQ(static_cast<int32_t>(StatusCode::name), value);                         \
  names.insert(#name);
#include "platform/status_codes_table.def"
#undef KYVO_STATUS_CODE
  EXPECT_EQ(rows, 179);
  EXPECT_EQ(kyvo::vireon::StatusCodeCount(), 179);
  EXPECT_EQ(names.size(), 179u);
}

TEST(StatusCode, KnownTexts) {
  EXPECT_EQ(Printed(StatusCode::OK), "OK: No Error");
  EXPECT_EQ(Printed(StatusCode(-1006)), "CanOverflowed: CanOverflowed");
  EXPECT_NE(std::string(StatusCode(-10012).GetDescription()).find("properties.  This"), std::string::npos);
  EXPECT_STREQ(StatusCode(-10005).GetDescription(), "This is not supported");
  // -1 has no row, as the next test shows, so being an error does not depend on being in the
  // table.
  EXPECT_TRUE(StatusCode(-1).IsError());
  EXPECT_TRUE(StatusCode(1000).IsWarning());
}

TEST(StatusCode, ValuesWithoutRowGiveNotFoundTexts) {
  for (int32_t v : {1, -1, 999, 1001, -122, -1701, -10044, 10003, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(v);
    EXPECT_STREQ(StatusCode(v).GetName(), "Could not find name for StatusCode");
    EXPECT_STREQ(StatusCode(v).GetDescription(), "Could not find description for StatusCode");
    EXPECT_EQ(Printed(StatusCode(v)),
              "Could not find name for StatusCode: Could not find description for StatusCode");
  }
}

TEST(StatusCode, CExportWritesExactlyLenBytes) {
  struct Case {
    int32_t code;
    uint32_t len;
    const char* expected;
  };
  // The length counts the terminator: 4 leaves room for "RxT" and a zero, 1 for the zero alone.
  // Code 5 has no row, so 8 bytes hold the first seven characters of the fallback name.
  const Case cases[] = {
      {-1003, 4, "RxT"}, {-1003, 1, ""}, {0, 64, "OK"}, {-1003, 64, "RxTimeout"}, {5, 8, "Could n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char buf[80];
    std::memset(buf, 0x5A, sizeof buf);
    const char* r = c_kyvo_vireon_get_status_string(c.code, buf, c.len);
    EXPECT_EQ(r, buf);
    EXPECT_STREQ(buf, c.expected);
    for (uint32_t i = std::strlen(c.expected); i < c.len; ++i) EXPECT_EQ(buf[i], 0) << i;
    for (uint32_t i = c.len; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0x5A) << i;
  }
}

TEST(StatusCode, CExportRefusesNullBufferAndZeroLength) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_STREQ(c_kyvo_vireon_get_status_string(0, buf, 0), "InvalidParamValue");
  EXPECT_EQ(buf[0], 'x');
  EXPECT_STREQ(c_kyvo_vireon_get_status_string(0, nullptr, 10), "InvalidParamValue");
}

}  // namespace
