#pragma once
// The main loop of one swerve drivetrain. At the drivetrain's odometry rate it acquires the
// signals of every module and of the IMU into its own copies (no lock held), makes them current
// under the state lock, turns them into module positions and states, an age-compensated heading
// and a pose estimate, runs the active swerve request and the telemetry callback (those that
// call out of the library with no lock held), and counts its acquisitions. Started and stopped
// explicitly; it can be started again.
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

  // Starts the loop unless it runs; nothing from the loop's own callbacks. From any loop's
  // callback it does nothing either while another thread starts or stops this loop (waiting for
  // that could wait for a loop that waits for this one).
  void Start();
  // Stops the loop after its current pass and joins it; nothing when it does not run. Refused
  // (reported) from the loop's own thread, that is from the request or the telemetry callback:
  // the thread cannot join itself.
  void Stop();
  bool IsRunning() const;
  // The thread that runs the loop; none when it does not run.
  std::thread::id LoopThread() const { return loopThreadId.load(); }
  // For a loop that can never be joined (held for good inside a callback, or the thread that
  // runs the process's exit): asks it to end after its pass and detaches it. This object and
  // its drivetrain must then never be destroyed.
  void LetGo();
  // Whether the calling thread runs an odometry loop, of any drivetrain.
  static bool OnAnyLoop() noexcept;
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
  // The part of a pass after the signals were acquired: under the state lock the fresh values
  // made current, positions and states, the estimate, the request of the library's own and the
  // snapshot; then, with no lock held, a request that calls out and the telemetry. Returns the
  // pass time.
  double LockedPass(bool first, double previousTime, PeriodFilter& filter);
  void RunRequest(RequestFunction& request, const ControlParameters& parameters);
  // The modules' targets into the snapshot; under the state lock.
  void SnapshotTargets();
  void RunTelemetry();
  // Clears `running` (a flag under the drivetrain's callback mutex) and wakes who waits for it.
  void EndCallback(bool& running);
  // Waits for (or reads) the healthy signals into the loop's own copies, with no lock held; a
  // device of a refused number makes the answer its refusal, after the others were read.
  vireon::StatusCode Acquire(double frequency, vireon::StatusCode& encoders);
  // Reports a failed acquisition of `signals` when a run of failures begins (`reported` is
  // clear), naming a device, and clears `reported` on success. `refused` is a signal of a
  // device of a refused number among them, if any.
  static void ReportAcquisition(const char* location, vireon::StatusCode status, BaseStatusSignal::SignalSpan signals,
                                const BaseStatusSignal* refused, bool& reported);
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
  // The signals' pairs (LoopSignal) of the devices whose numbers were not refused, and of those
  // that were (never waited for: their signals say why).
  std::vector<LoopSignalBase*> odometryPairs;
  std::vector<LoopSignalBase*> encoderPairs;
  const BaseStatusSignal* refusedOdometry = nullptr;
  const BaseStatusSignal* refusedEncoder = nullptr;
  // The spare copies of the pairs above, which this pass fills; the loop's own.
  std::vector<BaseStatusSignal*> odometrySignals;
  std::vector<BaseStatusSignal*> encoderSignals;
  // The snapshot the telemetry function is handed, copied out under the lock.
  SwerveDriveState telemetryState;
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
