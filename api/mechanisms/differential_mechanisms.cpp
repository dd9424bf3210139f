// The mechanisms over the motor-controller classes the library delivers, compiled once here.
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "mechanisms/differential_mechanism.h"
#include "mechanisms/simple_differential_mechanism.h"

namespace kyvo::vireon6::mechanisms {

template class DifferentialMechanismBase<hardware::FerrikQ>;
template class DifferentialMechanism<hardware::FerrikQ>;
template class SimpleDifferentialMechanism<hardware::FerrikQ>;
template class DifferentialMechanismBase<hardware::FerrikQE>;
template class DifferentialMechanism<hardware::FerrikQE>;
template class SimpleDifferentialMechanism<hardware::FerrikQE>;

}  // namespace kyvo::vireon6::mechanisms
