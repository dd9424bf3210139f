// The stand-in device models: the cost of one 1 ms step of a device (what the simulation
// engine pays per device per millisecond under its lock) and of building one status frame.
#include <benchmark/benchmark.h>

#include "standin_device.h"
#include "support/alloc_counter.h"

namespace {

using namespace kyvo::simdevices::standins;

int32_t Sink(uint32_t, uint32_t, const void* data, uint32_t) {
  benchmark::DoNotOptimize(data);
  return 0;
}

StandinDevice EnabledMotor() {
  StandinDevice d(*FindModelTraits(4), 1);
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  d.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Sink);
  const uint8_t duty[8] = {0x00, 0x02, 0x00, 0x02};  // duty cycle 0.5 (8192 << 12), FOC (bit 9)
  d.RobotFrame(0x02041D41, 8, duty, &Sink);
  return d;
}

// One step of a driven motor controller; every 10th step sends its 64-byte status frame.
void BM_MotorControllerStep(benchmark::State& state) {
  StandinDevice d = EnabledMotor();
  for (auto _ : state) {
    d.RobotFrame(StandinDevice::kEnableFrameId, 1, reinterpret_cast<const uint8_t*>("\x35"), &Sink);
    d.Update(1, &Sink);
  }
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (int i = 0; i < 1000; ++i) d.Update(1, &Sink);
  state.counters["allocs/step"] = static_cast<double>(kyvo::test::ThreadAllocationCount() - before) / 1000.0;
}
BENCHMARK(BM_MotorControllerStep);

// One step of each sensor-like model (IMU: the most frames).
void BM_ImuStep(benchmark::State& state) {
  StandinDevice d(*FindModelTraits(6), 1);
  for (auto _ : state) d.Update(1, &Sink);
}
BENCHMARK(BM_ImuStep);

// Building the motor controller's main status frame (66 signals) from the value store.
void BM_EncodeMotorStatusFrame(benchmark::State& state) {
  const StandinDevice d = EnabledMotor();
  const StatusFrameLayout* layout = FindStatusFrameLayout(61);
  uint8_t data[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeStatusFrame(*layout, d.Signals(), data));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeMotorStatusFrame);

}  // namespace
