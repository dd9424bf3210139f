#include "capi/orchestra_runner.h"

namespace kyvo::vireon6::orchestra {

// No player is ever created in this build, so there is nothing to stop.
void OrchestraRunner::Shutdown() {}

}  // namespace kyvo::vireon6::orchestra
