// The adapter engine's hot paths: every bus call of the kit resolves its network name
// through GetBus, the heartbeat lists the buses every 40 ms, and the engine rescans the USB
// tree and checks every bus every 100 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/havrel/havrel_adapter_list.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"

namespace {

using namespace kyvo::vireon::platform::can;
namespace fs = std::filesystem;

constexpr const char* kUniqueId = "0123456789abcdef0011223344556677";

std::array<uint8_t, 8> Fold(const std::string& id) {
  std::array<uint8_t, 8> folded{};
  for (size_t i = 0; i < 8; ++i) {
    folded[i] = static_cast<uint8_t>(std::stoi(id.substr(2 * i, 2), nullptr, 16) ^
                                     std::stoi(id.substr(2 * i + 16, 2), nullptr, 16));
  }
  return folded;
}

// A USB tree with `adapters` adapters and as many other devices, the first adapter also an
// interface of the virtual network, and a plain interface "can0".
struct Setup {
  VirtualCanNetwork network;
  kyvo::test::TempDir usb{"kyvo-usb-bench"};
  std::unique_ptr<HavrelEngine> engine;

  explicit Setup(int adapters) {
    SelectOsCalls(&network);
    SetBringUpProgram("/bin/true");
    fs::create_directories(usb.path() / "devices");
    for (int i = 0; i < adapters; ++i) {
      std::string id = kUniqueId;
      id[0] = "0123456789abcdef"[i % 16];
      id[1] = "0123456789abcdef"[i / 16 % 16];
      Plug("1-" + std::to_string(i), HavrelAdapterList::kVendorId, "A-" + id + "-robot" + std::to_string(i));
      Plug("2-" + std::to_string(i), "abcd", "A-x-y");
      if (i == 0) network.AddInterface("can1", CANFD_MTU, Fold(id));
    }
    network.AddInterface("can0");
    engine = std::make_unique<HavrelEngine>((usb.path() / "devices").string(), 0);
  }
  ~Setup() {
    engine.reset();
    StopBringUpThreads();
    SetBringUpProgram("");
    SelectOsCalls(nullptr);
  }
  void Plug(const std::string& entry, const std::string& vendor, const std::string& serial) {
    const std::string device = "real/" + entry + "/";
    usb.WriteFile(device + "idVendor", vendor + "\n");
    usb.WriteFile(device + "idProduct", std::string(HavrelAdapterList::kProductId) + "\n");
    usb.WriteFile(device + "serial", serial + "\n");
    usb.WriteFile(device + "bcdDevice", "0230\n");
    fs::create_directory_symlink(usb.path() / "real" / entry, usb.path() / "devices" / entry);
  }
};

// A registered bus name answered from the engine's view of its tables: the path of every
// bus call when nothing changed. Arg: 0 the interface name "can0", 1 a 32-digit unique id.
void BM_GetBusCached(benchmark::State& state) {
  Setup s(1);
  s.engine->OnLoop();
  const std::string name = state.range(0) != 0 ? std::string(kUniqueId) : std::string("can0");
  s.engine->GetBus(name, false);
  const kyvo::test::AllocationScope allocations;
  for (auto _ : state) benchmark::DoNotOptimize(s.engine->GetBus(name, false));
  state.counters["allocs_per_call"] = static_cast<double>(allocations.Count()) / state.iterations();
}
BENCHMARK(BM_GetBusCached)->Arg(0)->Arg(1)->ArgName("id");

// The same from several threads at once: readers share the view's reader lock and the
// manager's reference count.
void BM_GetBusCachedThreads(benchmark::State& state) {
  static std::unique_ptr<Setup> shared;
  if (state.thread_index() == 0) {
    shared = std::make_unique<Setup>(1);
    shared->engine->OnLoop();
    shared->engine->GetBus("can0", false);
  }
  for (auto _ : state) benchmark::DoNotOptimize(shared->engine->GetBus("can0", false));
  if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(BM_GetBusCachedThreads)->Threads(1)->Threads(4)->UseRealTime();

// The bus list from the engine's view (the heartbeat's call every 40 ms).
void BM_GetCANbusListCached(benchmark::State& state) {
  Setup s(1);
  s.engine->OnLoop();
  s.engine->GetBus("can0", false);
  for (auto _ : state) benchmark::DoNotOptimize(s.engine->GetCANbusList());
}
BENCHMARK(BM_GetCANbusListCached);

// A whole bus export: the empty name, the dispatcher, the engine's view and the bus
// manager's latest-frame table (nothing received: -1003).
void BM_ReceiveMessageExport(benchmark::State& state) {
  Setup s(1);
  s.engine->OnLoop();
  CANbusDispatcher dispatcher(*s.engine);
  InstallDispatcher(&dispatcher);
  canframe_t frame;
  int status = 0;
  CANComm_ReceiveMessage(0x100, frame, &status, "", false);
  for (auto _ : state) {
    CANComm_ReceiveMessage(0x100, frame, &status, "", false);
    benchmark::DoNotOptimize(status);
  }
  InstallDispatcher(nullptr);
}
BENCHMARK(BM_ReceiveMessageExport);

// One scan of the USB tree; Arg: adapters (plus as many other devices).
void BM_Scan(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.engine->Adapters().Scan());
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(8)->Arg(32);

// One periodic pass with nothing changing: a scan with one adapter and one other device,
// then the connection checks of the adapter's bus and a plain bus.
void BM_OnLoopSteady(benchmark::State& state) {
  Setup s(1);
  s.engine->OnLoop();
  s.engine->GetBus("can0", false);
  for (auto _ : state) s.engine->OnLoop();
}
BENCHMARK(BM_OnLoopSteady);

}  // namespace
