// The operations of the controller for external motors, expanded from its model table.
#include "hardware/core/core_ferrik_qe.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#define KYVO_DEV_CLASS CoreFerrikQE
#define KYVO_DEV_TABLE "hardware/core/ferrik_qe_table.def"
#define KYVO_DEV_HAS_CONTROLS
#define KYVO_DEV_FORWARDS_WRITES
#include "hardware/core/device_class_defs.inc"

namespace kyvo::vireon6::hardware::core {
namespace {

// The shared signal interface is generated from the integrated model's table; both models give
// each of its getters the same signal number, name, type, report flag and alternatives. Each
// row of HasFerrikSignals as its text, in table order:
#define KYVO_SHARED_HasFerrikSignals(text) text,
#define KYVO_SHARED_SupportsFOC(text)
#define KYVO_SHARED_HasExternalMotor(text)
constexpr std::string_view kIntegratedShared[] = {
#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report) KYVO_SHARED_##Trait(#Name " " #spn " " #Type " " #report)
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_SHARED_##Trait("Fault_" #Name " " #spn)
#define KYVO_DEV_FAULT_WITHOUT_CLEAR(Trait, Name, spn) KYVO_SHARED_##Trait("Fault_" #Name " " #spn " no clear")
#define KYVO_DEV_MAPPED_SIGNAL(Trait, Name, spn, alternatives) KYVO_SHARED_##Trait(#Name " " #spn " " #alternatives)
#include "hardware/core/ferrik_q_table.def"
};
constexpr std::string_view kExternalShared[] = {
#define KYVO_DEV_SIGNAL(Trait, Name, spn, Type, report) KYVO_SHARED_##Trait(#Name " " #spn " " #Type " " #report)
#define KYVO_DEV_FAULT(Trait, Name, spn) KYVO_SHARED_##Trait("Fault_" #Name " " #spn)
#define KYVO_DEV_FAULT_WITHOUT_CLEAR(Trait, Name, spn) KYVO_SHARED_##Trait("Fault_" #Name " " #spn " no clear")
#define KYVO_DEV_MAPPED_SIGNAL(Trait, Name, spn, alternatives) KYVO_SHARED_##Trait(#Name " " #spn " " #alternatives)
#include "hardware/core/ferrik_qe_table.def"
};
#undef KYVO_SHARED_HasFerrikSignals
#undef KYVO_SHARED_SupportsFOC
#undef KYVO_SHARED_HasExternalMotor

template <std::size_t N, std::size_t M>
constexpr bool SameRows(const std::string_view (&a)[N], const std::string_view (&b)[M]) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
// 42 getters, 22 faults and 17 closed-loop getters.
static_assert(std::size(kIntegratedShared) == 81);
static_assert(SameRows(kIntegratedShared, kExternalShared),
              "the HasFerrikSignals rows of ferrik_q_table.def and ferrik_qe_table.def differ");

}  // namespace
}  // namespace kyvo::vireon6::hardware::core
