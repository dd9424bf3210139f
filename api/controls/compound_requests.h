#pragma once
// The compound differential requests: one frame that carries a whole average request, which
// drives a differential mechanism's average axis, and a whole differential request, which
// drives its differential axis. The 54 classes are the cross product of the compound section
// of the control-request table (capi/control_requests_table.def): each output kind's six
// average requests, each with the position, velocity and open-loop request of that kind.
//
// Class Diff_<Average>_<Kind> holds the two requests as members, `AverageRequest` and
// `DifferentialRequest`, each with its own UpdateFreqHz (carried, never sent), and its own
// `UpdateFreqHz`, the only frequency that sending uses:
//
//   compound::Diff_PositionVoltage_Velocity request{PositionVoltage{2.5}, VelocityVoltage{0.0}};
//   request.UpdateFreqHz = 0;  // sent once
//
// Only declarations live here; the bodies are expanded once, in compound_requests.cpp.
#include "controls/control_requests.h"

namespace kyvo::vireon6::controls::compound {

// One compound class. Final, as the single requests are: the applied control is updated in
// place only for an object of exactly the sent class.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)               \
  class Diff_##Average##_##Kind final : public ControlRequest {                                        \
   public:                                                                                            \
    /* Copies both requests whole; the compound is sent at the average request's frequency. */       \
    Diff_##Average##_##Kind(const Average& averageRequest, const Differential& differentialRequest) \
        : ControlRequest(),                                                                            \
          AverageRequest(averageRequest),                                                              \
          DifferentialRequest(differentialRequest),                                                    \
          UpdateFreqHz(averageRequest.UpdateFreqHz) {}                                                 \
    Diff_##Average##_##Kind(const Diff_##Average##_##Kind&) = default;                                 \
    Diff_##Average##_##Kind& operator=(const Diff_##Average##_##Kind&) = default;                      \
                                                                                                       \
    Average AverageRequest;                                                                            \
    Differential DifferentialRequest;                                                                  \
    double UpdateFreqHz;                                                                               \
                                                                                                       \
    vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,                           \
                                   std::shared_ptr<ControlRequest>& appliedControl) const override;    \
    std::string_view GetName() const override { return "Diff_" #Average "_" #Kind; }                   \
    std::map<std::string, std::string> GetControlInfo() const override;                                \
    std::string ToString() const override;                                                             \
  };
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::controls::compound
