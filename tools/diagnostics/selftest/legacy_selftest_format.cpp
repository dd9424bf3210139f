// Number texts and payload descrambling of the legacy self-test report.
#include "diagnostics/selftest/legacy_selftest_format.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace kyvo::vireon::diagnostics {

namespace {

// Turns raw status values into aligned number texts and undoes the scrambling of 8-byte payloads.
// A number is scaled, rounded through an integer, given blanks by its rounded size and written
// digit by digit. DescramblePayload chooses by mode between one pass with fixed keys and four
// passes with keys that depend on the device number. Both work on three 16-bit words in bytes 0 to
// 5 and correct byte 6 with a term that must be computed before those words change.
const char* LeadingBlanks(double magnitude) {
  if (magnitude >= 1000.0) return "";
  if (magnitude >= 100.0) return " ";
  if (magnitude >= 10.0) return "  ";
  return "   ";
}

double PowerOfTen(int32_t decimals) {
  double p = 1.0;
  for (int32_t i = 0; i < decimals; ++i) p *= 10.0;
  return p;
}

// Rounded to `decimals` through an unsigned 32-bit integer, as the devices' tool did: a
// negative value becomes 0 and the result keeps the binary error of the division.
double RoundThroughInteger(double value, int32_t decimals) {
  const double p = PowerOfTen(decimals);
  const double scaled = value * p + 0.5;
  uint32_t whole = 0;
  // The upper bound keeps the cast defined and caps results at 4294967295 / 10^decimals, which is
  // 4294.967295 with six decimals. Zero, negative and NaN inputs leave whole at 0.
  if (scaled > 0.0) whole = scaled >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(scaled);
  return whole / p;
}

// Integer part, point and `decimals` truncated digits.
void AppendDigits(std::string& out, double rounded, int32_t decimals) {
  const double integral = std::trunc(rounded);
  out += std::to_string(static_cast<uint64_t>(integral));
  if (decimals <= 0) return;
  out += '.';
  double fraction = rounded - integral;
  for (int32_t i = 0; i < decimals; ++i) {
    const double product = fraction * 10.0;
    const double digit = std::trunc(product);
    out += static_cast<char>('0' + static_cast<int>(digit));
    fraction = product - digit;
  }
}

int32_t ClampDecimals(int32_t decimals) { return decimals < 0 ? 0 : (decimals > 6 ? 6 : decimals); }

std::string FormatMagnitude(double value, int32_t decimals, bool negative) {
  decimals = ClampDecimals(decimals);
  const double rounded = RoundThroughInteger(value, decimals);
  // The blanks follow the rounded value: 9.96 with one decimal becomes 10.0 and gets two blanks,
  // where 9.96 itself would get three and shift the column.
  std::string out = LeadingBlanks(rounded);
  if (negative) out += '-';
  AppendDigits(out, rounded, decimals);
  return out;
}

}  // namespace

std::string FormatFixed(uint32_t high, uint32_t shift, uint32_t low, int32_t decimals, double scale, double offset) {
  // Joins a split field: high 0x12, shift 8 and low 0x34 give 0x1234, or 4660. Shifting a 32-bit
  // value by 32 or more is undefined, hence the guard.
  const uint32_t raw = (shift >= 32 ? 0u : (high << shift)) | low;
  return FormatMagnitude(std::fma(static_cast<double>(raw), scale, offset), decimals, false);
}

// The offset is applied to the magnitude, so it moves negative values away from zero: raw -50 with
// scale 0.1, offset 1 and one decimal gives "-6.0" after three blanks. The sign comes from raw, so
// a small negative value can print as -0.0. Converting to double before fabs also covers the
// lowest int32_t.
std::string FormatSigned(int32_t raw, int32_t decimals, double scale, double offset) {
  const double magnitude = std::fabs(static_cast<double>(raw));
  return FormatMagnitude(std::fma(magnitude, scale, offset), decimals, raw < 0);
}

std::string FormatPdpCurrent(uint32_t raw, uint16_t firmwareVersion) {
  double amps = 0.0;
  if (firmwareVersion > 280) {
    amps = raw * 0.125;
  } else {
    if (raw <= 3) return " < 1.73";
    amps = raw * 0.067245119 + 1.527114967;
  }
  const double rounded = RoundThroughInteger(amps, 2);
  std::string out = " ";
  out += LeadingBlanks(rounded);
  AppendDigits(out, rounded, 2);
  return out;
}

// Unlike FormatFixed, this adds no padding and leaves the rounding to the stream.
std::string FormatFixedPrecision(int32_t precision, double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.setf(std::ios::fixed, std::ios::floatfield);
  text.precision(precision < 0 ? 0 : precision);
  text << value;
  return text.str();
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // Text of blanks alone yields an empty string; substr would throw on npos.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Placeholder keys: the simulated devices send their payloads unscrambled (mode 0), so no
// frame seen here is ever descrambled with them; real devices' keys replace these words.
namespace scramble_keys {
const ScrambleKey kMotorController = {0x5A17C3E1u, 0x2B9D4F06u, 0x91E2A7C4u, 0x4C3B8D12u};
const ScrambleKey kImu = {0x7E21B49Du, 0x0C5F93A8u, 0xD4126E7Bu, 0x38A9C5F1u};
const ScrambleKey kIoDevice = {0x1F8E6A53u, 0xB7C20D94u, 0x6A4F1E27u, 0xE3915C08u};
const ScrambleKey kEncoder = {0xC24D7A16u, 0x59E0B3F8u, 0x8F136D42u, 0x27B8E49Cu};
const ScrambleKey kDeviceKeyed = {0x00000000u, 0xA6D31F85u, 0x3E7C92B1u, 0xF0486D2Au};
}  // namespace scramble_keys

namespace scramble_detail {

namespace {
constexpr uint32_t kKeyMask = 0x9E3779B9u;
constexpr uint32_t kRotations[4] = {3, 11, 7, 17};
constexpr uint16_t kRoundConstants[12] = {0x79B9, 0xF372, 0x6D2B, 0xE6E4, 0x609D, 0xDA56,
                                          0x540F, 0xCDC8, 0x4781, 0xC13A, 0x3AF3, 0xB4AC};
constexpr uint32_t kDeviceOffset = 37;
constexpr uint32_t kDeviceBaseA = 0x1D3F;
constexpr uint32_t kDeviceBaseB = 0x0B55;
constexpr uint8_t kCheckAdjust = 0x5C;

// A rotation by 0 is handled apart, as the right shift would then be by 32, which is undefined.
uint32_t RotateLeft(uint32_t x, uint32_t n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); }

// Only the low 16 bits after the rotation count, and the sum wraps at 16 bits. step selects both
// the rotation and the constant, so the same key word gives different keys at different steps.
uint16_t RoundKey(uint32_t word, size_t step) {
  const uint32_t rotated = RotateLeft(word ^ kKeyMask, kRotations[step % 4]);
  return static_cast<uint16_t>((rotated & 0xFFFFu) + kRoundConstants[step % 12]);
}

// Low byte first, whatever the host's byte order; PutWord is its mirror.
uint16_t Word(const uint8_t* block, int i) {
  return static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
}
void PutWord(uint8_t* block, int i, uint16_t value) {
  block[2 * i] = static_cast<uint8_t>(value & 0xFF);
  block[2 * i + 1] = static_cast<uint8_t>(value >> 8);
}
}  // namespace

// Needs no inverse: a pass subtracts its result, and a scrambler adds the same value back. For
// 0x0100 the shifted part is 0x1008 and the result 0x1108.
uint16_t Mix(uint16_t x) {
  const uint16_t shifted = static_cast<uint16_t>((x << 4) ^ (x >> 5));
  return static_cast<uint16_t>(shifted + x);
}

std::array<uint16_t, 3> FixedRoundKeys(const ScrambleKey& key) {
  return {RoundKey(key[0], 0), RoundKey(key[1], 1), RoundKey(key[2], 2)};
}

std::array<uint16_t, 12> DeviceRoundKeys(const ScrambleKey& key, int32_t deviceNumber) {
  // Device 5 gives d = 42 and s = 1764; the largest d is 100, so the square cannot overflow.
  const uint32_t d = (static_cast<uint32_t>(deviceNumber) & 0x3Fu) + kDeviceOffset;
  const uint32_t s = d * d;
  std::array<uint16_t, 12> keys{};
  // Cycles through key words 1, 2 and 3. Steps 4 and 9 are then replaced by keys that depend on
  // the device number; their subtractions may wrap, which is well defined for unsigned values.
  for (size_t step = 0; step < keys.size(); ++step) keys[step] = RoundKey(key[1 + step % 3], step);
  keys[4] = RoundKey(key[2] - s - kDeviceBaseA, 4);
  keys[9] = RoundKey(s - kDeviceBaseB, 9);
  return keys;
}

// Folds the words into one byte that corrects byte 6. Nothing is compared, so corrupted data is
// not reported.
uint8_t CheckTerm(const uint8_t* block, const ScrambleKey& key) {
  const uint16_t mixed = static_cast<uint16_t>(Mix(Word(block, 0)) ^ Mix(Word(block, 1)) ^ Mix(Word(block, 2)));
  const uint8_t keyed = static_cast<uint8_t>((key[3] >> 24) + kCheckAdjust);
  return static_cast<uint8_t>(((mixed & 0xFF) ^ (mixed >> 8) ^ keyed) + 1);
}

namespace {
// One pass from word 2 to word 0, each step keyed with the word updated just before it.
void DescramblePass(uint8_t* block, const uint16_t* roundKeys) {
  uint16_t w0 = Word(block, 0), w1 = Word(block, 1), w2 = Word(block, 2);
  // Each line needs the word as the line before left it. An inverse adds the same terms in the
  // opposite order: w0, then w1, then w2.
  w2 = static_cast<uint16_t>(w2 - (roundKeys[0] ^ Mix(w0)));
  w1 = static_cast<uint16_t>(w1 - (roundKeys[1] ^ Mix(w2)));
  w0 = static_cast<uint16_t>(w0 - (roundKeys[2] ^ Mix(w1)));
  PutWord(block, 0, w0);
  PutWord(block, 1, w1);
  PutWord(block, 2, w2);
}
}  // namespace

}  // namespace scramble_detail

void DescrambleFixedKey(uint8_t* block, const ScrambleKey& key) {
  if (block == nullptr) return;
  // Taken before the pass, which rewrites the words the term is computed from.
  const uint8_t check = scramble_detail::CheckTerm(block, key);
  const auto roundKeys = scramble_detail::FixedRoundKeys(key);
  scramble_detail::DescramblePass(block, roundKeys.data());
  block[6] = static_cast<uint8_t>(block[6] + check);
}

void DescrambleDeviceKeyed(uint8_t* block, const ScrambleKey& key, int32_t deviceNumber) {
  if (block == nullptr) return;
  // This mode subtracts the term where the fixed-key mode adds it, and again before the words
  // change.
  block[6] = static_cast<uint8_t>(block[6] - scramble_detail::CheckTerm(block, key));
  const auto roundKeys = scramble_detail::DeviceRoundKeys(key, deviceNumber);
  for (int pass = 0; pass < scramble_detail::kDeviceKeyedPasses; ++pass) {
    // Each pass takes the next three keys, so four passes use up all twelve.
    scramble_detail::DescramblePass(block, roundKeys.data() + 3 * pass);
  }
}

// Must run once per received payload, since a second run would alter the plain bytes again.
// fixedKey matters only in mode 1, deviceNumber only in mode 2.
void DescramblePayload(uint8_t* block, uint32_t mode, const ScrambleKey& fixedKey, int32_t deviceNumber) {
  if (mode == 1) DescrambleFixedKey(block, fixedKey);
  if (mode == 2) DescrambleDeviceKeyed(block, scramble_keys::kDeviceKeyed, deviceNumber);
}

}  // namespace kyvo::vireon::diagnostics
