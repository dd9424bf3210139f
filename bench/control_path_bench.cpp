// Control requests from 1, 2, 4 and 8 threads through the hardware build's whole transmit
// path to one bus on the virtual CAN network: the control export, the network state
// manager, the hardware dispatcher and adapter engine, the bus manager of "can0" and its
// transmit thread, which writes the frames to the interface's socket. See
// control_path_threads.h.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "control_path_threads.h"
#include "support/virtual_can_fixture.h"

namespace {

void BM_VirtualCanDutyCycleThreads(benchmark::State& state) {
  // Made once and kept: the threads of one run share it, and the next run finds it up.
  static kyvo::test::VirtualCanBench* const bench = [] {
    auto* made = new kyvo::test::VirtualCanBench({{kyvo::test::VirtualCanBench::kFdInterface, CANFD_MTU}});
    if (!made->ok()) std::fprintf(stderr, "virtual CAN network: %s\n", made->failure().c_str());
    return made;
  }();
  if (!bench->ok()) {
    state.SkipWithError("no virtual CAN bus");
    return;
  }
  kyvo::bench::RunDutyCycleThreads(state, kyvo::test::VirtualCanBench::kFdInterface);
}
BENCHMARK(BM_VirtualCanDutyCycleThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
