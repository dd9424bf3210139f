/*
 * Times status code name lookups, cycling through zero, negative and positive codes.
 */
#include <benchmark/benchmark.h>

#include "platform/status_code.h"

namespace {

void BM_StatusCodeName(benchmark::State& state) {
  int32_t codes[] = {0, -1003, -10012, 1000, 10002, -145, 12345};
  size_t i = 0;
  for (auto _ : state) {
    // The 7 must match the length of codes; a larger one reads past its end.
    benchmark::DoNotOptimize(kyvo::vireon::StatusCode(codes[i++ % 7]).GetName());
  }
}
BENCHMARK(BM_StatusCodeName);

}  // namespace
