// Cost of the configuration schema per diagnostics configuration request, on the largest table:
// building a fresh copy against copying an already built one (what a cache would still pay,
// since every caller changes its copy), writing the records as a JSON document, dumping that
// document, and parsing and reading it back.
#include <benchmark/benchmark.h>

#include <string>

#include "diagnostics/schema/config_schema.h"
#include "diagnostics/schema/config_schema_json.h"

namespace {

using kyvo::vireon::diagnostics::ConfigSchema;
using kyvo::vireon::diagnostics::GetConfigSchema;
using nlohmann::json;

void BM_GetConfigSchema(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetConfigSchema("ferrik qe"));
}
BENCHMARK(BM_GetConfigSchema);

void BM_CopyBuiltSchema(benchmark::State& state) {
  const ConfigSchema built = GetConfigSchema("ferrik qe").value();
  for (auto _ : state) {
    ConfigSchema copy = built;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyBuiltSchema);

void BM_SchemaToJson(benchmark::State& state) {
  const ConfigSchema schema = GetConfigSchema("ferrik qe").value();
  for (auto _ : state) {
    const json j = schema;
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_SchemaToJson);

void BM_DumpSchemaJson(benchmark::State& state) {
  const json j = GetConfigSchema("ferrik qe").value();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = j.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DumpSchemaJson);

void BM_ParseAndReadSchemaJson(benchmark::State& state) {
  const std::string text = json(GetConfigSchema("ferrik qe").value()).dump();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text).get<ConfigSchema>());
}
BENCHMARK(BM_ParseAndReadSchemaJson);

}  // namespace
