// Diagnostics server request path: parsing and dispatch in-process, and the whole server on
// a loopback socket under keep-alive load from wrk (the Debian package).
//
// The wrk run is bounded: 2 threads, 8 connections, 5 s, and each thread stops after
// 200000 replies. Every reply body is checked for status 0, so errors answered fast do not
// count as throughput.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/server/json_server.h"
#include "support/run_program.h"

namespace {

using namespace kyvo::vireon::diagnostics;

const std::string kGetVersion = "GET /?action=getversion HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";

void BM_ParseGet(benchmark::State& state) {
  HttpRequestState request;
  for (auto _ : state) {
    request.Append(kGetVersion.data(), kGetVersion.size());
    bool wait = false, error = false, complete = false;
    ParseHttpRequest(request, wait, error, complete);
    benchmark::DoNotOptimize(request.arguments);
  }
}
BENCHMARK(BM_ParseGet);

// Parse, dispatch, the action and the JSON reply body: what a connection thread does per
// request, without the socket.
void BM_HandleGetVersion(benchmark::State& state) {
  JsonServer server(nullptr);
  HttpRequestState request;
  for (auto _ : state) {
    std::stringstream body;
    bool send = false;
    server.HandleRequest(kGetVersion.data(), static_cast<uint32_t>(kGetVersion.size()), body, send, request);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_HandleGetVersion);

// A POST whose 64 KiB payload arrives in 4095-byte reads, as a connection receives it.
void BM_HandlePost64KiB(benchmark::State& state) {
  JsonServer server(nullptr);
  const std::string payload(65536, 'A');
  const std::string post = "POST /?action=initcan HTTP/1.1\r\nContent-Length: 65536\r\nX-Decoded-Size: 49152\r\n\r\n$@$" +
                           payload + "$@$";
  for (auto _ : state) {
    HttpRequestState request;
    for (size_t at = 0; at < post.size(); at += 4095) {
      std::stringstream body;
      bool send = false;
      server.HandleRequest(post.data() + at, static_cast<uint32_t>(std::min<size_t>(4095, post.size() - at)), body,
                           send, request);
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(post.size()));
}
BENCHMARK(BM_HandlePost64KiB);

constexpr const char* kWrkScript = R"(
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) replies = 0; failed = 0 end
function response(status, headers, body)
  replies = replies + 1
  if status ~= 200 or not string.find(body, '"Error":0,', 1, true) then failed = failed + 1 end
  if replies >= 200000 then wrk.thread:stop() end
end
function done(summary, latency, requests)
  local total = summary.errors.status
  for _, t in ipairs(threads) do total = total + t:get("failed") end
  io.write(string.format("failed replies: %d\n", total))
end
)";

// Milliseconds from a wrk latency text such as "812.00us", "1.25ms" or "2.01s".
double Milliseconds(const std::string& text) {
  const double value = std::strtod(text.c_str(), nullptr);
  if (text.find("us") != std::string::npos) return value / 1000.0;
  if (text.find("ms") != std::string::npos) return value;
  return value * 1000.0;
}

void BM_WrkKeepAliveGetVersion(benchmark::State& state) {
  JsonServer server(nullptr);
  if (server.Listen(0, JsonServer::BindAddress::Loopback) != 0) {
    state.SkipWithError("cannot listen on the loopback address");
    return;
  }
  const auto script = std::filesystem::temp_directory_path() / ("kyvo-wrk-" + std::to_string(getpid()) + ".lua");
  std::ofstream(script) << kWrkScript;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/?action=getversion";
  std::string output;
  for (auto _ : state) {
    int status = -1;
    output = kyvo::test::RunProgram({"wrk", "-t2", "-c8", "-d5s", "--latency", "-s", script.string(), url}, status);
    if (status != 0) output.clear();
  }
  server.Stop();
  std::filesystem::remove(script);
  const size_t rps = output.find("Requests/sec:");
  const size_t p99 = output.find(" 99% ");
  const size_t bad = output.find("failed replies: ");
  if (rps == std::string::npos || p99 == std::string::npos || bad == std::string::npos) {
    state.SkipWithError("wrk did not run (is it installed?)");
    return;
  }
  state.counters["requests_per_s"] = std::strtod(output.c_str() + rps + 13, nullptr);
  std::istringstream p99Text(output.substr(p99 + 5));
  std::string latency;
  p99Text >> latency;
  state.counters["p99_ms"] = Milliseconds(latency);
  state.counters["failed"] = std::strtod(output.c_str() + bad + 16, nullptr);
}
BENCHMARK(BM_WrkKeepAliveGetVersion)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
