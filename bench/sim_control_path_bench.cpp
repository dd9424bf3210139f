// Control requests from 1, 2, 4 and 8 threads through the simulation build's whole transmit
// path to its one bus: the control export, the network state manager, the simulation
// dispatcher, the bus manager of the simulated bus and its transmit thread, which hands the
// frames to the simulation engine and the stand-in FerrikQ devices (one per thread) that the
// engine steps every millisecond on its own thread. See control_path_threads.h.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "control_path_threads.h"
#include "platform/c_platform_exports.h"

namespace {

void BM_SimDutyCycleThreads(benchmark::State& state) {
  static const bool devices = [] {
    for (int32_t n = 1; n <= 8; ++n) (void)c_kyvo_vireon6_platform_sim_create(4, n);  // FerrikQ n
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their first frames
    return true;
  }();
  static_cast<void>(devices);
  kyvo::bench::RunDutyCycleThreads(state, "");
}
BENCHMARK(BM_SimDutyCycleThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
