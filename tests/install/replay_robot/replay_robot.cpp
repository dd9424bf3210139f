// A program of the replay build that calls into both of its libraries: the tools library (the
// enable feed, the name of the build) and the device interface library (the signal logger).
#include <cstdio>

#include "hardware/signal_logger.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

int main() {
  kyvo::vireon::unmanaged::FeedEnable(100);
  const bool replay = c_kyvo_vireon6_is_replay();
  // A logger that never started stops with nothing to do.
  const kyvo::vireon::StatusCode stopped = kyvo::vireon6::SignalLogger::Stop();
  std::printf("replay build %d, logger stop %s\n", replay ? 1 : 0, stopped.GetName());
  return replay && stopped.IsOK() ? 0 : 1;
}
