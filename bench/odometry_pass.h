#pragma once
// The odometry pass of a four-module swerve drivetrain, shared by the benchmarks of the
// simulation build (bench/sim_swerve_bench.cpp, stand-in devices) and of the hardware build
// (bench/swerve_bench.cpp, devices on the virtual CAN network):
//   - LockedBody: the locked body of one pass (module positions and states, estimator update,
//     chassis speeds, a field-centric request applied to four modules, snapshot, telemetry),
//     timed alone without the signal wait, as a fraction of the 4 ms budget at 250 Hz, with
//     the heap allocations it makes;
//   - PassCpu: the running loop's CPU time per pass (signal wait included) against that of a
//     bare thread woken at 250 Hz in the same run, with the loop's context switches and heap
//     allocations per pass.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime_state.h"
#include "support/alloc_counter.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_drivetrain.h"
#include "swerve/swerve_requests.h"

namespace kyvo::vireon6::swerve::impl {
// Reaches the locked body of a pass, which the loop otherwise runs only after its signal
// wait, and the signals the pass waits for.
struct OdometryPassProbe {
  static double Run(SwerveDrivetrainImpl::OdometryThread& thread, bool first, double previousTime,
                    SwerveDrivetrainImpl::OdometryThread::PeriodFilter& filter) {
    return thread.LockedPass(first, previousTime, filter);
  }
  static std::vector<BaseStatusSignal*> Signals(SwerveDrivetrainImpl::OdometryThread& thread) {
    std::vector<BaseStatusSignal*> all = thread.odometrySignals;
    all.insert(all.end(), thread.encoderSignals.begin(), thread.encoderSignals.end());
    return all;
  }
};
}  // namespace kyvo::vireon6::swerve::impl

namespace kyvo::bench::odometry {

namespace swerve = kyvo::vireon6::swerve;
using Drivetrain = swerve::impl::SwerveDrivetrainImpl;
using ModuleConstants = swerve::SwerveModuleConstants<kyvo::vireon6::configs::EmptyConfiguration,
                                                      kyvo::vireon6::configs::EmptyConfiguration,
                                                      kyvo::vireon6::configs::EmptyConfiguration>;

// Device numbers: drive motors 1-4, steer motors 11-14, encoders 21-24, the IMU 30.
constexpr int kImuId = 30;
constexpr int DriveId(int module) { return 1 + module; }
constexpr int SteerId(int module) { return 11 + module; }
constexpr int EncoderId(int module) { return 21 + module; }

// The drivetrain on `bus`, driven by a field-centric request (1 m/s ahead, 0.5 rad/s).
inline std::unique_ptr<Drivetrain> MakeDrivetrain(const std::string& bus) {
  const double at[4][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  std::vector<ModuleConstants> modules(4);
  for (int i = 0; i < 4; ++i) {
    ModuleConstants& c = modules[i];
    c.DriveMotorId = DriveId(i);
    c.SteerMotorId = SteerId(i);
    c.EncoderId = EncoderId(i);
    c.LocationX = at[i][0];
    c.LocationY = at[i][1];
    c.DriveMotorGearRatio = 6.75;
    c.WheelRadius = 0.05;
    c.SpeedAt12Volts = 4.0;
  }
  auto drivetrain = std::make_unique<Drivetrain>(swerve::SwerveDrivetrainConstants{bus, kImuId},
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
inline void RunLoopFor(Drivetrain& drivetrain, std::chrono::seconds duration) {
  drivetrain.GetOdometryThread().Start();
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    c_kyvo_vireon6_unmanaged_feed_enable(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drivetrain.GetOdometryThread().Stop();
}

inline void LockedBody(benchmark::State& state, Drivetrain& drivetrain) {
  drivetrain.RegisterTelemetry([](const Drivetrain::SwerveDriveState& s) { benchmark::DoNotOptimize(&s); });
  auto& thread = drivetrain.GetOdometryThread();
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

inline StepFigures Figures(const std::vector<ThreadUse>& samples, size_t skip) {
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

// Where the CPU-time comparison runs. With three or more cores allowed, the loop thread and the
// bare thread each get a core of their own (the last two allowed) and every other thread of
// the process (simulation engine, receive, heartbeat, main) is moved to the rest: both threads
// then sleep and wake alike on an otherwise idle core, and neither finds its caches emptied by
// the simulation's 1 ms step in between. With fewer cores everything stays where it is.
struct CorePlan {
  bool pinned = false;
  int loopCore = -1;
  int bareCore = -1;
  cpu_set_t rest{};

  static CorePlan ForThisProcess() {
    CorePlan plan;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return plan;
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    }
    if (cores.size() < 3) return plan;
    plan.pinned = true;
    plan.bareCore = cores.back();
    plan.loopCore = cores[cores.size() - 2];
    CPU_ZERO(&plan.rest);
    for (size_t i = 0; i + 2 < cores.size(); ++i) CPU_SET(cores[i], &plan.rest);
    return plan;
  }

  // Moves every thread the process has now to the rest of the cores.
  void MoveAllThreadsToTheRest() const {
    if (!pinned) return;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid > 0) static_cast<void>(sched_setaffinity(tid, sizeof rest, &rest));
    }
    closedir(tasks);
  }

  static void PinCallingThread(int core) {
    if (core < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    static_cast<void>(pthread_setaffinity_np(pthread_self(), sizeof one, &one));
  }
};

// The loop at 250 Hz for 10 s with its default scheduling, and beside it a bare thread that
// sleeps to the next 4 ms tick and does nothing else, asking for the same policy. The loop's
// samples are taken in its telemetry call, once per pass: a pass is everything from one call
// to the next (the signal wait, the acquisition, the locked body). Figures after the first
// 500 passes (2 s: the estimator's pose history has filled and stopped growing).
inline void PassCpu(benchmark::State& state, Drivetrain& drivetrain) {
  constexpr size_t kMaxSamples = 4000;
  constexpr size_t kSkip = 500;
  std::vector<ThreadUse> loop;
  std::vector<ThreadUse> bare;
  loop.reserve(kMaxSamples);
  bare.reserve(kMaxSamples);
  const CorePlan cores = CorePlan::ForThisProcess();
  cores.MoveAllThreadsToTheRest();  // the loop thread, made later by this thread, starts there too
  bool loopPinned = false;
  drivetrain.RegisterTelemetry([&](const Drivetrain::SwerveDriveState& s) {
    benchmark::DoNotOptimize(&s);
    if (!loopPinned) {
      CorePlan::PinCallingThread(cores.loopCore);
      loopPinned = true;
    }
    if (loop.size() < kMaxSamples) {
      loop.push_back(ThreadUse::Now());
      loop.back().failedPasses = s.FailedDaqs;
    }
  });
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread bareThread([&] {
      CorePlan::PinCallingThread(cores.bareCore);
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
    RunLoopFor(drivetrain, std::chrono::seconds(10));
    stop.store(true);
    bareThread.join();
  }
  const StepFigures l = Figures(loop, kSkip);
  const StepFigures b = Figures(bare, kSkip);
  if (l.steps == 0 || b.steps == 0) {
    state.SkipWithError("too few passes");
    return;
  }
  state.counters["own_cores"] = cores.pinned ? 1 : 0;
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
  state.counters["failed_passes"] = static_cast<double>(drivetrain.GetState().FailedDaqs);
}
}  // namespace kyvo::bench::odometry
