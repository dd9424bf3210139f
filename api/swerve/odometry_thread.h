#pragma once
// The main loop of one swerve drivetrain. At the drivetrain's odometry rate it acquires the
// signals of every module and of the IMU, turns them into module positions and states, an
// age-compensated heading and a pose estimate, runs the active swerve request and the telemetry
// callback, and counts its acquisitions. Started and stopped explicitly; it can be started again.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <units.h>

#include "signals/base_status_signal.h"
#include "swerve/swerve_drivetrain.h"

namespace kyvo::vireon6::swerve::impl {

class SwerveDrivetrainImpl::OdometryThread {
 public:
  using SchedPriorityFn = int (*)(std::thread& thread, int priority, bool roundRobin);

  explicit OdometryThread(SwerveDrivetrainImpl& drivetrain);
  // Stops and joins the loop first.
  ~OdometryThread();
  OdometryThread(const OdometryThread&) = delete;
  OdometryThread& operator=(const OdometryThread&) = delete;

  // Starts the loop unless it runs; nothing from the loop's own callbacks.
  void Start();
  // Stops the loop after its current pass and joins it; nothing when it does not run. Refused
  // (reported) from the loop's own thread, that is from the request or the telemetry callback:
  // the thread cannot join itself.
  void Stop();
  bool IsRunning() const;
  // The thread that runs the loop; none when it does not run.
  std::thread::id LoopThread() const { return loopThreadId.load(); }
  // For a loop that can never be joined (held for good inside a callback): asks it to end after
  // its pass and leaves it be. This object and its drivetrain must then never be destroyed.
  void LetGo() { isRunning.store(false); }
  // More than two passes acquired their signals.
  bool IsOdometryValid() const { return successfulDaqs.load(std::memory_order_relaxed) > 2; }
  // The loop applies it at the end of its next pass; 0 is normal scheduling.
  void SetThreadPriority(int priority) { threadPriorityToSet.store(priority, std::memory_order_relaxed); }
  int32_t GetSuccessfulDaqs() const { return successfulDaqs.load(std::memory_order_relaxed); }
  int32_t GetFailedDaqs() const { return failedDaqs.load(std::memory_order_relaxed); }

  // The call that sets the loop's scheduling; null restores the tools library's. Tests only.
  static void SetSchedPriorityFunction(SchedPriorityFn function) noexcept;

  // The moving average of the pass period: 50 equal taps over the newest 50 periods.
  class PeriodFilter {
   public:
    static constexpr size_t kTaps = 50;
    // History filled with `seed`.
    explicit PeriodFilter(double seed);
    // Pushes the newest period and returns the average.
    double Push(double period);

   private:
    std::array<double, kTaps> history_{};
    size_t head_ = 0;  // slot of the newest entry
  };

 private:
  void Run();
  // One pass; `first` on the first pass of a run. Answers false when the replay wait skipped it.
  bool Pass(bool first, double& previousTime, PeriodFilter& filter);
  // The part of a pass under the state lock, after the signals were acquired: positions and
  // states, the estimate, the request, the snapshot and the telemetry. Returns the pass time.
  double LockedPass(bool first, double previousTime, PeriodFilter& filter);
  // Reports a failed acquisition of `signals` when a run of failures begins (`reported` is
  // clear) and clears `reported` on success.
  static void ReportAcquisition(const char* location, vireon::StatusCode status, BaseStatusSignal::SignalSpan signals,
                                bool& reported);
  // Times the locked part alone (benchmarks).
  friend struct OdometryPassProbe;

  SwerveDrivetrainImpl& drivetrain;
  std::thread thread;
  std::mutex threadMtx;
  std::atomic<bool> isRunning{false};
  // Set by Start once `thread` holds the loop, which waits for it before it uses its handle.
  std::atomic<bool> handleReady{false};
  // The loop's own thread while it runs: Stop and destruction from there must not join.
  std::atomic<std::thread::id> loopThreadId{};
  std::vector<BaseStatusSignal*> odometrySignals;
  std::vector<BaseStatusSignal*> encoderSignals;
  units::time::second_t averageOdometryPeriod;
  std::atomic<int32_t> successfulDaqs{0};
  std::atomic<int32_t> failedDaqs{0};
  std::atomic<int32_t> threadPriorityToSet{1};
  int32_t lastThreadPriority = 1;
  // Whether this run reported a request or telemetry exception already; the loop's own.
  bool reportedRequestException = false;
  // A request that answered an error (one holding a value that is not finite moves nothing)
  // is reported when a run of such passes begins, not at the loop's rate.
  bool reportedRequestStatus = false;
  bool reportedTelemetryException = false;
  // Whether the current run of failed acquisitions (of the waited signals, of the encoders) was
  // reported; the loop's own.
  bool reportedAcquisition = false;
  bool reportedEncoders = false;
};

}  // namespace kyvo::vireon6::swerve::impl
