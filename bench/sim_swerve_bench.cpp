// One swerve drivetrain of four modules on the simulation build's stand-in devices (see
// odometry_pass.h for the locked-body and CPU figures):
//   - the locked body of one odometry pass;
//   - the odometry thread's pass period over 30 s, with its default real-time priority and with
//     normal scheduling (mean, p50, p99, max; whether the real-time policy was granted);
//   - the running loop's CPU time per pass against a bare thread woken at 250 Hz.
// The pass's eight control sends go through the simulation build's exports, and each is
// handed to the stand-in device's model on the caller's thread, so the model's cost of a
// send is part of the pass's figure.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "odometry_pass.h"
#include "platform/c_platform_exports.h"

namespace {

using kyvo::bench::odometry::Drivetrain;
namespace odometry = kyvo::bench::odometry;

std::unique_ptr<Drivetrain> MakeSimDrivetrain() {
  static bool devices = [] {
    c_kyvo_vireon6_platform_sim_create(6, odometry::kImuId);
    for (int i = 0; i < 4; ++i) {
      c_kyvo_vireon6_platform_sim_create(4, odometry::DriveId(i));
      c_kyvo_vireon6_platform_sim_create(4, odometry::SteerId(i));
      c_kyvo_vireon6_platform_sim_create(5, odometry::EncoderId(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their first frames
    return true;
  }();
  static_cast<void>(devices);
  return odometry::MakeDrivetrain("");
}

void BM_OdometryPassLockedBody(benchmark::State& state) { odometry::LockedBody(state, *MakeSimDrivetrain()); }
BENCHMARK(BM_OdometryPassLockedBody)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

// The loop at 250 Hz for 30 s; argument 1 keeps its real-time round-robin priority 1, 0 asks
// for normal scheduling after its first pass.
void BM_OdometryPassPeriod30s(benchmark::State& state) {
  auto drivetrain = MakeSimDrivetrain();
  std::vector<double> stamps;
  stamps.reserve(20000);
  std::atomic<int> policy{-1};
  std::mutex mutex;
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& s) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stamps.size() < stamps.capacity()) stamps.push_back(s.Timestamp.value());
    policy.store(sched_getscheduler(0));
  });
  const bool realTime = state.range(0) != 0;
  for (auto _ : state) {
    if (!realTime) drivetrain->GetOdometryThread().SetThreadPriority(0);
    odometry::RunLoopFor(*drivetrain, std::chrono::seconds(30));
  }
  std::vector<double> periods;
  for (size_t i = 2; i < stamps.size(); ++i) periods.push_back((stamps[i] - stamps[i - 1]) * 1e3);
  if (periods.empty()) {
    state.SkipWithError("no passes");
    return;
  }
  double sum = 0;
  for (double p : periods) sum += p;
  std::sort(periods.begin(), periods.end());
  auto pct = [&](double q) { return periods[static_cast<size_t>(q * static_cast<double>(periods.size() - 1))]; };
  state.counters["passes"] = static_cast<double>(periods.size() + 1);
  state.counters["mean_ms"] = sum / static_cast<double>(periods.size());
  state.counters["p50_ms"] = pct(0.5);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = periods.back();
  state.counters["rt_granted"] = policy.load() == SCHED_RR ? 1 : 0;
}
BENCHMARK(BM_OdometryPassPeriod30s)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_OdometryPassCpu(benchmark::State& state) { odometry::PassCpu(state, *MakeSimDrivetrain()); }
BENCHMARK(BM_OdometryPassCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
