// The bodies of the single control requests, expanded once from the control-request table.
#include "controls/control_requests.h"

#include "controls/request_family.h"

namespace kyvo::vireon6::controls {

// KYVO_CRF_##Name applies the macro it is given to each field of the row, so one field list drives
// both the export's arguments and the printed text. UpdateFreqHz is a member outside that list:
// WriteFields leaves it out, and FreqRule picks the frequency argument. The applied control is
// updated before the export runs, so it holds the request even if sending fails.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)              \
  vireon::StatusCode Name::SendRequest(const char* network, uint32_t deviceHash,                          \
                                       std::shared_ptr<ControlRequest>& appliedControl) const {           \
    StoreApplied(*this, appliedControl);                                                                  \
    return c_kyvo_vireon6_RequestControl##Name(                                                           \
        network, deviceHash KYVO_CTL_EXPORT_ARGS(KYVO_CRF_##Name, KYVO_CTL_FREQ_ARG_##FreqRule));          \
  }                                                                                                       \
  void Name::WriteFields(detail::FieldWriter& writer) const { KYVO_CRF_##Name(KYVO_CTL_WRITE_FIELD) }     \
  std::string Name::ToString() const { return detail::TextOf(*this); }                                    \
  std::map<std::string, std::string> Name::GetControlInfo() const { return detail::InfoOf(*this); }
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::controls
