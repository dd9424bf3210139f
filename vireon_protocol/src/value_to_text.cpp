/*
 * Picks the function that turns a signal's value into text. Enumerated signals are found in one
 * table and the other kinds in a table of number ranges; both are expanded from .def lists.
 */
#include "kyvo/vireon6/networking/value_to_text.h"

#include <charconv>
#include <string_view>

#include "kyvo/vireon6/networking/signal_values.h"

namespace kyvo::vireon6::signals {
namespace {

// One function per enumeration, shared by every signal that carries it.
template <class Enum>
std::string EnumerationValueToText(double value) {
  return std::string(GetValueName(Enum{ValueToInt32(value)}));
}

struct EnumerationSignal {
  int32_t signal;
  ValueToTextFunction toText;
};

constexpr EnumerationSignal kEnumerationSignals[] = {
#define KYVO_SIGNAL_VALUE_NAMES(signal, cls) {signal, &EnumerationValueToText<cls>},
#include "kyvo/vireon6/networking/value_name_table.def"
#undef KYVO_SIGNAL_VALUE_NAMES
};

// Both ends are inclusive.
struct KindRange {
  int32_t first;
  int32_t last;
  ValueTextKind kind;
};

constexpr KindRange kKindRanges[] = {
#define KYVO_VALUE_TEXT_KIND(first, last, kind) {first, last, ValueTextKind::kind},
#include "kyvo/vireon6/networking/value_text_kind_table.def"
#undef KYVO_VALUE_TEXT_KIND
};

ValueToTextFunction FindEnumeration(int32_t signal) noexcept {
  for (const EnumerationSignal& row : kEnumerationSignals) {
    if (row.signal == signal) return row.toText;
  }
  return nullptr;
}

}  // namespace

std::string BooleanValueToText(double value) { return value == 0.0 ? "False" : "True"; }

// The longest text, "-2147483648", has 11 characters, so the buffer cannot overflow. No terminator
// is written, hence the explicit end.
std::string IntegerValueToText(double value) {
  char buf[12];
  const auto end = std::to_chars(buf, buf + sizeof buf, ValueToInt32(value)).ptr;
  return std::string(buf, end);
}

// The enumeration table is asked first and so overrides a range that covers the same number. Among
// ranges the first match wins, and a signal in none of them is Real.
ValueTextKind GetValueTextKind(int32_t signal) noexcept {
  if (FindEnumeration(signal) != nullptr) return ValueTextKind::Enumeration;
  for (const KindRange& range : kKindRanges) {
    if (signal >= range.first && signal <= range.last) return range.kind;
  }
  return ValueTextKind::Real;
}

// Returns null for a Real signal, so callers must check before calling the result.
ValueToTextFunction GetValueToText(int32_t signal) noexcept {
  if (ValueToTextFunction toText = FindEnumeration(signal)) return toText;
  switch (GetValueTextKind(signal)) {
    case ValueTextKind::Boolean: return &BooleanValueToText;
    case ValueTextKind::Integer: return &IntegerValueToText;
    default: return nullptr;
  }
}

}  // namespace kyvo::vireon6::signals
