// Until the bus manager is part of the library the simulated bus has no bus manager.
#include "sim/sim_engine.h"

namespace kyvo::vireon::platform {

std::shared_ptr<can::BusMgr> SimEngine::GetBus(const char*) { return nullptr; }
void SimEngine::ReplaceBusWithIdle() {}

}  // namespace kyvo::vireon::platform
