// How regularly the simulation build's stand-in devices send what they are asked to send at
// 100 Hz, beside how late the machine itself wakes a thread: a program's answer to "is a late
// frame the simulation's or the machine's?".
//
//   sim_frame_gaps [seconds] [--no-server]
//
// It creates the devices of a four-module swerve drivetrain (eight FerrikQ, four Rotalis, an
// Ostrel2), sets the 18 signals an odometry pass waits for to 100 Hz, and for `seconds` (default
// 60) records every frame of the simulated bus through a tap, with the time the engine sent it.
// Meanwhile a thread waits for all of those signals as an odometry pass does (up to 20 ms each
// time), another reads one steer motor's position with waiting reads, and the diagnostics server
// starts after its usual delay and lists the devices from then on (--no-server keeps it from
// starting). An independent process sleeps 1 ms at a time for the same seconds and reports its
// worst lateness. The program prints, for the ids sent every 10 ms, the largest gap between two
// consecutive frames of one id and the number of gaps above 15 ms, the waits that found a signal
// not fresh, the largest gap between the device's stamps of the values the reads saw, and the
// sleeper's worst lateness. With SIM_FRAME_GAPS_LIST set in the environment it also lists every
// gap above 15 ms: when it ended (seconds since the start and on the monotonic clock), the id and
// the gap.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "diagnostics/diagnostics_exports.h"
#include "hardware/ferrik_q.h"
#include "hardware/ostrel2.h"
#include "hardware/rotalis.h"
#include "platform/sim_platform.h"
#include "signals/base_status_signal.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::NetworkListener;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon6::BaseStatusSignal;
namespace hardware = kyvo::vireon6::hardware;
using namespace units::literals;

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The independent sleeper, a child process that touches nothing of the kit: `seconds` of 1 ms
// sleeps, then the worst lateness in microseconds written to `output`.
[[noreturn]] void Sleeper(double seconds, int output) {
  const int64_t end = MonotonicNs() + static_cast<int64_t>(seconds * 1e9);
  int64_t worst = 0;
  for (int64_t before = MonotonicNs(); before < end; before = MonotonicNs()) {
    const timespec request{0, 1'000'000};
    nanosleep(&request, nullptr);
    worst = std::max(worst, MonotonicNs() - before - 1'000'000);
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(worst / 1000));
  (void)!write(output, text, static_cast<size_t>(n));
  _exit(0);
}

// Starts the sleeper; its answer comes through the returned descriptor.
pid_t StartSleeper(double seconds, int& output) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    Sleeper(seconds, pipeFds[1]);
  }
  close(pipeFds[1]);
  output = pipeFds[0];
  return pid;
}

// Gaps between consecutive frames of one arbitration id, in 0.1 ms steps.
struct IdGaps {
  uint64_t lastUs = 0;
  uint64_t frames = 0;
  std::map<uint32_t, uint32_t> counts;  // gap (0.1 ms) -> how many
  // Sent every 10 ms throughout (not a burst of answers 10 ms apart).
  bool Every10Ms(double seconds) const {
    const uint32_t median = Median();
    return median >= 90 && median <= 110 && static_cast<double>(frames) >= 80.0 * seconds;
  }
  uint32_t Median() const {
    uint64_t total = 0;
    for (const auto& [gap, n] : counts) total += n;
    uint64_t seen = 0;
    for (const auto& [gap, n] : counts) {
      seen += n;
      if (2 * seen >= total) return gap;
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  bool server = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-server") == 0) {
      server = false;
    } else if (std::atof(argv[i]) > 0.0) {
      seconds = std::atof(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [seconds] [--no-server]\n", argv[0]);
      return 2;
    }
  }
  if (!server) c_Vireon_Diagnostics_SetSecondsToStart(-1.0);

  // The swerve drivetrain's devices; the signals its odometry waits for, at 100 Hz.
  std::vector<std::unique_ptr<hardware::FerrikQ>> motors;
  std::vector<std::unique_ptr<hardware::Rotalis>> encoders;
  hardware::Ostrel2 imu{30, ""};
  std::vector<BaseStatusSignal*> signals{&imu.GetYaw(false), &imu.GetAngularVelocityZWorld(false)};
  for (int i = 0; i < 4; ++i) {
    motors.push_back(std::make_unique<hardware::FerrikQ>(1 + i, ""));
    motors.push_back(std::make_unique<hardware::FerrikQ>(11 + i, ""));
    encoders.push_back(std::make_unique<hardware::Rotalis>(21 + i, ""));
  }
  for (const auto& motor : motors) {
    signals.push_back(&motor->GetPosition(false));
    signals.push_back(&motor->GetVelocity(false));
  }
  const std::span<BaseStatusSignal* const> odometry(signals);
  const StatusCode rates = BaseStatusSignal::SetUpdateFrequencyForAll(100_Hz, odometry, 1_s);
  const StatusCode first = BaseStatusSignal::WaitForAll(2_s, odometry);
  if (rates != StatusCode::OK || first != StatusCode::OK) {
    std::fprintf(stderr, "signals not set up (rates %d, first values %d)\n", static_cast<int>(rates),
                 static_cast<int>(first));
    return 1;
  }

  int sleeperOutput = -1;
  const pid_t sleeper = StartSleeper(seconds, sleeperOutput);
  NetworkListener tap = kyvo::vireon::platform::SimRegisterNetworkListener();
  const int64_t startNs = MonotonicNs();
  const auto startUs = static_cast<uint64_t>(startNs / 1000);
  std::atomic<bool> running{true};

  std::atomic<int> passes{0}, failedPasses{0};
  std::thread reader([&] {
    while (running.load()) {
      const StatusCode r = BaseStatusSignal::WaitForAllImpl("sim_frame_gaps", 20_ms, odometry);
      ++(r == StatusCode::OK ? passes : failedPasses);
    }
  });

  // One steer motor's position read with waiting reads, as a program reads it: the largest gap
  // between the device's stamps of consecutive values it saw.
  auto& steer = motors[1]->GetPosition(false);
  double readWorstMs = 0.0, readWorstAt = 0.0;
  int readAbove15 = 0;
  std::thread steerReader([&] {
    double last = 0.0;
    while (running.load()) {
      steer.WaitForUpdate(1_s, false);
      if (steer.GetStatus() != StatusCode::OK) continue;
      const double stamp = steer.GetDeviceTimestamp().seconds;
      if (last != 0.0 && stamp > last) {
        const double gapMs = (stamp - last) * 1e3;
        if (gapMs > 15.0) ++readAbove15;
        if (gapMs > readWorstMs) {
          readWorstMs = gapMs;
          readWorstAt = static_cast<double>(MonotonicNs()) / 1e9;
        }
      }
      last = stamp;
    }
  });

  std::map<uint32_t, IdGaps> gaps;
  std::vector<std::tuple<double, uint32_t, double>> longGaps;  // (seconds since start, id, gap ms) above 15 ms
  std::array<canframe_t, 256> frames{};
  while (MonotonicNs() - startNs < static_cast<int64_t>(seconds * 1e9)) {
    uint32_t received = 0;
    (void)tap.receive(tap.id, frames.data(), static_cast<int32_t>(frames.size()), &received, 100);
    for (uint32_t i = 0; i < received; ++i) {
      const canframe_t& f = frames[i];
      IdGaps& g = gaps[f.arbId];
      ++g.frames;
      if (g.lastUs != 0 && f.rxTimestampUs > g.lastUs) {
        const uint64_t gapUs = f.rxTimestampUs - g.lastUs;
        ++g.counts[static_cast<uint32_t>(gapUs / 100)];
        if (gapUs >= 15000 && longGaps.size() < 10000) {
          longGaps.emplace_back(static_cast<double>(f.rxTimestampUs - startUs) / 1e6, f.arbId, gapUs / 1000.0);
        }
      }
      g.lastUs = f.rxTimestampUs;
    }
  }
  running.store(false);
  reader.join();
  steerReader.join();
  kyvo::vireon::platform::SimDeregisterNetworkListener(std::move(tap));

  // The ids sent every 10 ms: their largest gap, and the long gaps over time.
  double worstMs = 0.0;
  uint32_t worstId = 0;
  uint64_t frames100Hz = 0, above15 = 0;
  int ids = 0;
  for (const auto& [id, g] : gaps) {
    if (!g.Every10Ms(seconds)) continue;
    ++ids;
    for (const auto& [gap, n] : g.counts) {
      frames100Hz += n;
      if (gap >= 150) above15 += n;
      if (gap / 10.0 > worstMs) {
        worstMs = gap / 10.0;
        worstId = id;
      }
    }
  }
  char line[64] = "";
  std::string sleeperWorst = "?";
  if (sleeper > 0) {
    const ssize_t n = read(sleeperOutput, line, sizeof line - 1);
    if (n > 0) {
      line[n] = '\0';
      sleeperWorst = std::to_string(std::atof(line) / 1000.0).substr(0, 5);
    }
    int status = 0;
    waitpid(sleeper, &status, 0);
  }
  std::printf("%.0f s, diagnostics server %s: %d ids at 100 Hz, %llu gaps; largest gap %.1f ms (id 0x%X); "
              "%llu gaps above 15 ms; odometry-like waits %d, not fresh within 20 ms %d; "
              "independent 1 ms sleeper's worst lateness %s ms\n"
              "waiting reads of one position: largest gap between the device's stamps %.1f ms (at %.6f), %d above 15 ms\n",
              seconds, server ? "listing the devices" : "not started", ids,
              static_cast<unsigned long long>(frames100Hz), worstMs, worstId,
              static_cast<unsigned long long>(above15), passes.load(), failedPasses.load(), sleeperWorst.c_str(), readWorstMs, readWorstAt, readAbove15);
  if (std::getenv("SIM_FRAME_GAPS_LIST") != nullptr) {
    for (const auto& [at, id, gapMs] : longGaps) {
      if (gaps[id].Every10Ms(seconds)) std::printf("  at %7.3f s (%.6f) id 0x%08X gap %5.1f ms\n", at, at + static_cast<double>(startUs) / 1e6, id, gapMs);
    }
  }
  return 0;
}
