// Cost of reading frames straight from the virtual CAN network's sockets: the floor that a
// receive path built on top (the bus manager) can be compared with.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/virtual_can_fixture.h"

namespace {

using namespace kyvo::vireon::platform::can;

constexpr int kFramesPerRound = 256;

// A virtual network with one CAN FD interface, a brought-up bus on it and a peer socket.
struct Setup : kyvo::test::VirtualCanBus {
  void Fill(bool fd) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < kFramesPerRound; ++i) peer->Send(static_cast<uint32_t>(i), data, 8, fd, fd);
  }
};

// One SocketCANBus::Read per frame, time-out 0 (the queue is full).
void BM_BusReadPerFrame(benchmark::State& state) {
  Setup s;
  canfd_frame record{};
  uint64_t stamp = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.Fill(state.range(0) != 0);
    state.ResumeTiming();
    for (int i = 0; i < kFramesPerRound; ++i) benchmark::DoNotOptimize(s.bus->Read(&record, sizeof record, &stamp, 0));
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRound);
}
BENCHMARK(BM_BusReadPerFrame)->Arg(0)->Arg(1)->ArgName("fd");

// CANDriver::ReceiveFrames in batches of 16 with a 10 ms time-out, as a bus manager calls it.
void BM_DriverReceiveBatch16(benchmark::State& state) {
  Setup s;
  CANDriver& driver = CANDriver::GetInstance();
  canframe_t frames[CANDriver::kReceiveBatchSize];
  uint32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.Fill(state.range(0) != 0);
    state.ResumeTiming();
    for (int read = 0; read < kFramesPerRound; read += static_cast<int>(count)) {
      driver.ReceiveFrames(frames, CANDriver::kReceiveBatchSize, &count, 10, s.bus.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRound);
}
BENCHMARK(BM_DriverReceiveBatch16)->Arg(0)->Arg(1)->ArgName("fd");

// CANDriver::SendFrame to one peer on the interface.
void BM_DriverSendFrame(benchmark::State& state) {
  Setup s;
  CANDriver& driver = CANDriver::GetInstance();
  const uint8_t data[8] = {};
  canfd_frame record{};
  int sent = 0;
  for (auto _ : state) {
    driver.SendFrame(0x123, data, 8, s.bus.get());
    if (++sent == kFramesPerRound) {
      state.PauseTiming();
      while (s.peer->Receive(record, 0) > 0) {
      }
      sent = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverSendFrame);

}  // namespace
