#pragma once
// The seam between the signal descriptors and the value enumerations: every enumeration that a
// descriptor's value text names has one SpnEnum member (from spn_enum_list.def), and
// SpnEnumValueName gives the name of one of its values.
#include <cstdint>

namespace kyvo::vireon6::networking {

enum class SpnEnum : uint16_t {
#define KYVO_SPN_ENUM(Name) Name,
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
};

inline constexpr uint16_t kSpnEnumCount = 0
#define KYVO_SPN_ENUM(Name) +1
#include "kyvo/vireon6/networking/spn_enum_list.def"
#undef KYVO_SPN_ENUM
    ;

// Name of `value` in the enumeration `e` (a constant text), or nullptr when the enumeration does
// not name that value (or `e` is not a member of SpnEnum). Never allocates, never throws.
const char* SpnEnumValueName(SpnEnum e, int32_t value) noexcept;

}  // namespace kyvo::vireon6::networking
