// One firmware pass of a simulated legacy motor controller, called through the plug-in's
// entry points as the simulation engine calls them each step: idle at dt = 1 and dt = 500 (a
// catch-up step), and with 200 received frames to take in.
#include <benchmark/benchmark.h>

#include "ferrikb_plugin.h"

namespace {

using kyvo::simdevices::ferrikb::FerrikBPlugin;

int32_t Accept(uint32_t, uint32_t, const void*, uint32_t) { return 0; }
uint32_t Quiet(const char*, uint32_t value) { return value; }

void* Device(int32_t id) {
  static _SimApiInterface_t api{};
  static const bool once = [] {
    const _SimLibInterface_t host{&Accept, &Quiet};
    return FerrikBPlugin::InitLibrary(host, api) == 0;
  }();
  benchmark::DoNotOptimize(once);
  void* handle = FerrikBPlugin::Registry().Find(static_cast<uint32_t>(id));
  if (handle == nullptr) FerrikBPlugin::Create(id, &handle);
  uint32_t number = static_cast<uint32_t>(id);
  FerrikBPlugin::Start(handle, &number);
  return handle;
}

void BM_LegacyUpdateIdle(benchmark::State& state) {
  void* h = Device(1);
  const auto dt = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(FerrikBPlugin::Update(h, dt));
}
BENCHMARK(BM_LegacyUpdateIdle)->Arg(1)->Arg(500);

void BM_LegacyUpdateWith200Frames(benchmark::State& state) {
  void* h = Device(2);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) FerrikBPlugin::RobotFrameIn(0x02041402, 8, data);
    benchmark::DoNotOptimize(FerrikBPlugin::Update(h, 1));
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_LegacyUpdateWith200Frames);

}  // namespace
