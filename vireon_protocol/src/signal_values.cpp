#include "kyvo/vireon6/networking/signal_values.h"

#include <charconv>
#include <ostream>

namespace kyvo::vireon6::signals {
namespace {

struct NamedNumber {
  int32_t number;
  std::string_view name;
};

// Lists hold at most a few dozen numbers; a scan is as quick as any index and needs no
// per-list layout.
template <size_t N>
constexpr std::string_view FindName(const NamedNumber (&list)[N], int32_t number) noexcept {
  for (const NamedNumber& row : list) {
    if (row.number == number) return row.name;
  }
  return kInvalidValueName;
}

// "u_" and the number in decimal, independent of any locale.
std::string SerializeNumber(int32_t number) {
  char buf[2 + 11] = {'u', '_'};
  const auto end = std::to_chars(buf + 2, buf + sizeof buf, number).ptr;
  return std::string(buf, end);
}

}  // namespace

#define KYVO_VALUE_CLASS_DEFINE(cls, rows)                                  \
  std::string_view GetValueName(cls v) noexcept {                           \
    static constexpr NamedNumber kNames[] = {KYVO_VALUE_UNPAREN rows};      \
    return FindName(kNames, v.value);                                       \
  }                                                                         \
  std::ostream& operator<<(std::ostream& os, cls v) {                       \
    return os << GetValueName(v);                                           \
  }                                                                         \
  std::string cls::Serialize() const { return SerializeNumber(value); }
#define KYVO_VALUE(id, number, text) NamedNumber{number, text},
#define KYVO_VALUE_LIST(classes, rows) \
  KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_VALUE_CLASS_DEFINE)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_VALUE
#undef KYVO_VALUE_CLASS_DEFINE

}  // namespace kyvo::vireon6::signals
