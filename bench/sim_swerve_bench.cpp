// One swerve drivetrain of four modules on the simulation build's stand-in devices (see
// odometry_pass.h for the locked-body and CPU figures):
//   - the locked body of one odometry pass;
//   - the odometry thread's pass period over 30 s, with its default real-time priority and with
//     normal scheduling (mean, p50, p99, max; whether the real-time policy was granted);
//   - the running loop's CPU time per pass against a bare thread woken at 250 Hz;
//   - a 50 Hz robot thread's module apply, request applied once, position read and state read
//     through the C exports while the loop runs at 100 or 250 Hz (median, p99, max).
// The pass's eight control sends go through the simulation build's exports, and each is
// handed to the stand-in device's model on the caller's thread, so the model's cost of a
// send is part of the pass's figure.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "odometry_pass.h"
#include "platform/c_platform_exports.h"
#include "support/swerve_state_buffers.h"
#include "swerve/swerve_c_style.h"

namespace {

using kyvo::bench::odometry::Drivetrain;
namespace odometry = kyvo::bench::odometry;

void StartDevices() {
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
}

std::unique_ptr<Drivetrain> MakeSimDrivetrain() {
  StartDevices();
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

// The same drivetrain through the C exports, its loop at the argument's rate driving
// field-centric at 1 m/s, and a robot thread at 50 Hz that each cycle reads a module's position,
// applies a module target, applies a request once and reads the state, 15 s long. Each call is
// timed alone; every call but the state read takes the drivetrain's state lock, which the loop
// takes only to make fresh values current and to run its pass, never across its device wait.
void BM_RobotThreadCallsBesideTheLoop(benchmark::State& state) {
  StartDevices();
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", odometry::kImuId);
  _swerve_module_constants_t* modules = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
  const double at[4][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  for (int i = 0; i < 4; ++i) {
    c_kyvo_vireon6_swerve_set_module_constants(modules, i, odometry::SteerId(i), odometry::DriveId(i),
                                               odometry::EncoderId(i), 0, at[i][0], at[i][1], false, false, false,
                                               6.75, 0, 0, 0.05, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 0, 0);
  }
  const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, 4,
                                                                       static_cast<double>(state.range(0)));
  std::free(modules);
  std::free(constants);
  if (id == 0) {
    state.SkipWithError("no drivetrain");
    return;
  }
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 0, true, 1, 1.0, 0, 0, 0, 0, 0, 0);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  std::vector<double> position, apply, request, read;
  const auto timed = [](std::vector<double>& into, auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  };
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
      c_kyvo_vireon6_unmanaged_feed_enable(100);
      timed(position, [&] { benchmark::DoNotOptimize(c_kyvo_vireon6_swerve_module_get_position(id, 0, false)); });
      const _swerve_module_request_t target{{1.0, 0.0}, 0, 0, 0, 1, 0.02, 1};
      timed(apply, [&] { c_kyvo_vireon6_swerve_module_apply(id, 1, &target); });
      timed(request, [&] { benchmark::DoNotOptimize(c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, 0, 1, 0.0)); });
      kyvo::test::SwerveStateBuffers buffers;
      timed(read, [&] { c_kyvo_vireon6_swerve_drivetrain_get_state(id, &buffers.state); });
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
  c_kyvo_vireon6_swerve_drivetrain_set_control_idle(id);
  kyvo::test::SwerveStateBuffers last;
  c_kyvo_vireon6_swerve_drivetrain_get_state(id, &last.state);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
  const auto figures = [&](const char* name, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    state.counters[std::string(name) + "_p50_us"] = at(0.5);
    state.counters[std::string(name) + "_p99_us"] = at(0.99);
    state.counters[std::string(name) + "_max_us"] = us.back();
  };
  figures("position", position);
  figures("apply", apply);
  figures("request", request);
  figures("state", read);
  state.counters["cycles"] = static_cast<double>(read.size());
  state.counters["passes"] = static_cast<double>(last.state.SuccessfulDaqs + last.state.FailedDaqs);
  state.counters["failed"] = static_cast<double>(last.state.FailedDaqs);
}
BENCHMARK(BM_RobotThreadCallsBesideTheLoop)->Arg(100)->Arg(250)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
