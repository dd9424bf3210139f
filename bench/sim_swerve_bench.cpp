// One swerve drivetrain of four modules on the simulation build's stand-in devices:
//   - the locked body of one odometry pass (module positions and states, estimator update,
//     chassis speeds, a field-centric request applied to four modules, snapshot, telemetry),
//     timed alone without the signal wait, as a fraction of the 4 ms budget at 250 Hz, with the
//     heap allocations it makes;
//   - the odometry thread's pass period over 30 s, with its default real-time priority and with
//     normal scheduling (mean, p50, p99, max; whether the real-time policy was granted);
//   - the running loop's CPU time per pass (signal wait included) against that of a bare thread
//     woken at 250 Hz in the same run, with the loop's context switches and heap allocations
//     per pass.
// The pass's eight control sends go through the simulation build's exports, so the fake
// backend's cost of a send is part of the body's figure.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/c_platform_exports.h"
#include "platform/runtime_state.h"
#include "support/alloc_counter.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_drivetrain.h"
#include "swerve/swerve_requests.h"

namespace kyvo::vireon6::swerve::impl {
// Reaches the locked body of a pass, which the loop otherwise runs only after its signal wait.
struct OdometryPassProbe {
  static double Run(SwerveDrivetrainImpl::OdometryThread& thread, bool first, double previousTime,
                    SwerveDrivetrainImpl::OdometryThread::PeriodFilter& filter) {
    return thread.LockedPass(first, previousTime, filter);
  }
};
}  // namespace kyvo::vireon6::swerve::impl

namespace {

namespace swerve = kyvo::vireon6::swerve;
using Drivetrain = swerve::impl::SwerveDrivetrainImpl;
using ModuleConstants = swerve::SwerveModuleConstants<kyvo::vireon6::configs::EmptyConfiguration,
                                                      kyvo::vireon6::configs::EmptyConfiguration,
                                                      kyvo::vireon6::configs::EmptyConfiguration>;
constexpr int kImuId = 30;

std::unique_ptr<Drivetrain> MakeDrivetrain() {
  static bool devices = [] {
    c_kyvo_vireon6_platform_sim_create(6, kImuId);
    for (int i = 0; i < 4; ++i) {
      c_kyvo_vireon6_platform_sim_create(4, 1 + i);
      c_kyvo_vireon6_platform_sim_create(4, 11 + i);
      c_kyvo_vireon6_platform_sim_create(5, 21 + i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their first frames
    return true;
  }();
  static_cast<void>(devices);
  const double at[4][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  std::vector<ModuleConstants> modules(4);
  for (int i = 0; i < 4; ++i) {
    ModuleConstants& c = modules[i];
    c.DriveMotorId = 1 + i;
    c.SteerMotorId = 11 + i;
    c.EncoderId = 21 + i;
    c.LocationX = at[i][0];
    c.LocationY = at[i][1];
    c.DriveMotorGearRatio = 6.75;
    c.WheelRadius = 0.05;
    c.SpeedAt12Volts = 4.0;
  }
  auto drivetrain = std::make_unique<Drivetrain>(swerve::SwerveDrivetrainConstants{"", kImuId},
                                                 units::frequency::hertz_t{250.0}, std::array<double, 3>{0.1, 0.1, 0.1},
                                                 std::array<double, 3>{0.9, 0.9, 0.9},
                                                 std::span<const ModuleConstants>(modules));
  swerve::requests::FieldCentric request;
  request.VelocityX = 1.0;
  request.RotationalRate = 0.5;
  request.ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
  drivetrain->SetControl([request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan m) mutable {
    return request.Apply(p, m);
  });
  return drivetrain;
}

// Runs the odometry loop for `duration`, the robot enabled throughout.
void RunLoopFor(Drivetrain& drivetrain, std::chrono::seconds duration) {
  drivetrain.GetOdometryThread().Start();
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    c_kyvo_vireon6_unmanaged_feed_enable(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drivetrain.GetOdometryThread().Stop();
}

void BM_OdometryPassLockedBody(benchmark::State& state) {
  auto drivetrain = MakeDrivetrain();
  drivetrain->RegisterTelemetry([](const Drivetrain::SwerveDriveState& s) { benchmark::DoNotOptimize(&s); });
  auto& thread = drivetrain->GetOdometryThread();
  Drivetrain::OdometryThread::PeriodFilter filter(0.004);
  using Probe = swerve::impl::OdometryPassProbe;
  double previous = Probe::Run(thread, true, 0.0, filter);
  for (int i = 0; i < 100; ++i) previous = Probe::Run(thread, false, previous, filter);  // warm
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) previous = Probe::Run(thread, false, previous, filter);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t before = kyvo::test::ThreadAllocationCount();
  for (int i = 0; i < 1000; ++i) previous = Probe::Run(thread, false, previous, filter);
  state.counters["allocs/pass"] = static_cast<double>(kyvo::test::ThreadAllocationCount() - before) / 1000.0;
  state.counters["of_4ms_budget"] = seconds / static_cast<double>(state.iterations()) / 0.004;
}
BENCHMARK(BM_OdometryPassLockedBody)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

// The loop at 250 Hz for 30 s; argument 1 keeps its real-time round-robin priority 1, 0 asks
// for normal scheduling after its first pass.
void BM_OdometryPassPeriod30s(benchmark::State& state) {
  auto drivetrain = MakeDrivetrain();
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
    RunLoopFor(*drivetrain, std::chrono::seconds(30));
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

// What one thread has used so far: CPU time, context switches (voluntary: it went to sleep;
// involuntary: it was preempted) and heap allocations.
struct ThreadUse {
  int64_t cpuNs = 0;
  long voluntary = 0;
  long involuntary = 0;
  uint64_t allocations = 0;
  int32_t failedPasses = 0;  // the loop's count of passes whose wait timed out

  static ThreadUse Now() {
    ThreadUse u;
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    u.cpuNs = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    u.voluntary = r.ru_nvcsw;
    u.involuntary = r.ru_nivcsw;
    u.allocations = kyvo::test::ThreadAllocationCount();
    return u;
  }
};

// Per-step figures from samples taken once per step, the first `skip` steps left out.
struct StepFigures {
  double cpuMedianUs = 0;
  double cpuP90Us = 0;
  double switchesPerStep = 0;
  double voluntaryPerStep = 0;
  double allocationsPerStep = 0;
  // Over the steps that did not time out: a pass whose wait timed out reports it with a stack
  // trace, which allocates.
  double allocationsPerGoodStep = 0;
  size_t steps = 0;
};

StepFigures Figures(const std::vector<ThreadUse>& samples, size_t skip) {
  StepFigures f;
  if (samples.size() < skip + 2) return f;
  std::vector<double> cpu;
  for (size_t i = skip + 1; i < samples.size(); ++i) {
    cpu.push_back(static_cast<double>(samples[i].cpuNs - samples[i - 1].cpuNs) / 1e3);
  }
  const ThreadUse& a = samples[skip];
  const ThreadUse& b = samples.back();
  const double n = static_cast<double>(cpu.size());
  f.steps = cpu.size();
  f.voluntaryPerStep = static_cast<double>(b.voluntary - a.voluntary) / n;
  f.switchesPerStep = static_cast<double>(b.voluntary - a.voluntary + b.involuntary - a.involuntary) / n;
  f.allocationsPerStep = static_cast<double>(b.allocations - a.allocations) / n;
  uint64_t goodAllocations = 0;
  size_t good = 0;
  for (size_t i = skip + 1; i < samples.size(); ++i) {
    if (samples[i].failedPasses != samples[i - 1].failedPasses) continue;
    goodAllocations += samples[i].allocations - samples[i - 1].allocations;
    ++good;
  }
  f.allocationsPerGoodStep = good > 0 ? static_cast<double>(goodAllocations) / static_cast<double>(good) : 0.0;
  std::sort(cpu.begin(), cpu.end());
  f.cpuMedianUs = cpu[cpu.size() / 2];
  f.cpuP90Us = cpu[cpu.size() * 9 / 10];
  return f;
}

// The loop at 250 Hz for 10 s with its default scheduling, and beside it a bare thread that
// sleeps to the next 4 ms tick and does nothing else, asking for the same policy. The loop's
// samples are taken in its telemetry call, once per pass: a pass is everything from one call
// to the next (the signal wait, the acquisition, the locked body). Figures after the first
// 500 passes (2 s: the estimator's pose history has filled and stopped growing).
void BM_OdometryPassCpu(benchmark::State& state) {
  auto drivetrain = MakeDrivetrain();
  constexpr size_t kMaxSamples = 4000;
  constexpr size_t kSkip = 500;
  std::vector<ThreadUse> loop;
  std::vector<ThreadUse> bare;
  loop.reserve(kMaxSamples);
  bare.reserve(kMaxSamples);
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& s) {
    benchmark::DoNotOptimize(&s);
    if (loop.size() < kMaxSamples) {
      loop.push_back(ThreadUse::Now());
      loop.back().failedPasses = s.FailedDaqs;
    }
  });
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread bareThread([&] {
      sched_param param{};
      param.sched_priority = 1;
      static_cast<void>(pthread_setschedparam(pthread_self(), SCHED_RR, &param));
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      while (!stop.load(std::memory_order_relaxed)) {
        next.tv_nsec += 4000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        if (bare.size() < kMaxSamples) bare.push_back(ThreadUse::Now());
      }
    });
    RunLoopFor(*drivetrain, std::chrono::seconds(10));
    stop.store(true);
    bareThread.join();
  }
  const StepFigures l = Figures(loop, kSkip);
  const StepFigures b = Figures(bare, kSkip);
  if (l.steps == 0 || b.steps == 0) {
    state.SkipWithError("too few passes");
    return;
  }
  state.counters["passes"] = static_cast<double>(l.steps);
  state.counters["pass_cpu_us"] = l.cpuMedianUs;
  state.counters["pass_cpu_p90_us"] = l.cpuP90Us;
  state.counters["bare_cpu_us"] = b.cpuMedianUs;
  state.counters["bare_cpu_p90_us"] = b.cpuP90Us;
  state.counters["x_bare"] = l.cpuMedianUs / b.cpuMedianUs;
  state.counters["pass_vol_csw"] = l.voluntaryPerStep;
  state.counters["pass_csw"] = l.switchesPerStep;
  state.counters["bare_csw"] = b.switchesPerStep;
  state.counters["allocs/pass"] = l.allocationsPerStep;
  state.counters["allocs/ok_pass"] = l.allocationsPerGoodStep;
  // A pass whose wait timed out reports it, which allocates: not a steady pass.
  state.counters["failed_passes"] = static_cast<double>(drivetrain->GetState().FailedDaqs);
}
BENCHMARK(BM_OdometryPassCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
