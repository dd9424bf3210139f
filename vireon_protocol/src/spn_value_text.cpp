#include "kyvo/vireon6/networking/spn_value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kyvo::vireon6::networking {

int32_t SpnValueToInt32(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // in range: truncates toward zero
}

std::string SpnRealValueToText(double value) {
  // std::to_chars never consults the global locale, unlike printf; its fixed form with precision
  // 6 is the "%f" text. The largest double needs 309 digits before the point.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return std::string(buf, res.ptr);
}

std::string SpnBoolValueToText(double value) { return value == 0.0 ? "False" : "True"; }

std::string SpnIntegerValueToText(double value) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, SpnValueToInt32(value));
  return std::string(buf, res.ptr);
}

std::string SpnEnumValueToText(SpnEnum e, double value) {
  const char* name = SpnEnumValueName(e, SpnValueToInt32(value));
  return name != nullptr ? name : kInvalidValueText;
}

namespace {

// One stateless routine per enumeration, so a routine pointer alone says which names to use.
template <SpnEnum E>
std::string EnumValueText(double value) {
  return SpnEnumValueToText(E, value);
}

std::string InvalidEnumValueText(double) { return kInvalidValueText; }

constexpr SpnValueToText kEnumRoutines[] = {
#define KYVO_SPN_ENUM(Name) &EnumValueText<SpnEnum::Name>,
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
};
static_assert(std::size(kEnumRoutines) == kSpnEnumCount);

}  // namespace

SpnValueToText SpnEnumValueToTextRoutine(SpnEnum e) noexcept {
  const auto i = static_cast<uint16_t>(e);
  return i < kSpnEnumCount ? kEnumRoutines[i] : &InvalidEnumValueText;
}

}  // namespace kyvo::vireon6::networking
