#pragma once
// A differential mechanism driven by single differential requests, each of which already
// carries the average and the differential target; the leader gets it unchanged while the
// follower follows the leader's differential output.
//
//   mechanisms::SimpleDifferentialMechanism<hardware::FerrikQ> arm{constants};
//   arm.Periodic();  // from the robot program's loop
//   arm.SetControl(controls::DifferentialPositionVoltage{2.0, 0.25});
//
// One SetControl per request of simple_differential_requests_table.def.
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "mechanisms/differential_mechanism_base.h"

namespace kyvo::vireon6::mechanisms {

template <typename T>
class SimpleDifferentialMechanism final : public DifferentialMechanismBase<T> {
 public:
  using DifferentialMechanismBase<T>::DifferentialMechanismBase;

#define KYVO_SIMPLE_DIFFERENTIAL_REQUEST(Request)                                        \
  vireon::StatusCode SetControl(const controls::Request& request) {                      \
    if (const vireon::StatusCode gate = this->BeforeControl(); !gate.IsOK()) return gate; \
    return this->SendToLeader(request);                                                  \
  }
#include "mechanisms/simple_differential_requests_table.def"
};

// Compiled once, in differential_mechanisms.cpp.
extern template class DifferentialMechanismBase<hardware::FerrikQ>;
extern template class SimpleDifferentialMechanism<hardware::FerrikQ>;
extern template class DifferentialMechanismBase<hardware::FerrikQE>;
extern template class SimpleDifferentialMechanism<hardware::FerrikQE>;

}  // namespace kyvo::vireon6::mechanisms
