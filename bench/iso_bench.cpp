// One ISO 15765-2 exchange through IsoTask: a 1024-byte request, a 1400-byte reply, against a
// responder thread on the virtual CAN network behind the hardware dispatcher.
//
// Arguments: the task's service period (µs) and the responder's frame time (µs). The virtual
// network has no wire time, so the responder paces its consecutive frames itself: 150 µs is
// about one 8-byte classic frame with an extended id at 1 Mbit/s. Wall time is then mostly
// the modelled wire time of the reply (200 frames); the CPU figures are the transport's cost.
//
// Counters per exchange: caller_cpu_ms (the calling thread, which spins the transport),
// kit_cpu_ms (every thread of the process but the responder: the caller and the bus
// manager's receive and transmit threads), responder_cpu_ms (the simulated device, whose
// pacing sleeps cost a system call per frame).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <numeric>
#include <optional>
#include <vector>

#include "platform/can/iso15765.h"
#include "support/iso_tp_device.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::test::IsoTpDevice;
using kyvo::test::VirtualCanBench;
using kyvo::test::VirtualCanDevice;
using kyvo::vireon::platform::can::Iso15765;
using kyvo::vireon::platform::can::IsoTask;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRequestId = 0x0204FC01;
constexpr uint32_t kReplyId = 0x0204FC41;

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_IsoExchange1024To1400(benchmark::State& state) {
  const int32_t servicePeriodUs = static_cast<int32_t>(state.range(0));
  const std::chrono::microseconds frameTime(state.range(1));

  VirtualCanBench bench({{VirtualCanBench::kFdInterface, CANFD_MTU}});
  if (!bench.ok()) {
    state.SkipWithError("virtual bus did not come up");
    return;
  }
  Bytes reply(1400);
  std::iota(reply.begin(), reply.end(), 0);
  VirtualCanDevice device(bench.network(), VirtualCanBench::kFdInterface, frameTime);
  IsoTpDevice iso(
      kRequestId, kReplyId, [&](uint32_t id, const Bytes& d) { device.Send(id, d); },
      [&](const Bytes& m) -> std::optional<Bytes> {
        if (m.size() != 1024) return std::nullopt;
        return reply;
      });
  device.Start([&](const VirtualCanDevice::Frame& f) { iso.OnFrame(f.id, f.data); });

  Bytes rx(4095);
  uint64_t received = 0;
  IsoTask task(servicePeriodUs, [&](const char*, uint32_t, uint8_t*, uint64_t length) { received = length; });
  task.Transport() = Iso15765(VirtualCanBench::kFdInterface, rx.data(), rx.size(), 0, kReplyId, kRequestId, 0,
                              kReplyId, 0x1FFFFFFF);
  Bytes request(1024);
  std::iota(request.begin(), request.end(), 1);

  clockid_t responderClock;
  pthread_getcpuclockid(device.NativeHandle(), &responderClock);
  const double responderStart = ClockSeconds(responderClock);
  const double procStart = CpuSeconds(RUSAGE_SELF);
  const double threadStart = CpuSeconds(RUSAGE_THREAD);
  for (auto _ : state) {
    received = 0;
    if (task.Send(request.data(), static_cast<uint32_t>(request.size()), false) != 0 ||
        task.WaitForRx(2000) != 0 || received != reply.size()) {
      state.SkipWithError(received != 0 ? "reply of the wrong length" : "exchange failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double responder = ClockSeconds(responderClock) - responderStart;
  state.counters["kit_cpu_ms"] = (CpuSeconds(RUSAGE_SELF) - procStart - responder) * 1e3 / n;
  state.counters["responder_cpu_ms"] = responder * 1e3 / n;
  state.counters["caller_cpu_ms"] = (CpuSeconds(RUSAGE_THREAD) - threadStart) * 1e3 / n;
  device.Stop();
}
BENCHMARK(BM_IsoExchange1024To1400)
    ->ArgNames({"period_us", "frame_us"})
    ->Args({100, 150})
    ->Args({1000, 150})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same bench idle for 30 ms per iteration: what the bus manager's threads and the idle
// responder cost without any exchange, to set against kit_cpu_ms above.
void BM_IdleBus30ms(benchmark::State& state) {
  VirtualCanBench bench({{VirtualCanBench::kFdInterface, CANFD_MTU}});
  VirtualCanDevice device(bench.network(), VirtualCanBench::kFdInterface);
  device.Start({});
  const double procStart = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  state.counters["proc_cpu_ms"] = (CpuSeconds(RUSAGE_SELF) - procStart) * 1e3 / static_cast<double>(state.iterations());
  device.Stop();
}
BENCHMARK(BM_IdleBus30ms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
