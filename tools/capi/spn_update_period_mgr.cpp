#include "capi/spn_update_period_mgr.h"

namespace kyvo::vireon6::networking {

// No worker is ever created in this build, so there is nothing to stop.
void SpnUpdatePeriodMgr::Shutdown() {}

}  // namespace kyvo::vireon6::networking
