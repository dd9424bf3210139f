#pragma once
// A differential mechanism driven by request pairs: one request for the average axis and one
// for the differential axis of the same output kind, which the leader runs together as one
// compound request while the follower follows its differential output.
//
//   mechanisms::DifferentialMechanism<hardware::FerrikQ> arm{constants};
//   arm.Periodic();  // from the robot program's loop
//   arm.SetControl(controls::PositionVoltage{2.0}, controls::PositionVoltage{0.25});
//
// The 54 SetControl overloads are the compound requests of the control-request table
// (capi/control_requests_table.def): each output kind's six average requests, each with the
// position, velocity and open-loop request of that kind. The compound is sent at the average
// request's UpdateFreqHz. A model without the compound's class (no torque-current control)
// refuses it through its generic SetControl with NotSupported; the follower is still sent
// its request.
#include "controls/compound_requests.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "mechanisms/differential_mechanism_base.h"

namespace kyvo::vireon6::mechanisms {

template <typename T>
class DifferentialMechanism final : public DifferentialMechanismBase<T> {
 public:
  using DifferentialMechanismBase<T>::DifferentialMechanismBase;

#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)             \
  vireon::StatusCode SetControl(controls::Average averageRequest, controls::Differential differentialRequest) { \
    if (const vireon::StatusCode gate = this->BeforeControl(); !gate.IsOK()) return gate;           \
    return this->SendToLeader(controls::compound::Diff_##Average##_##Kind{averageRequest, differentialRequest}); \
  }
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
#include "capi/control_requests_table.def"
};

// Compiled once, in differential_mechanisms.cpp.
extern template class DifferentialMechanismBase<hardware::FerrikQ>;
extern template class DifferentialMechanism<hardware::FerrikQ>;
extern template class DifferentialMechanismBase<hardware::FerrikQE>;
extern template class DifferentialMechanism<hardware::FerrikQE>;

}  // namespace kyvo::vireon6::mechanisms
