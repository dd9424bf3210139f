#include "kyvo/vireon6/networking/value_name_table.h"

#include <memory>

#include "kyvo/vireon6/networking/signal_values.h"
#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::vireon6::signals {
namespace {

using networking::SpnEnum;
using SignalTable = std::unordered_map<int32_t, const ValueNameMap>;

// The named numbers of every enumeration, k<Class>Numbers.
#define KYVO_VALUE_CLASS_NUMBERS(cls, rows) \
  constexpr int32_t k##cls##Numbers[] = {KYVO_VALUE_UNPAREN rows};
#define KYVO_VALUE(id, number, text) number,
#define KYVO_VALUE_LIST(classes, rows) \
  KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_VALUE_CLASS_NUMBERS)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_VALUE
#undef KYVO_VALUE_CLASS_NUMBERS

// One signal's map: its enumeration's named numbers with the enumeration's own texts.
template <class Enum, size_t N>
ValueNameMap MakeValueNames(const int32_t (&numbers)[N]) {
  ValueNameMap names;
  names.reserve(N);
  for (int32_t number : numbers) names.emplace(number, GetValueName(Enum{number}));
  return names;
}

// The descriptors name each enumeration by its value class.
ValueNameMap MakeValueNames(SpnEnum e) {
  switch (e) {
#define KYVO_SPN_ENUM(Name) \
  case SpnEnum::Name:       \
    return MakeValueNames<Name>(k##Name##Numbers);
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
  }
  return {};
}

// One row per enumerated signal of the catalogue, in ascending signal order. Built on the
// heap and never freed, so lookups stay valid during static destruction of other objects.
// A failed build leaves nothing behind and the next call tries again.
const SignalTable* BuildTable() {
  auto table = std::make_unique<SignalTable>();
  for (const networking::SpnTableRow& row : networking::SpnTableRows()) {
    if (row.textKind != networking::SpnValueTextKind::Enumeration) continue;
    table->emplace(row.spn, MakeValueNames(row.enumeration));
  }
  return table.release();
}

const SignalTable& Table() {
  static const SignalTable* const table = BuildTable();
  return *table;
}

const ValueNameMap& EmptyValueNames() {
  static const ValueNameMap empty;
  return empty;
}

}  // namespace

const ValueNameMap& GetSignalValueNames(int32_t signal) {
  const SignalTable& table = Table();
  const auto row = table.find(signal);
  return row != table.end() ? row->second : EmptyValueNames();
}

bool HasSignalValueNames(int32_t signal) { return !GetSignalValueNames(signal).empty(); }

std::string_view GetSignalValueName(int32_t signal, int32_t value) {
  const ValueNameMap& names = GetSignalValueNames(signal);
  const auto entry = names.find(value);
  return entry != names.end() ? entry->second : std::string_view("");
}

}  // namespace kyvo::vireon6::signals
