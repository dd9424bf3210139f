// Cost of one heartbeat tick of the network state manager over a dispatcher that only
// counts calls: 1, 4 or 8 buses, 100 stored periodic frames spread over them, the enable
// frame every 4th tick, a scheduler poll per network every 21st tick. With "recovering"
// every poll reports a lost table, so re-registrations run continuously.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/logger_entry_points.h"
#include "platform/can/network_state_manager.h"
#include "platform/runtime_state.h"
#include "support/alloc_counter.h"

namespace {

using kyvo::vireon::StatusCode;
namespace can = kyvo::vireon::platform::can;

class CountingDispatcher final : public can::BaseCANbusDispatcher {
 public:
  std::vector<std::string> buses;
  // When true, each scheduler poll answers -1 instead of 0, which keeps the manager registering
  // its periodic frames again.
  bool reportLoss = false;
  // A plain integer is enough because the benchmark ticks a manual-heartbeat manager from its own
  // thread.
  uint64_t calls = 0;

  std::vector<std::string> GetCANbusList() override { return buses; }
  int CANbus_GetNetworkType(const char*) override { return 2; }
  void CANbus_GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& s, const char*, bool) override {
    s = 0;
  }
  StatusCode CANbus_SendFrame(uint32_t, const uint8_t*, uint8_t, const char*, bool) override {
    ++calls;
    return 0;
  }
  void CANComm_SendMessage(uint32_t, const uint8_t*, uint8_t, int* s, const char*, bool) override {
    ++calls;
    *s = 0;
  }
  void CANComm_SendPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int, int* s, const char*, bool) override {
    ++calls;
    *s = 0;
  }
  void CANComm_StopPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int* s, const char*, bool) override { *s = 0; }
  void CANComm_ReceiveMessage(uint32_t, can::canframe_t&, int* s, const char*, bool) override { *s = -1; }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* s, const char*, bool) override { *s = -1; }
  void CANComm_OpenStreamSession(uint32_t*, uint32_t, uint32_t, uint32_t, int* s, const char*, bool) override {
    *s = -1;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override {}
  void CANComm_ReadStreamSession(uint32_t, can::canframe_t*, uint32_t, uint32_t* c, int* s, const char*,
                                 bool) override {
    *c = 0;
    *s = -1;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override {
    ++calls;
    return reportLoss ? -1 : 0;
  }
};

// Accepts and drops the "RobotEnable" records.
class NullLogger final : public can::BaseYarlLogger {
 public:
  void Dispose() override {}
  bool IsRunning() override { return true; }
  StatusCode LogUserSignal(std::string_view, std::string_view, std::string_view, kyvo::vireon6::yarl::UserSchemaType,
                           kyvo::vireon6::yarl::UserDataType, const uint8_t*, uint32_t, double) override {
    return 0;
  }
};

void BM_HeartbeatTick(benchmark::State& state) {
  const int buses = static_cast<int>(state.range(0));
  CountingDispatcher dispatcher;
  NullLogger logger;
  for (int b = 0; b < buses; ++b) dispatcher.buses.push_back("can" + std::to_string(b));
  dispatcher.reportLoss = state.range(1) != 0;
  can::InstallDispatcher(&dispatcher);
  can::InstallSignalLogger(&logger);
  // Fed once with a very large value, since nothing in the loop feeds the enable again.
  kyvo::vireon::unmanaged::FeedEnable(1'000'000'000);
  {
    // The inner scope destroys the manager before the dispatcher and logger it works with are
    // uninstalled and go out of scope.
    can::NetworkStateManager nsm(can::NetworkStateManager::Heartbeat::Manual);
    for (uint32_t i = 0; i < 100; ++i) {
      can::canframe_t f;
      // A different id for each frame keeps the 100 entries distinct. They go round the buses in
      // turn: with 8 buses, the first four get 13 frames and the others 12.
      f.arbId = 0x2040000 + i;
      f.len = 8;
      nsm.SendPeriodicTxFrame(dispatcher.buses[i % buses], f, 10);
    }
    for (int i = 0; i < 400; ++i) nsm.TickOnce();  // past the start-up phase
    // Zeroed only after the warm-up, so the registrations and start-up ticks above stay out of the
    // average.
    dispatcher.calls = 0;
    // The count belongs to the calling thread, which is also the one that runs the ticks.
    const uint64_t allocStart = kyvo::test::ThreadAllocationCount();
    for (auto _ : state) nsm.TickOnce();
    const double ticks = static_cast<double>(state.iterations());
    state.counters["dispatcher_calls/tick"] = static_cast<double>(dispatcher.calls) / ticks;
    state.counters["allocs/tick"] = static_cast<double>(kyvo::test::ThreadAllocationCount() - allocStart) / ticks;
  }
  // Clears the process-wide state before the next argument pair runs; the installed pointers refer
  // to locals of this function and must not outlive it.
  kyvo::vireon::unmanaged::detail::ResetEnableFeedForTest();
  can::InstallSignalLogger(nullptr);
  can::InstallDispatcher(nullptr);
}
// Six runs: each of the three bus counts, with and without recovery.
BENCHMARK(BM_HeartbeatTick)->ArgNames({"buses", "recovering"})->ArgsProduct({{1, 4, 8}, {0, 1}});

}  // namespace
