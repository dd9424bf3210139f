#include "kyvo/vireon6/networking/spn_enum_names.h"

#include <string_view>

#include "kyvo/vireon6/networking/signal_values.h"

namespace kyvo::vireon6::networking {
namespace {

// The enumeration's own name of the number; the descriptors say "no name" with null rather
// than with the enumeration's "Invalid Value". Names are string literals, so the view's
// text is terminated and lives for the whole run.
template <class Enum>
const char* NameOrNull(int32_t value) noexcept {
  const std::string_view name = signals::GetValueName(Enum{value});
  return name == signals::kInvalidValueName ? nullptr : name.data();
}

}  // namespace

const char* SpnEnumValueName(SpnEnum e, int32_t value) noexcept {
  // Every member of SpnEnum bears the name of its value class.
  switch (e) {
#define KYVO_SPN_ENUM(Name) \
  case SpnEnum::Name:       \
    return NameOrNull<signals::Name>(value);
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
  }
  return nullptr;
}

}  // namespace kyvo::vireon6::networking
