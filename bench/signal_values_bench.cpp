/*
 * Times turning signal values into names, printed text and serialized form. Each loop cycles
 * through the same eight numbers, so a figure is a mean over them. All but the serialize benchmark
 * read the allocation count before the loop and hand it to ReportAllocations after it.
 */
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "kyvo/vireon6/networking/signal_values.h"
#include "kyvo/vireon6/networking/value_name_table.h"
#include "support/alloc_counter.h"

namespace signals = kyvo::vireon6::signals;

namespace {

// Numbers across the longest list, named and unnamed.
constexpr int32_t kNumbers[] = {0, 3, 26, 37, 38, -1, 19, 12};

// Call after the timed loop, on the thread that read `before`: 16 allocations over 8 iterations
// give 2.
void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(kyvo::test::ThreadAllocationCount() - before) /
      static_cast<double>(state.iterations()));
}

void BM_GetValueName(benchmark::State& state) {
  size_t i = 0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(signals::GetValueName(signals::ControlModeValue{kNumbers[i++ % 8]}));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_GetValueName);

// Discards what it is given, so the figure is the printer's own cost.
class NullBuffer : public std::streambuf {
 protected:
  // Claiming all n characters keeps the stream good; a short count would set badbit and later
  // output would be skipped.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

void BM_Printer(benchmark::State& state) {
  NullBuffer buffer;
  std::ostream os(&buffer);
  size_t i = 0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    // Standard inserters reset the width to 0, so it is set before every value.
    os.width(state.range(0));
    os << signals::ControlModeValue{kNumbers[i++ % 8]};
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_Printer)->Arg(0)->Arg(40);

// The lookup ahead of the count keeps any first-call allocations out of allocs/op.
void BM_SignalValueName(benchmark::State& state) {
  (void)signals::GetSignalValueNames(0);
  size_t i = 0;
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(signals::GetSignalValueName(1799, kNumbers[i++ % 8]));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_SignalValueName);

void BM_Serialize(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(signals::NeutralModeValue{kNumbers[i++ % 8]}.Serialize());
  }
}
BENCHMARK(BM_Serialize);

}  // namespace
