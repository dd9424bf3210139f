#pragma once
// What a drivetrain's odometry loop costs while it runs: its passes against the periods that
// elapsed, the frames the program sent meanwhile and the loop thread's CPU time. For the checks
// that a loop whose signal wait fails at once still keeps its period.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "swerve_sim/sim_forwarding_bus.h"

namespace kyvo::test::swerve_sim {

// The simulation's dispatcher, counting every frame the program sends through it.
class CountingBus final : public SimForwardingBus {
 public:
  uint64_t Sent() const { return sent_.load(); }

  StatusCode HavrelDiagTransaction(uint8_t* b, uint32_t q, uint32_t s, uint32_t& r, uint32_t p, const char* n,
                                   bool a) override {
    return S().HavrelDiagTransaction(b, q, s, r, p, n, a);
  }
  StatusCode RegisterCANbus(const char* n, bool a) override { return S().RegisterCANbus(n, a); }
  std::string GetHavrelDevName(const char* n) override { return S().GetHavrelDevName(n); }
  StatusCode CANbus_SendFrame(uint32_t id, const uint8_t* d, uint8_t l, const char* n, bool a) override {
    sent_.fetch_add(1);
    return SimForwardingBus::CANbus_SendFrame(id, d, l, n, a);
  }
  void CANComm_SendMessage(uint32_t id, const uint8_t* d, uint8_t l, int* st, const char* n, bool a) override {
    sent_.fetch_add(1);
    SimForwardingBus::CANComm_SendMessage(id, d, l, st, n, a);
  }
  void CANComm_SendPeriodicMessage(uint32_t id, const uint8_t* d, uint8_t l, int p, int* st, const char* n,
                                   bool a) override {
    sent_.fetch_add(1);
    SimForwardingBus::CANComm_SendPeriodicMessage(id, d, l, p, st, n, a);
  }
  int CANComm_SetRxSchedPriority(int p, bool r, const char* n, bool a) override {
    return S().CANComm_SetRxSchedPriority(p, r, n, a);
  }
  int CANComm_SetTxSchedPriority(int p, bool r, const char* n, bool a) override {
    return S().CANComm_SetTxSchedPriority(p, r, n, a);
  }
  int WithBusFrames(const char* n, bool w, BusFramesUse use, void* c) override { return S().WithBusFrames(n, w, use, c); }
  StatusCode GetBusKey(const char* n, std::string& key) override { return S().GetBusKey(n, key); }

 private:
  std::atomic<uint64_t> sent_{0};
};

// The one counting dispatcher of the program, installed while a loop is measured. Never
// destroyed: the simulation's threads may still reach it as a test ends.
inline CountingBus& Counting() {
  static CountingBus* const bus = new CountingBus();
  return *bus;
}

// The calling thread's CPU time in seconds.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Filled by the telemetry callback on the loop thread: passes seen and the loop thread's CPU
// time at the first and the latest of them.
struct LoopMeter {
  std::atomic<int64_t> passes{0};
  std::atomic<double> firstCpu{0.0};
  std::atomic<double> lastCpu{0.0};
  void OnPass() {
    const double cpu = ThreadCpuSeconds();
    if (passes.fetch_add(1) == 0) firstCpu.store(cpu);
    lastCpu.store(cpu);
  }
  double CpuSeconds() const { return lastCpu.load() - firstCpu.load(); }
};

// What a run of the loop measured, against the elapsed periods.
struct PaceFigures {
  double seconds = 0.0;    // from the start to the stop of the loop
  int64_t passes = 0;      // passes the telemetry saw
  uint64_t frames = 0;     // frames the program sent meanwhile
  double cpuSeconds = 0.0; // the loop thread's CPU time over its passes

  double Periods(double hz) const { return seconds * hz; }
};

// The most CPU time a loop may take over `run`: half again what the good drivetrain's loop takes
// a pass, over a pass every period of the run, and 50 ms for the clock's grain. (A loaded machine
// makes the good loop's waits time out, so it may make fewer passes than the run; its cost per
// pass is what compares.) The fault this guards against takes the whole run's time.
inline double CpuBound(const PaceFigures& good, const PaceFigures& run, double hz) {
  return 1.5 * good.cpuSeconds / static_cast<double>(good.passes) * run.Periods(hz) + 0.05;
}

// At most one pass a period, with room for the last one begun, and with a tenth more for the
// clock's edges: the fault this guards against runs a thousand times too many.
inline bool AtMostOnePassAPeriod(const PaceFigures& f, double hz) { return f.passes <= f.Periods(hz) * 1.1 + 2; }

}  // namespace kyvo::test::swerve_sim
