// The dispatcher of this build when nothing else was installed. The simulation build's
// dispatcher and its exit step live with the simulation platform (tools/sim/sim_canbus.cpp).
#if !defined(KYVO_FLAVOUR_SIM)

#include "platform/can/base_canbus_dispatcher.h"

// Hardware build: buses found and brought up by the adapter engine.
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/socketcan/bring_up.h"

namespace kyvo::vireon::platform::can {

BaseCANbusDispatcher& OwnDispatcher() { return CANbusDispatcher::GetInstance(); }

// The engine's task ends and every bus manager goes; bring-up threads still sleeping
// between attempts are woken and joined, so none runs on in unloaded code.
void DisposeOwnDispatcher() {
  CANbusDispatcher::DisposeEngine();
  StopBringUpThreads();
}

}  // namespace kyvo::vireon::platform::can

#endif  // !KYVO_FLAVOUR_SIM
