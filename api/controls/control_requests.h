#pragma once
// The single control requests, one class per row of the control-request table
// (capi/control_requests_table.def), the same rows the tools library's exports are built from.
//
// Every class is a plain value: its fields are public members in the table's order, then
// `UpdateFreqHz` (all but `SolidColor`, which is always sent once). It is constructed from its
// fields in that order; the leading fields without a default must be given, the later ones
// may be. A device sends it through `SendRequest`, which leaves a copy in the device's applied
// control and calls the request's one export, c_kyvo_vireon6_RequestControl<Name>.
//
//   controls::PositionVoltage request{2.5};  // Position; Velocity 0, EnableFOC true, ...
//   request.Slot = 1;
//   request.UpdateFreqHz = 0;                // sent once instead of periodically
//
// Only declarations live here; the bodies are expanded once, in control_requests.cpp.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "capi/control_request_macros.h"
#include "controls/control_request.h"
#include "kyvo/vireon6/networking/signal_values.h"
#include "signals/rgbw_color.h"

namespace kyvo::vireon6::controls {

namespace detail {
class FieldWriter;
}  // namespace detail

// The update frequency of a newly built request: sent periodically at 100 Hz until the program
// sets another (0 sends it once).
inline constexpr double kDefaultUpdateFreqHz = 100.0;

// Field kinds of the table as member types.
#define KYVO_CTL_TYPE_F64 double
#define KYVO_CTL_TYPE_BOOL bool
#define KYVO_CTL_TYPE_I32 int32_t
#define KYVO_CTL_TYPE_ENUM(T) ::kyvo::vireon6::signals::T
#define KYVO_CTL_TYPE_COLOR ::kyvo::vireon6::signals::RGBWColor

// A field as a member, as a constructor parameter (with its default when it has one) and as
// the member's initialiser from that parameter. Parameters come with a leading comma, which
// KYVO_CTL_DROP_FIRST removes from the whole list.
#define KYVO_CTL_MEMBER(Name, Kind, Suffix, Default) KYVO_CTL_TYPE_##Kind Name;
#define KYVO_CTL_DEFAULT_REQ REQ, ~
#define KYVO_CTL_DEFAULT_DEF(x) DEF, x
#define KYVO_CTL_PARAM(Name, Kind, Suffix, Default) \
  KYVO_CTL_PARAM_I(KYVO_CTL_TYPE_##Kind, Name##_, KYVO_CTL_DEFAULT_##Default)
#define KYVO_CTL_PARAM_I(...) KYVO_CTL_PARAM_II(__VA_ARGS__)
#define KYVO_CTL_PARAM_II(type, name, rule, x) , type name KYVO_CTL_PARAM_##rule(type, x)
#define KYVO_CTL_PARAM_REQ(type, x)
#define KYVO_CTL_PARAM_DEF(type, x) = type{x}
#define KYVO_CTL_INIT(Name, Kind, Suffix, Default) , Name(Name##_)
#define KYVO_CTL_DROP_FIRST(...) KYVO_CTL_DROP_FIRST_I(__VA_ARGS__)
#define KYVO_CTL_DROP_FIRST_I(first, ...) __VA_ARGS__

// The update frequency member, by the row's frequency rule.
#define KYVO_CTL_FREQ_MEMBER_FREQ_FIELD double UpdateFreqHz = kDefaultUpdateFreqHz;
#define KYVO_CTL_FREQ_MEMBER_FREQ_CONST0

// One request class. Every class is final: the applied control is updated in place only for
// an object of exactly the sent class, so no derived class could be sliced into.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)      \
  class Name final : public ControlRequest {                                                      \
   public:                                                                                        \
    explicit Name(KYVO_CTL_DROP_FIRST(KYVO_CRF_##Name(KYVO_CTL_PARAM)))                            \
        : ControlRequest() KYVO_CRF_##Name(KYVO_CTL_INIT) {}                                      \
    Name(const Name&) = default;                                                                  \
    Name& operator=(const Name&) = default;                                                       \
                                                                                                  \
    KYVO_CRF_##Name(KYVO_CTL_MEMBER) KYVO_CTL_FREQ_MEMBER_##FreqRule                               \
                                                                                                  \
    vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,                      \
                                   std::shared_ptr<ControlRequest>& appliedControl) const override; \
    std::string_view GetName() const override { return #Name; }                                   \
    std::map<std::string, std::string> GetControlInfo() const override;                           \
    std::string ToString() const override;                                                        \
    /* Writes the printed fields, in order, as text lines or map entries (the text forms of */    \
    /* this request and of the compound requests that hold one). */                               \
    void WriteFields(detail::FieldWriter& writer) const;                                          \
  };
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::controls
