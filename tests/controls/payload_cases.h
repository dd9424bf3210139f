#pragma once
// Table-driven payload checks: each case encodes into a buffer filled with a sentinel and
// names the bytes it must produce, or the status of a refusal (which writes nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "platform/status_code.h"

namespace kyvo::test {

using EncodeCall = std::function<vireon::StatusCode(uint8_t* data, uint8_t capacity, uint8_t* length)>;

struct PayloadCase {
  const char* what;
  EncodeCall encode;
  const char* bytes;  // expected payload, hex from byte 0; "" when the encoder refuses
  int32_t status = vireon::StatusCode::OK;
  uint8_t capacity = 64;
};

inline std::string Hex(const uint8_t* data, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", data[i]);
    s += buf;
  }
  return s;
}

inline void CheckPayloadCases(std::span<const PayloadCase> cases) {
  constexpr uint8_t kSentinel = 0xA5;
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t data[64];
    std::fill(std::begin(data), std::end(data), kSentinel);
    uint8_t length = kSentinel;
    EXPECT_EQ(static_cast<int32_t>(c.encode(data, c.capacity, &length)), c.status);
    const std::string expected = c.bytes;
    if (expected.empty()) {
      // A refused payload writes nothing; a too-small capacity reports length 0, a refused
      // leader leaves the length alone.
      EXPECT_EQ(length, c.status == vireon::StatusCode::CouldNotSerialize ? 0 : kSentinel);
      for (uint8_t b : data) ASSERT_EQ(b, kSentinel);
      continue;
    }
    const size_t n = (expected.size() + 1) / 3;
    ASSERT_EQ(length, n);
    EXPECT_EQ(Hex(data, n), expected);
    for (size_t i = n; i < 64; ++i) ASSERT_EQ(data[i], kSentinel) << "byte " << i << " written past the payload";
  }
}

}  // namespace kyvo::test
