/*
 * Turns configuration values into text lines and back, with the 32-bit raw value as the meeting
 * point of both directions. The serialisers build a tagged line and hand it out as a heap block or
 * copy it into the caller's buffer. ParseConfigRecord reduces such a line to a number and raw
 * bits, and FormatConfigRecord prints those bits in the s form, the only form the deserialisers
 * accept. So "1877,f_1" becomes raw 1065353216, then "1877,s_1065353216", which reads back as 1.0.
 * The exported functions keep no state between calls, and each runs its body inside Guarded.
 */
#include "capi/config_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <string_view>

#include "platform/c_export_guard.h"
#include "platform/status_code.h"

using kyvo::vireon::StatusCode;

namespace kyvo::vireon6::networking {

namespace {

// A fixed set of characters, so the parse does not change with the process's C locale as isspace
// could.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer in [pos, end) as the C library's long conversion reads it (white space
// skipped, optional sign), limited to the signed 32-bit range.
bool ReadLongInt(const char* text, size_t end, size_t& pos, int32_t& out) {
  // Works on a copy of the position; pos and out are written only once the whole number has been
  // accepted.
  size_t p = pos;
  while (p < end && IsSpace(text[p])) ++p;
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  // At most one sign has been consumed by now, so "--5", a lone "-" and an empty rest all end
  // here.
  if (p >= end || !IsDigit(text[p])) return false;
  int64_t v = 0;
  for (; p < end && IsDigit(text[p]); ++p) {
    v = v * 10 + (text[p] - '0');
    // Tested after each digit, so a long digit string cannot overflow the 64-bit total. The limit
    // is one above INT32_MAX because the sign is applied later: the digits of -2147483648 must
    // pass, while +2147483648 is caught by the range check below.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  pos = p;
  return true;
}

// The strict read-back form: optional minus, at least one digit, nothing skipped.
bool ReadPlainInt(const char* text, size_t end, size_t pos, int32_t& out) {
  // A line that ends right after "s_" arrives with pos equal to end and has no digit to read.
  if (pos >= end) return false;
  const auto r = std::from_chars(text + pos, text + end, out, 10);
  return r.ec == std::errc() && text[pos] != '+';
}

// A single-precision number as the C library's conversion reads it: white space skipped,
// optional sign, decimal or exponent form, inf and nan. Out of range (overflow, or a result
// below the normal range from nonzero digits) is refused.
bool ReadFloat(const char* text, size_t end, size_t& pos, float& out) {
  size_t p = pos;
  while (p < end && IsSpace(text[p])) ++p;
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  // from_chars takes a minus of its own, so without this test "+-5" or "--5" would pass with a
  // second sign.
  if (p >= end || text[p] == '+' || text[p] == '-') return false;
  float v = 0;
  const auto r = std::from_chars(text + p, text + end, v, std::chars_format::general);
  if (r.ec != std::errc()) return false;
  const std::string_view digits(text + p, static_cast<size_t>(r.ptr - (text + p)));
  // Only the spellings of inf and nan contain these letters. They skip the range checks below,
  // which would otherwise refuse a written infinity.
  const bool literalSpecial = digits.find_first_of("iInN") != std::string_view::npos;
  if (!literalSpecial) {
    if (std::isinf(v)) return false;
    // Looks only at the digits before the exponent: "0e5" is a true zero and is accepted, whereas
    // "1e-60" has a nonzero digit, so a zero result means underflow and is refused.
    const bool nonzeroMantissa = digits.substr(0, digits.find_first_of("eE")).find_first_of("123456789") !=
                                 std::string_view::npos;
    if (std::fpclassify(v) == FP_SUBNORMAL || (v == 0.0f && nonzeroMantissa)) return false;
  }
  // The sign was taken off before the conversion, so it is put back here; "-0" keeps its negative
  // zero.
  out = negative ? -v : v;
  pos = static_cast<size_t>(r.ptr - text);
  return true;
}

std::string FormatLine(int32_t spn, char tag, const std::string& value) {
  std::string line = std::to_string(spn);
  line += ',';
  line += tag;
  line += '_';
  line += value;
  line += '\n';
  return line;
}

// The classic locale keeps the decimal point a point and leaves out digit grouping, whatever
// global locale the program has set; a comma would break the line's syntax. The stream's default
// precision gives six significant digits: 0.1234567 is written as 0.123457, and 1234567 as
// 1.23457e+06, a form ReadFloat accepts.
std::string DoubleText(double value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

// Gives the caller ownership of a zero-terminated copy. The output is set to null before the
// allocation, so a failed allocation leaves null and not a stale pointer; the extra zeroed byte
// from calloc is the terminator.
int32_t Allocate(const std::string& line, char** out) {
  if (out == nullptr) return StatusCode::InvalidParamValue;
  *out = nullptr;
  char* block = static_cast<char*>(std::calloc(line.size() + 1, 1));
  if (block == nullptr) return StatusCode::CouldNotSerialize;
  std::memcpy(block, line.data(), line.size());
  *out = block;
  return StatusCode::OK;
}

// Copies a whole line into the caller's buffer. A line that does not fit is refused and
// leaves an empty string: a cut line could read back as a different valid value.
int32_t CopyOut(const std::string& line, char* dst, uint32_t capacity) {
  if (dst == nullptr || capacity == 0) return StatusCode::InvalidParamValue;
  std::memset(dst, 0, capacity);
  // The terminator counts: "1,b_1\n" has 6 characters and needs a capacity of 7. The buffer is
  // already zeroed here, which is what leaves the empty string on refusal.
  if (line.size() + 1 > capacity) return StatusCode::CouldNotSerialize;
  std::memcpy(dst, line.data(), line.size());
  return StatusCode::OK;
}

// The raw 32-bit value of the signal's read-back line.
int32_t ReadBack(int32_t spn, const char* text, uint32_t length, int32_t& raw) {
  if (text == nullptr || length == 0) return StatusCode::InvalidParamValue;
  const size_t at = FindConfigValue(spn, length, text);
  if (at == kConfigNotFound) return StatusCode::NotFound;
  // The offset never exceeds length, so the subtraction cannot wrap. It may equal length when the
  // text stops at the comma, hence the size test before the two characters are read.
  if (length - at < 2 || text[at] != 's' || text[at + 1] != '_') return StatusCode::InvalidParamValue;
  return ReadPlainInt(text, length, at + 2, raw) ? StatusCode::OK : StatusCode::InvalidParamValue;
}

}  // namespace

// Matches the number only at the start of a line: searching for "\n877," keeps 877 from being
// found inside "1877,". The beginning of the text has no newline before it and is tried
// separately, after the search, so a later line with the same number wins over the first one.
size_t FindConfigValue(int32_t spn, size_t length, const char* text) {
  if (text == nullptr) return kConfigNotFound;
  const std::string number = std::to_string(spn) + ",";
  const std::string_view all(text, length);
  const size_t a = all.find("\n" + number);
  // The 1 steps over the newline: in "5,s_1\n877,s_2" the match is at 5 and "877," has 4
  // characters, giving 10, the offset of the tag.
  if (a != std::string_view::npos) return a + 1 + number.size();
  if (all.substr(0, number.size()) == number) return number.size();
  return kConfigNotFound;
}

// Advances a local position and stores results only at the end, so a caller can loop over a text
// until the position reaches length. For "1877,s_2\n" the position goes 4 (comma), 5 (tag), 7
// (value), 8 (newline) and is returned as 9.
int ParseConfigRecord(const char* text, size_t length, _ConfigAllElement* record, size_t* position) {
  if (text == nullptr || record == nullptr || position == nullptr) return StatusCode::InvalidParamValue;
  size_t p = *position;
  if (p >= length) return StatusCode::InvalidParamValue;
  int32_t spn = 0;
  if (!ReadLongInt(text, length, p, spn)) return StatusCode::InvalidParamValue;
  if (p >= length || text[p] != ',') return StatusCode::InvalidParamValue;
  if (++p >= length) return StatusCode::InvalidParamValue;
  const char tag = text[p];
  // This can move p past length, so the cases below compare it with length before reading a value.
  p += 2;  // the tag and the separator behind it
  int32_t raw = 0;
  switch (tag) {
    case 's':
    case 'u':
    case 'b':
      if (p >= length || !ReadLongInt(text, length, p, raw)) return StatusCode::InvalidParamValue;
      break;
    case 'f': {
      float f = 0;
      if (p >= length || !ReadFloat(text, length, p, f)) return StatusCode::InvalidParamValue;
      // Keeps the bits of the float, not its rounded value: 1.0 becomes 1065353216.
      std::memcpy(&raw, &f, sizeof raw);
      break;
    }
    case 'p': {
      int32_t first = 0;
      int32_t second = 0;
      if (p >= length || !ReadLongInt(text, length, p, first)) return StatusCode::InvalidParamValue;
      if (p >= length || text[p] != '_') return StatusCode::InvalidParamValue;
      ++p;
      if (!ReadLongInt(text, length, p, second)) return StatusCode::InvalidParamValue;
      // Frame in the low half, period in the high half: "71_20" gives 20 * 65536 + 71 = 1310791.
      // The masks keep a negative first number from spilling its sign bits into the period.
      raw = static_cast<int32_t>((static_cast<uint32_t>(first) & 0xFFFF) |
                                 ((static_cast<uint32_t>(second) & 0xFFFF) << 16));
      break;
    }
    default:
      return -2;
  }
  record->spn = static_cast<uint16_t>(spn);
  // The position then steps over the one character behind the value, normally the newline; the
  // minimum holds it at length when the last line has none.
  record->value = raw;
  *position = std::min(p + 1, length);
  return StatusCode::OK;
}

// Unlike CopyOut, this cuts a line that does not fit and still returns OK, so the buffer size is
// up to the caller. The longest line, "65535,s_-2147483648\n", has 20 characters, so 21 bytes hold
// any record.
int FormatConfigRecord(char* dst, size_t capacity, const _ConfigAllElement* record) {
  if (dst == nullptr || record == nullptr || capacity == 0) return StatusCode::InvalidParamValue;
  const std::string line = std::to_string(record->spn) + ",s_" + std::to_string(record->value) + "\n";
  const size_t n = std::min(line.size(), capacity - 1);
  std::memcpy(dst, line.data(), n);
  dst[n] = '\0';
  return StatusCode::OK;
}

}  // namespace kyvo::vireon6::networking

using namespace kyvo::vireon6::networking;

namespace {
// These four builders serve both the allocating and the no_malloc exports, so the two forms of a
// value cannot differ in text.
std::string IntLine(int32_t spn, int32_t value) { return FormatLine(spn, 's', std::to_string(value)); }
std::string DoubleLine(int32_t spn, double value) { return FormatLine(spn, 'f', DoubleText(value)); }
std::string BoolLine(int32_t spn, bool value) { return FormatLine(spn, 'b', value ? "1" : "0"); }
std::string PgnLine(int32_t spn, uint16_t pgn, uint16_t period) {
  return FormatLine(spn, 'p', std::to_string(pgn) + "_" + std::to_string(period));
}

}  // namespace

// A failure that escapes an export's body reports as CouldNotSerialize.
template <typename F>
int32_t Guarded(F&& f) noexcept {
  return kyvo::vireon::platform::GuardedExport(StatusCode::CouldNotSerialize, std::forward<F>(f));
}

int32_t c_kyvo_vireon6_serialize_int(int32_t spn, int32_t value, char** out) {
  return Guarded([&] { return Allocate(IntLine(spn, value), out); });
}
int32_t c_kyvo_vireon6_serialize_double(int32_t spn, char** out, double value) {
  return Guarded([&] { return Allocate(DoubleLine(spn, value), out); });
}
int32_t c_kyvo_vireon6_serialize_bool(int32_t spn, bool value, char** out) {
  return Guarded([&] { return Allocate(BoolLine(spn, value), out); });
}
int32_t c_kyvo_vireon6_serialize_pgn(int32_t spn, uint16_t pgn, uint16_t period, char** out) {
  return Guarded([&] { return Allocate(PgnLine(spn, pgn, period), out); });
}
// The line is still built in a std::string first; what the no_malloc forms spare the caller is a
// block to release.
int32_t c_kyvo_vireon6_serialize_int_no_malloc(int32_t spn, int32_t value, char* dst, uint32_t capacity) {
  return Guarded([&] { return CopyOut(IntLine(spn, value), dst, capacity); });
}
int32_t c_kyvo_vireon6_serialize_double_no_malloc(int32_t spn, char* dst, uint32_t capacity, double value) {
  return Guarded([&] { return CopyOut(DoubleLine(spn, value), dst, capacity); });
}
int32_t c_kyvo_vireon6_serialize_bool_no_malloc(int32_t spn, bool value, char* dst, uint32_t capacity) {
  return Guarded([&] { return CopyOut(BoolLine(spn, value), dst, capacity); });
}
int32_t c_kyvo_vireon6_serialize_pgn_no_malloc(int32_t spn, uint16_t pgn, uint16_t period, char* dst,
                                               uint32_t capacity) {
  return Guarded([&] { return CopyOut(PgnLine(spn, pgn, period), dst, capacity); });
}

int32_t c_kyvo_vireon6_deserialize_int(int32_t spn, const char* text, uint32_t length, int32_t* out) {
  // The stated return type makes the status constant and the int32_t result agree; the other
  // deserialisers do the same.
  return Guarded([&]() -> int32_t {
    if (out == nullptr) return StatusCode::InvalidParamValue;
    int32_t raw = 0;
    const int32_t r = ReadBack(spn, text, length, raw);
    if (r == 0) *out = raw;
    return r;
  });
}
int32_t c_kyvo_vireon6_deserialize_double(int32_t spn, const char* text, uint32_t length, double* out) {
  return Guarded([&]() -> int32_t {
    if (out == nullptr) return StatusCode::InvalidParamValue;
    int32_t raw = 0;
    const int32_t r = ReadBack(spn, text, length, raw);
    if (r == 0) {
      float f;
      // Reinterprets the raw bits as a float, then widens it, so the result has single precision:
      // a stored 0.1 reads back as about 0.1000000015.
      std::memcpy(&f, &raw, sizeof f);
      *out = f;
    }
    return r;
  });
}
int32_t c_kyvo_vireon6_deserialize_bool(int32_t spn, const char* text, uint32_t length, bool* out) {
  return Guarded([&]() -> int32_t {
    if (out == nullptr) return StatusCode::InvalidParamValue;
    int32_t raw = 0;
    const int32_t r = ReadBack(spn, text, length, raw);
    if (r == 0) *out = raw != 0;
    return r;
  });
}
int32_t c_kyvo_vireon6_deserialize_pgn(int32_t spn, const char* text, uint32_t length, uint16_t* pgn,
                                       uint16_t* period) {
  return Guarded([&]() -> int32_t {
    if (pgn == nullptr || period == nullptr) return StatusCode::InvalidParamValue;
    int32_t raw = 0;
    const int32_t r = ReadBack(spn, text, length, raw);
    // Undoes the packing of the p tag: 1310791 gives frame 71 and period 20. Both outputs were
    // checked beforehand, so they are written together or not at all.
    if (r == 0) {
      *pgn = static_cast<uint16_t>(static_cast<uint32_t>(raw) & 0xFFFF);
      *period = static_cast<uint16_t>(static_cast<uint32_t>(raw) >> 16);
    }
    return r;
  });
}

// Takes the pointer's address so it can be cleared; a second call then frees null, which does
// nothing.
void c_kyvo_vireon6_free_memory(char** memory) {
  if (memory == nullptr) return;
  std::free(*memory);
  *memory = nullptr;
}
