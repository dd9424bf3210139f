#pragma once
#include "recording_dispatcher.h"

namespace kyvo::test {

// The recording dispatcher behind the bus exports for the whole test program (installed by
// the program's test environment, with the network state manager's heartbeat stopped so
// that only the tests drive it).
RecordingDispatcher& TestBus();

}  // namespace kyvo::test
