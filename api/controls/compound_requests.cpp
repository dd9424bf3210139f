// The bodies of the compound differential requests, expanded once from the compound section of
// the control-request table.
#include "controls/compound_requests.h"

#include "controls/request_family.h"

namespace kyvo::vireon6::controls::compound {

// The export takes the compound's frequency and then both requests' fields (not their own
// frequencies), the average request's first, split as every export's parameters are.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                          \
  vireon::StatusCode Diff_##Average##_##Kind::SendRequest(const char* network, uint32_t deviceHash,              \
                                                          std::shared_ptr<ControlRequest>& appliedControl) const { \
    StoreApplied(*this, appliedControl);                                                                          \
    return c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                                                  \
        network, deviceHash                                                                                       \
            KYVO_CTL_EXPORT_ARGS_OF(KYVO_CR_PAIR(Average, Differential, KYVO_CTL_INT_ITEM),                      \
                                    KYVO_CR_PAIR(Average, Differential, KYVO_CTL_FLT_ARG), UpdateFreqHz));        \
  }                                                                                                               \
  std::string Diff_##Average##_##Kind::ToString() const {                                                         \
    return detail::CompoundTextOf(GetName(), &AverageRequest, &detail::WriteFieldsOf<Average>,                    \
                                  &DifferentialRequest, &detail::WriteFieldsOf<Differential>);                    \
  }                                                                                                               \
  std::map<std::string, std::string> Diff_##Average##_##Kind::GetControlInfo() const {                            \
    return detail::CompoundInfoOf(GetName(), AverageRequest, DifferentialRequest);                                \
  }
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::controls::compound
