// Descriptor lookup and frame decoding: the per-signal cost that every status-signal refresh pays,
// next to a hand-written shift-and-mask decode of the same field as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "support/alloc_counter.h"

namespace {

using namespace kyvo::vireon6::networking;

// A frame with a recognisable pattern in every byte.
struct Frame {
  uint8_t data[64];
  Frame() {
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  }
};

// Heap allocations of `body` per call, counted over an untimed pass (the benchmark harness
// allocates on its own between iterations, so the timed loop is no place to count).
template <typename Body>
void CountAllocations(benchmark::State& state, Body body) {
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (int i = 0; i < 1000; ++i) body();
  state.counters["allocs/call"] = static_cast<double>(kyvo::test::ThreadAllocationCount() - before) / 1000.0;
}

// Lookup of every signal number of the table in turn, for one network type.
void BM_Lookup(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  std::vector<uint16_t> numbers;
  for (const SpnTableRow& r : SpnTableRows()) numbers.push_back(r.spn);
  size_t i = 0;
  auto body = [&] {
    SpnDescriptor d;
    SignalValue info{};
    LookupSpnDescriptor(numbers[i], type, &d, &info);
    benchmark::DoNotOptimize(d);
    if (++i == numbers.size()) i = 0;
  };
  for (auto _ : state) body();
  CountAllocations(state, body);
}
BENCHMARK(BM_Lookup)->Arg(1)->Arg(2);

void BM_LookupWithText(benchmark::State& state) {
  std::vector<uint16_t> numbers;
  for (const SpnTableRow& r : SpnTableRows()) numbers.push_back(r.spn);
  size_t i = 0;
  for (auto _ : state) {
    SpnDescriptor d;
    SignalValue info{};
    SpnValueToText toText = nullptr;
    LookupSpnDescriptorWithText(numbers[i], kNetworkTypeCanFD, &d, &info, &toText);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(toText);
    if (++i == numbers.size()) i = 0;
  }
}
BENCHMARK(BM_LookupWithText);

// Decode of one looked-up field per kind: signed (1789), unsigned (1781), float (1812, 31 bits),
// bit (22) and a 40-bit unsigned timestamp (1831), on CAN FD frame 61 / 119.
void BM_DecodeField(benchmark::State& state) {
  const uint16_t spn = static_cast<uint16_t>(state.range(0));
  SpnDescriptor d;
  LookupSpnDescriptor(spn, kNetworkTypeCanFD, &d, nullptr);
  Frame frame;
  const FrameDecoder decoder(FrameDecoder::kFdFrameFlag, frame.data, sizeof frame.data);
  auto body = [&] {
    double v;
    benchmark::DoNotOptimize(decoder.Decode(d, &v));
    benchmark::DoNotOptimize(v);
  };
  for (auto _ : state) body();
  CountAllocations(state, body);
}
BENCHMARK(BM_DecodeField)->Arg(1789)->Arg(1781)->Arg(1812)->Arg(22)->Arg(1831);

// Lookup and decode of one signal, as a read does it per request (Velocity, CAN 2.0 frame 71).
void BM_LookupAndDecode(benchmark::State& state) {
  Frame frame;
  const FrameDecoder decoder(0, frame.data, 8);
  auto body = [&] {
    SpnDescriptor d;
    LookupSpnDescriptor(1789, kNetworkTypeCan20, &d, nullptr);
    double v;
    decoder.Decode(d, &v);
    benchmark::DoNotOptimize(v);
  };
  for (auto _ : state) body();
  CountAllocations(state, body);
}
BENCHMARK(BM_LookupAndDecode);

// The floor: the same field written out by hand (19-bit signed at bit 2, 1/512, clamped).
void BM_HandWrittenDecode(benchmark::State& state) {
  Frame frame;
  const uint8_t* data = frame.data;
  benchmark::DoNotOptimize(data);
  for (auto _ : state) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    const int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(w >> 2) << 13) >> 13;
    double v = raw * 0.001953125;
    if (v < -512.0) v = -512.0;
    if (v > 511.998046875) v = 511.998046875;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HandWrittenDecode);

// A whole status frame, signal by signal through lookup and decode: the 5 fields of CAN 2.0
// frame 71, and every signal that CAN FD frame 61 carries.
std::vector<uint16_t> SignalsOfFrame(int32_t type, uint16_t frameIndex) {
  std::vector<uint16_t> out;
  for (const SpnTableRow& r : SpnTableRows()) {
    const SpnPlace* p = SpnPlaceFor(r, type);
    if (p != nullptr && p->frameIndex == frameIndex) out.push_back(r.spn);
  }
  return out;
}

void BM_DecodeStatusFrame(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  const uint16_t frameIndex = static_cast<uint16_t>(state.range(1));
  const std::vector<uint16_t> signals = SignalsOfFrame(type, frameIndex);
  Frame frame;
  const FrameDecoder decoder(type == kNetworkTypeCanFD ? FrameDecoder::kFdFrameFlag : 0u, frame.data,
                             type == kNetworkTypeCanFD ? 64 : 8);
  auto body = [&] {
    for (uint16_t spn : signals) {
      SpnDescriptor d;
      LookupSpnDescriptor(spn, type, &d, nullptr);
      double v;
      decoder.Decode(d, &v);
      benchmark::DoNotOptimize(v);
    }
  };
  for (auto _ : state) body();
  state.counters["signals"] = static_cast<double>(signals.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * signals.size()));
  CountAllocations(state, body);
}
BENCHMARK(BM_DecodeStatusFrame)->Args({1, 71})->Args({2, 61});

// The floor for frame 71: its five fields by hand.
void BM_HandWrittenStatusFrame71(benchmark::State& state) {
  Frame frame;
  const uint8_t* data = frame.data;
  benchmark::DoNotOptimize(data);
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  for (auto _ : state) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    const double f0 = clamp(static_cast<double>(w & 0x3), 0, 3);
    const double f1 = clamp((static_cast<int64_t>(w << 43) >> 45) * 0.001953125, -512, 511.998046875);
    const double f2 = clamp((static_cast<int64_t>(w << 16) >> 37) * 0.000244140625, -16384, 16383.999755859375);
    const double f3 = clamp((static_cast<int64_t>(w << 2) >> 50) * 0.25, -2048, 2047.75);
    const double f4 = clamp(static_cast<double>((w >> 62) & 1), 0, 1);
    benchmark::DoNotOptimize(f0);
    benchmark::DoNotOptimize(f1);
    benchmark::DoNotOptimize(f2);
    benchmark::DoNotOptimize(f3);
    benchmark::DoNotOptimize(f4);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 5));
}
BENCHMARK(BM_HandWrittenStatusFrame71);

// The decode path of the diagnostics tools: look up by the frame's own network type, then decode.
void BM_DecodeSignal(benchmark::State& state) {
  Frame frame;
  const FrameDecoder decoder(FrameDecoder::kFdFrameFlag, frame.data, 64);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.DecodeSignal(61, 1789, nullptr, nullptr));
}
BENCHMARK(BM_DecodeSignal);

}  // namespace
