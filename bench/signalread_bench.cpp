// Signal reads without waiting, from frames already in a bus manager's latest-frame table:
// the path of every status-signal refresh. The floor is the bare decode of the same fields
// with their descriptors looked up beforehand.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/manager_frames.h"
#include "platform/can/network_state_manager.h"
#include "platform/can/signal_read.h"
#include "platform/can/socketcan/virtual_can.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "support/accepting_dispatcher.h"
#include "support/alloc_counter.h"
#include "support/virtual_can_fixture.h"

namespace {

using namespace kyvo::vireon6::networking;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BaseCANDriver;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;

// Signals of a motor controller's CAN FD status frame 61: velocity, position, supply
// voltage, temperature, motor voltage, duty cycle, torque current and the control mode.
constexpr uint16_t kFrame61Signals[] = {1789, 1790, 1781, 1782, 1772, 1776, 1778, 1799};
constexpr uint32_t kMotors = 4;

uint32_t MotorHash(uint32_t deviceNumber) {
  uint32_t hash = 0;
  EncodeDeviceHash(ContextRobotProgram, static_cast<int>(deviceNumber), "ferrik q", &hash);
  return hash;
}

// The calls of a read answered by a bus manager without a bus: its latest-frame table and
// locks are the real ones, filled through its receive path.
class TableDispatcher final : public kyvo::test::AcceptingDispatcher {
 public:
  explicit TableDispatcher(BaseCANDriver& driver) : mgr_(BusMgr::NoBus(), &driver) {}
  BusMgr& Manager() { return mgr_; }

  // A read looks the bus up once, as the build's own dispatchers do, and reaches the table
  // without a further dispatcher call per frame.
  int WithBusFrames(const char*, bool, BusFramesUse use, void* context) override {
    kyvo::vireon::platform::can::ManagerFrames frames(kNetworkTypeCanFD, &mgr_);
    return use(frames, context);
  }
  int CANbus_GetNetworkType(const char*) override { return kNetworkTypeCanFD; }
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char*, bool) override {
    *status = mgr_.ReceiveMessage(arbId, frame);
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status, const char*,
                               bool) override {
    *status = mgr_.WaitForMessages(arbIds, timeoutMs);
  }

 private:
  BusMgr mgr_;
};

// A driver with nothing to receive and nowhere to send: the bus manager never calls it here.
class IdleDriver final : public BaseCANDriver {
 public:
  StatusCode GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status,
                       kyvo::vireon::platform::can::SocketCANBus*) override {
    status = 0;
    return 0;
  }
  StatusCode SendFrame(uint32_t, const uint8_t*, uint8_t, kyvo::vireon::platform::can::SocketCANBus*) override {
    return 0;
  }
  uint16_t GetReceiveBatchSize() override { return 16; }
  StatusCode ReceiveFrames(canframe_t*, uint32_t, uint32_t* count, int, kyvo::vireon::platform::can::SocketCANBus*) override {
    *count = 0;
    return 1;
  }
};

// Frame 61 of each motor with a pattern in every byte, received "now" on a frozen clock.
struct Setup {
  IdleDriver driver;
  TableDispatcher dispatcher{driver};
  std::vector<SignalRef> requests;  // 8 per motor, motor by motor
  canframe_t frame61{};

  static int64_t FrozenNs() { return int64_t{1000} * 1000000000; }

  Setup() {
    kyvo::vireon6::utils::SetTimeSource(&FrozenNs);
    kyvo::vireon::platform::can::InstallDispatcher(&dispatcher);
    kyvo::vireon::platform::can::NetworkStateManager::GetInstance().StopThread();
    kyvo::vireon::platform::can::InstallDispatcher(nullptr);
    for (uint32_t m = 0; m < kMotors; ++m) {
      canframe_t f{};
      f.arbId = FrameArbitrationId(61, 0x002, m);
      f.kind = 3;
      f.len = 64;
      for (int i = 0; i < 64; ++i) f.data[i] = static_cast<uint8_t>(i * 37 + 11 + m);
      f.hwTimestampUs = f.rxTimestampUs = static_cast<uint64_t>(FrozenNs() / 1000);
      dispatcher.Manager().ProcessReceivedFrames(&f, 1);
      if (m == 0) frame61 = f;
      for (uint16_t spn : kFrame61Signals) requests.push_back({MotorHash(m), spn});
    }
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// The hardware build's dispatcher and adapter engine with one CAN FD bus "can0" on the
// virtual CAN network, whose bus manager received frame 61 of each motor from a peer socket:
// the read's whole path, receive and transmit threads running.
struct VirtualBusSetup {
  Setup& shared = Shared();  // frozen clock, stopped heartbeat: before the bus exists
  kyvo::test::VirtualCanBench bench{{{kyvo::test::VirtualCanBench::kFdInterface, CANFD_MTU}}};
  bool ready = false;

  VirtualBusSetup() {
    using namespace kyvo::vireon::platform::can;
    const std::shared_ptr<BusMgr> manager = bench.engine().GetBus("can0", false);
    if (!bench.ok() || manager == nullptr) return;
    VirtualCanPeer peer(bench.network(), "can0");
    const canframe_t& pattern = shared.frame61;
    uint32_t last = 0;
    for (uint32_t m = 0; m < kMotors; ++m) {
      canframe_t f = pattern;
      f.arbId = FrameArbitrationId(61, 0x002, m);
      for (int i = 0; i < 64; ++i) f.data[i] = static_cast<uint8_t>(i * 37 + 11 + m);
      peer.Send(f.arbId, f.data, f.len, true, true);
      last = f.arbId;
    }
    canframe_t got{};
    for (int i = 0; i < 5000 && !ready; ++i) {
      ready = manager->ReceiveMessage(last, got) == StatusCode::OK;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

VirtualBusSetup& VirtualBus() {
  static VirtualBusSetup setup;
  return setup;
}

// Heap allocations per call, counted over an untimed pass on this thread.
template <typename Body>
void CountAllocations(benchmark::State& state, Body body) {
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (int i = 0; i < 1000; ++i) body();
  state.counters["allocs/call"] = static_cast<double>(kyvo::test::ThreadAllocationCount() - before) / 1000.0;
}

// CPU time of the calling thread: what a call costs on its core, whatever else the machine runs.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The bare decode of the first n requested fields (n = 1 or 8: one frame of one motor; 32:
// frame 61 of four motors) from local frame copies, descriptors looked up beforehand: the floor
// of a read of the same signals.
class BareDecoder {
 public:
  explicit BareDecoder(size_t n) : descriptors_(n), frames_(kMotors, Shared().frame61), values_(n) {
    const Setup& s = Shared();
    for (size_t i = 0; i < n; ++i) {
      FillSpnDescriptor(descriptors_[i], s.requests[i].spn, kNetworkTypeCanFD, nullptr, nullptr);
    }
    for (uint32_t m = 0; m < kMotors; ++m) frames_[m].data[0] = static_cast<uint8_t>(11 + m);
  }
  void Run() {
    for (size_t i = 0; i < descriptors_.size(); ++i) {
      const canframe_t& f = frames_[i / 8];
      FrameDecoder(f).Decode(descriptors_[i], &values_[i]);
    }
    benchmark::DoNotOptimize(values_.data());
  }
  // CPU nanoseconds per Run on this thread, over a fixed untimed pass.
  double NsPerRun() {
    constexpr int kRuns = 200000;
    const double start = ThreadCpuNs();
    for (int i = 0; i < kRuns; ++i) Run();
    return (ThreadCpuNs() - start) / kRuns;
  }

 private:
  std::vector<SpnDescriptor> descriptors_;
  std::vector<canframe_t> frames_;
  std::vector<double> values_;
};

// Reads of n signals without waiting through the dispatcher given (n = 1 or 8: one frame of
// one motor; 32: frame 61 of four motors). Besides the total throughput (items per second,
// all threads' reads over wall time) it reports the CPU time one read takes on its thread
// ("ns/read", averaged over the threads) and that figure over the CPU time of the bare decode
// of the same fields, timed right after on the same thread ("x decode"): a ratio from one run.
void RunReads(benchmark::State& state, kyvo::vireon::platform::can::BaseCANbusDispatcher& dispatcher, bool ready) {
  Setup& s = Shared();
  if (state.thread_index() == 0) kyvo::vireon::platform::can::InstallDispatcher(&dispatcher);
  const int n = static_cast<int>(state.range(0));
  std::vector<SignalValue> answers(static_cast<size_t>(n));
  auto body = [&] {
    const int status = c_kyvo_vireon6_get_signal(n, s.requests.data(), answers.data(), "can0", false, 0.0);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(answers.data());
  };
  const double start = ThreadCpuNs();
  for (auto _ : state) body();
  const double nsPerRead = (ThreadCpuNs() - start) / static_cast<double>(state.iterations());
  if (!ready || c_kyvo_vireon6_get_signal(n, s.requests.data(), answers.data(), "can0", false, 0.0) != 0) {
    state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  BareDecoder decoder(static_cast<size_t>(n));
  const double decodeNs = decoder.NsPerRun();
  state.counters["ns/read"] = benchmark::Counter(nsPerRead, benchmark::Counter::kAvgThreads);
  state.counters["x decode"] = benchmark::Counter(nsPerRead / decodeNs, benchmark::Counter::kAvgThreads);
  CountAllocations(state, body);
}

// From a bus manager's latest-frame table through a forwarding dispatcher.
void BM_ReadNoWait(benchmark::State& state) { RunReads(state, Shared().dispatcher, true); }
BENCHMARK(BM_ReadNoWait)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same reads through the hardware dispatcher on the virtual network.
void BM_ReadNoWaitVirtualBus(benchmark::State& state) {
  VirtualBusSetup& v = VirtualBus();
  RunReads(state, v.bench.dispatcher(), v.ready);
}
BENCHMARK(BM_ReadNoWaitVirtualBus)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same n fields decoded, scaled and clamped from local copies of the frames, descriptors
// ready: what is left when lookup, frame fetch, cache and timestamps are taken away.
void BM_BareDecode(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BareDecoder decoder(n);
  auto body = [&] { decoder.Run(); };
  for (auto _ : state) body();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  CountAllocations(state, body);
}
BENCHMARK(BM_BareDecode)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// One copy of frame 61 out of the bus manager's latest-frame table, as each distinct
// {device, frame} of a read costs: isolates the table's lock from the rest of the read.
void BM_TableFetch(benchmark::State& state) {
  Setup& s = Shared();
  canframe_t frame{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.dispatcher.Manager().ReceiveMessage(s.frame61.arbId, frame));
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_TableFetch)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The plain-array form of the same read.
void BM_ReadSimplified(benchmark::State& state) {
  Setup& s = Shared();
  kyvo::vireon::platform::can::InstallDispatcher(&s.dispatcher);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<int32_t> hashes(n), spns(n);
  for (uint32_t i = 0; i < n; ++i) {
    hashes[i] = static_cast<int32_t>(s.requests[i].deviceHash);
    spns[i] = s.requests[i].spn;
  }
  std::vector<double> values(n), hw(n), rx(n), device(n);
  auto body = [&] {
    const int status = c_kyvo_vireon6_get_signal_simplified("can0", 0, n, hashes.data(), spns.data(), values.data(),
                                                            hw.data(), rx.data(), 0.0, device.data());
    benchmark::DoNotOptimize(status);
  };
  for (auto _ : state) body();
  state.SetItemsProcessed(state.iterations() * n);
  CountAllocations(state, body);
}
BENCHMARK(BM_ReadSimplified)->Arg(1)->Arg(32);

}  // namespace
