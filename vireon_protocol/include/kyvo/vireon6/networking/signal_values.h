#pragma once
// The value enumerations of enumerated signals (value_enums_table.def): one class per
// enumeration in kyvo::vireon6::signals, each holding the signal's number in `value`,
// with its name lookup, its stream printer and its serialised form ("u_" and the number).
//
//   signals::NeutralModeValue mode{signals::NeutralModeValue::Brake};
//   std::cout << mode;                       // Brake
//   signals::GetValueName(signals::NeutralModeValue{7});  // "Invalid Value"
//   mode.Serialize();                        // "u_1"
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "kyvo/vireon6/networking/serializable.h"
#include "platform/export.h"

namespace kyvo::vireon6::signals {

// Text of every number that has no name in its enumeration.
inline constexpr std::string_view kInvalidValueName = "Invalid Value";

}  // namespace kyvo::vireon6::signals

// Expansion helpers for value_enums_table.def: a list row names up to 8 classes.
#define KYVO_VALUE_UNPAREN(...) __VA_ARGS__
#define KYVO_VALUE_FE_1(m, a, x) m(x, a)
#define KYVO_VALUE_FE_2(m, a, x, ...) m(x, a) KYVO_VALUE_FE_1(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_3(m, a, x, ...) m(x, a) KYVO_VALUE_FE_2(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_4(m, a, x, ...) m(x, a) KYVO_VALUE_FE_3(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_5(m, a, x, ...) m(x, a) KYVO_VALUE_FE_4(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_6(m, a, x, ...) m(x, a) KYVO_VALUE_FE_5(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_7(m, a, x, ...) m(x, a) KYVO_VALUE_FE_6(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_8(m, a, x, ...) m(x, a) KYVO_VALUE_FE_7(m, a, __VA_ARGS__)
#define KYVO_VALUE_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, n, ...) n
// KYVO_VALUE_FOR_EACH(m, a, c1, c2, ...) expands m(c1, a) m(c2, a) ...
#define KYVO_VALUE_FOR_EACH(m, a, ...)                                                   \
  KYVO_VALUE_FE_PICK(__VA_ARGS__, KYVO_VALUE_FE_8, KYVO_VALUE_FE_7, KYVO_VALUE_FE_6,     \
                     KYVO_VALUE_FE_5, KYVO_VALUE_FE_4, KYVO_VALUE_FE_3, KYVO_VALUE_FE_2, \
                     KYVO_VALUE_FE_1)(m, a, __VA_ARGS__)
// Expands per_class(Class, (rows...)) once for every class of a list, with the rows
// already expanded through the caller's KYVO_VALUE. The rows go in parentheses so their
// commas survive being passed on.
#define KYVO_VALUE_LIST_PER_CLASS(classes, paren_rows, per_class) \
  KYVO_VALUE_FOR_EACH(per_class, paren_rows, KYVO_VALUE_UNPAREN classes)

namespace kyvo::vireon6::signals {

// The class of one enumeration. `Named` holds the named numbers as class constants
// (NeutralModeValue::Brake); the class itself holds any 32-bit number.
#define KYVO_VALUE_CLASS_DECLARE(cls, rows)                                            \
  class cls final : public ::kyvo::vireon6::ISerializable {                            \
   public:                                                                             \
    enum Named : int32_t { KYVO_VALUE_UNPAREN rows };                                  \
    int32_t value = 0;                                                                 \
    constexpr cls() noexcept = default;                                                \
    constexpr explicit cls(int32_t number) noexcept : value(number) {}                 \
    constexpr cls(Named number) noexcept : value(number) {} /* NOLINT: implicit */     \
    std::string Serialize() const override;                                            \
    constexpr bool operator==(const cls& other) const noexcept {                       \
      return value == other.value;                                                     \
    }                                                                                  \
  };                                                                                   \
  /* The number's name, or "Invalid Value"; static text, valid for the whole run. */   \
  std::string_view GetValueName(cls v) noexcept;                                       \
  /* Writes the name as one formatted string insertion (width, fill, adjustment). */  \
  KYVO_EXPORT std::ostream& operator<<(std::ostream& os, cls v);
#define KYVO_VALUE(id, number, text) id = number,
#define KYVO_VALUE_LIST(classes, rows) \
  KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_VALUE_CLASS_DECLARE)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_VALUE
#undef KYVO_VALUE_CLASS_DECLARE

}  // namespace kyvo::vireon6::signals
