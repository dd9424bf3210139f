#include "swerve/odometry_thread.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <numbers>
#include <string>

#include "hardware/tools_calls.h"
#include "platform/c_platform_exports.h"
#include "platform/report.h"
#include "platform/threading/sched_priority.h"
#include "platform/time_source.h"

namespace kyvo::vireon6::swerve::impl {

namespace {

using vireon::StatusCode;

std::atomic<SwerveDrivetrainImpl::OdometryThread::SchedPriorityFn> g_schedPriority{nullptr};

// Set on the thread of every odometry loop while it runs.
thread_local bool t_onLoop = false;

int ApplySchedPriority(std::thread& thread, int priority) {
  const auto function = g_schedPriority.load();
  return function != nullptr ? function(thread, priority, true)
                             : vireon::runtime::SetThreadSchedPriority(thread, priority, true);
}

// Sleeps for `seconds`, resuming with the time left when a signal interrupts.
void SleepFor(double seconds) {
  if (!(seconds > 0.0)) return;
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds);
  request.tv_nsec = static_cast<long>((seconds - static_cast<double>(request.tv_sec)) * 1e9);
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// The exception in flight, reported the first time a run of the loop meets it: a callback
// that throws on every pass would otherwise report at the loop's rate.
void ReportCallbackException(const char* description, bool& reported) noexcept {
  if (reported) return;
  reported = true;
  try {
    std::string details;
    try {
      throw;
    } catch (const std::exception& e) {
      details = e.what();
    } catch (...) {
      details = "unknown exception";
    }
    detail::ReportError(1, static_cast<int>(StatusCode::InternalError), 0, description, details.c_str(), "");
  } catch (...) {
  }
}

// Whether a log replay plays, waiting for it up to `seconds`; outside replay at once true.
bool WaitForPlaying(double seconds) {
  return c_kyvo_vireon6_platform_replay_is_running(static_cast<uint16_t>(seconds * 1000.0));
}

}  // namespace

// --- Period filter ---------------------------------------------------------------------------

SwerveDrivetrainImpl::OdometryThread::PeriodFilter::PeriodFilter(double seed) { history_.fill(seed); }

double SwerveDrivetrainImpl::OdometryThread::PeriodFilter::Push(double period) {
  head_ = head_ == 0 ? kTaps - 1 : head_ - 1;
  history_[head_] = period;
  double sum = 0.0;
  for (size_t k = 0; k < kTaps; ++k) sum += 0.02 * history_[(head_ + k) % kTaps];
  return sum;
}

// --- Thread ----------------------------------------------------------------------------------

void SwerveDrivetrainImpl::OdometryThread::SetSchedPriorityFunction(SchedPriorityFn function) noexcept {
  g_schedPriority.store(function);
}

SwerveDrivetrainImpl::OdometryThread::OdometryThread(SwerveDrivetrainImpl& owner)
    : drivetrain(owner), averageOdometryPeriod(1.0 / owner._odometryFrequency.value()) {
  // A device of a refused number is never sent a request or read: its signals would make the
  // whole wait refused, and the healthy devices' values would never be read.
  const auto add = [&](LoopSignalBase* pair, std::vector<LoopSignalBase*>& healthy, const BaseStatusSignal*& refused) {
    if (pair->Current().GetDeviceIdentifier().AddressStatus().IsOK()) {
      healthy.push_back(pair);
    } else if (refused == nullptr) {
      refused = &pair->Current();
    }
  };
  for (const auto& module : owner._modules) {
    const std::array<LoopSignalBase*, 5> pairs = module->LoopSignals();
    for (size_t i = 0; i < 4; ++i) add(pairs[i], odometryPairs, refusedOdometry);
    add(pairs[4], encoderPairs, refusedEncoder);
  }
  add(&owner._yawSignal, odometryPairs, refusedOdometry);
  add(&owner._angularVelocitySignal, odometryPairs, refusedOdometry);
  odometrySignals.resize(odometryPairs.size());
  encoderSignals.resize(encoderPairs.size());
  for (size_t i = 0; i < odometryPairs.size(); ++i) odometrySignals[i] = &odometryPairs[i]->Spare();
  for (size_t i = 0; i < encoderPairs.size(); ++i) encoderSignals[i] = &encoderPairs[i]->Spare();
  telemetryState = owner._cachedState;
}

SwerveDrivetrainImpl::OdometryThread::~OdometryThread() {
  std::lock_guard<std::mutex> lock(threadMtx);
  isRunning.store(false);
  if (!thread.joinable()) return;
  if (loopThreadId.load() == std::this_thread::get_id()) {
    // Destroyed from its own callback: the loop cannot join itself. It ends after this pass.
    thread.detach();
    return;
  }
  thread.join();
}

bool SwerveDrivetrainImpl::OdometryThread::OnAnyLoop() noexcept { return t_onLoop; }

void SwerveDrivetrainImpl::OdometryThread::Start() {
  // From the loop's own callback the loop runs already, or is being stopped by a caller that
  // holds the mutex while it joins: waiting for the mutex here would never end. From another
  // loop's callback the holder may be joining a loop whose callback waits for this loop.
  if (loopThreadId.load() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> lock(threadMtx, std::defer_lock);
  if (t_onLoop) {
    if (!lock.try_lock()) return;
  } else {
    lock.lock();
  }
  if (thread.joinable()) return;
  isRunning.store(true);
  handleReady.store(false);
  thread = std::thread([this] { Run(); });
  handleReady.store(true);
}

void SwerveDrivetrainImpl::OdometryThread::Stop() {
  if (loopThreadId.load() == std::this_thread::get_id()) {
    // Called from the request or the telemetry callback, which run on the loop: it would join
    // itself. The loop goes on; Stop must come from another thread.
    detail::ReportError(1, static_cast<int>(StatusCode::InvalidParamValue), 0,
                        "Swerve odometry thread cannot be stopped from its own callback",
                        "kyvo::vireon6::swerve::impl::SwerveDrivetrainImpl::OdometryThread::Stop", "");
    return;
  }
  std::lock_guard<std::mutex> lock(threadMtx);
  if (!thread.joinable()) return;
  isRunning.store(false);
  thread.join();
}

void SwerveDrivetrainImpl::OdometryThread::LetGo() {
  isRunning.store(false);
  // Detached, so that no thread of the kit is left neither joined nor detached at the end; a
  // caller that holds the mutex now is joining it and keeps the handle.
  std::unique_lock<std::mutex> lock(threadMtx, std::try_to_lock);
  if (lock.owns_lock() && thread.joinable()) thread.detach();
}

bool SwerveDrivetrainImpl::OdometryThread::IsRunning() const { return isRunning.load(); }

void SwerveDrivetrainImpl::OdometryThread::Run() {
  // The handle is ours once Start has stored it; the scheduling calls below need it.
  while (!handleReady.load()) std::this_thread::yield();
  loopThreadId.store(std::this_thread::get_id());
  t_onLoop = true;

  const double f = drivetrain._odometryFrequency.value();
  PeriodFilter filter(1.0 / f);
  if (!BaseStatusSignal::Status_SetUpdateFrequencyForAll(odometrySignals, f, 0.1).IsOK()) {
    static_cast<void>(BaseStatusSignal::Status_SetUpdateFrequencyForAll(odometrySignals, f, 0.1));
  }
  static_cast<void>(ApplySchedPriority(thread, 1));

  reportedRequestException = false;
  reportedRequestStatus = false;
  reportedTelemetryException = false;
  reportedAcquisition = false;
  reportedEncoders = false;
  double previousTime = 0.0;
  bool first = true;
  while (isRunning.load(std::memory_order_relaxed)) {
    if (Pass(first, previousTime, filter)) first = false;
  }
  loopThreadId.store(std::thread::id{});
}

StatusCode SwerveDrivetrainImpl::OdometryThread::Acquire(double f, StatusCode& encoders) {
  SwerveDrivetrainImpl& dt = drivetrain;
  StatusCode status;
  if (dt._isOnCANFD) {
    status = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{2.0 / f}, odometrySignals);
  } else {
    SleepFor(1.0 / f);
    status = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{0.0}, odometrySignals);
  }
  encoders = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{0.0}, encoderSignals);
  // The healthy devices were read; the pass still failed while one is refused.
  if (status.IsOK() && refusedOdometry != nullptr) status = refusedOdometry->GetDeviceIdentifier().AddressStatus();
  if (encoders.IsOK() && refusedEncoder != nullptr) encoders = refusedEncoder->GetDeviceIdentifier().AddressStatus();
  return status;
}

bool SwerveDrivetrainImpl::OdometryThread::Pass(bool first, double& previousTime, PeriodFilter& filter) {
  SwerveDrivetrainImpl& dt = drivetrain;
  const double f = dt._odometryFrequency.value();
  if (!first && !WaitForPlaying(0.1)) return false;

  const double start = utils::GetCurrentTimeSeconds();
  StatusCode encoders;
  const StatusCode status = Acquire(f, encoders);
  // The spares are the loop's own until they are made current: no lock is needed to read them.
  ReportAcquisition(dt._isOnCANFD ? "kyvo::vireon6::BaseStatusSignal::WaitForAll"
                                  : "kyvo::vireon6::BaseStatusSignal::RefreshAll",
                    status, odometrySignals, refusedOdometry, reportedAcquisition);
  ReportAcquisition("kyvo::vireon6::BaseStatusSignal::RefreshAll", encoders, encoderSignals, refusedEncoder,
                    reportedEncoders);
  (status.IsOK() ? successfulDaqs : failedDaqs).fetch_add(1, std::memory_order_relaxed);
  // On CAN FD the devices pace the loop through the wait. A wait that fails at once (signals of
  // two buses) paces nothing: the rest of the period follows, or the loop would take a core and
  // send the request it re-applies at thousands of passes a second.
  if (dt._isOnCANFD && !status.IsOK()) SleepFor(start + 1.0 / f - utils::GetCurrentTimeSeconds());

  const double now = LockedPass(first, previousTime, filter);

  const int32_t priority = threadPriorityToSet.load(std::memory_order_relaxed);
  if (priority != lastThreadPriority) {
    static_cast<void>(ApplySchedPriority(thread, priority));
    lastThreadPriority = priority;
  }
  previousTime = now;
  return true;
}

void SwerveDrivetrainImpl::OdometryThread::ReportAcquisition(const char* location, StatusCode status,
                                                             BaseStatusSignal::SignalSpan signals,
                                                             const BaseStatusSignal* refused, bool& reported) {
  // A failure that lasts (a device of a refused number, one that left the bus) is reported once
  // when it begins, naming a device it concerns, and again only after an acquisition succeeded:
  // a report every pass would flood the log at the odometry rate.
  if (status.IsOK()) {
    reported = false;
    return;
  }
  if (reported || (signals.empty() && refused == nullptr)) return;
  reported = true;
  try {
    std::string details = "Swerve odometry: ";
    const auto find = [&](auto&& failed) -> const BaseStatusSignal* {
      for (const BaseStatusSignal* signal : signals) {
        if (failed(*signal)) return signal;
      }
      return nullptr;
    };
    // What fails every pass comes first: a device of a refused number, then a device on another
    // bus (every signal's own status then reads "invalid network"), then the first signal whose
    // read failed. A wait that ran out while every status still read OK names the signal whose
    // frame came last: the one with the oldest timestamp, the frame the wait waited for.
    const std::string& bus = signals.empty() ? std::string() : signals.front()->GetDeviceIdentifier().network;
    if (refused != nullptr) {
      details += refused->GetDeviceIdentifier().ToString() + " has a refused device number";
    } else if (const BaseStatusSignal* other =
                   find([&](const BaseStatusSignal& s) { return s.GetDeviceIdentifier().network != bus; })) {
      details += other->GetDeviceIdentifier().ToString() + " is on another bus than " +
                 signals.front()->GetDeviceIdentifier().ToString();
    } else if (const BaseStatusSignal* failed = find([](const BaseStatusSignal& s) { return !s.GetStatus().IsOK(); })) {
      details += failed->GetDeviceIdentifier().ToString() + " Status Signal " + failed->GetName() + ": " +
                 failed->GetStatus().GetDescription();
    } else {
      // Receive times: every device's are of the program's one clock.
      const BaseStatusSignal* oldest = signals.front();
      for (const BaseStatusSignal* signal : signals) {
        if (signal->GetReceiveTimestamp().seconds < oldest->GetReceiveTimestamp().seconds) oldest = signal;
      }
      char age[32];
      std::snprintf(age, sizeof age, "%.1f",
                    (utils::GetCurrentTimeSeconds() - oldest->GetReceiveTimestamp().seconds) * 1000.0);
      details += oldest->GetDeviceIdentifier().ToString() + " Status Signal " + oldest->GetName() +
                 ": no fresh frame came within the wait (the last one came " + age + " ms before)";
    }
    details += " (";
    details += location;
    details += "); reported once until the signals are acquired again";
    const std::string stack = vireon::platform::GetStackTrace(1);
    detail::ReportError(status < 0 ? 1 : 0, static_cast<int>(status), 0, status.GetDescription(), details.c_str(),
                        stack.c_str());
  } catch (...) {
  }
}

double SwerveDrivetrainImpl::OdometryThread::LockedPass(bool first, double previousTime, PeriodFilter& filter) {
  SwerveDrivetrainImpl& dt = drivetrain;
  const double f = dt._odometryFrequency.value();
  double now = 0.0;
  RequestFunction callingOut;  // a request that runs outside the lock, taken out under it
  ControlParameters parameters;
  {
    std::lock_guard<std::recursive_mutex> lock(dt._stateLock);
    now = utils::GetCurrentTimeSeconds();
    if (!first) averageOdometryPeriod = units::time::second_t{filter.Push(now - previousTime)};

    // The only moment the fresh values exclude the drivetrain's readers.
    for (LoopSignalBase* pair : odometryPairs) pair->Publish();
    for (LoopSignalBase* pair : encoderPairs) pair->Publish();
    for (size_t i = 0; i < odometryPairs.size(); ++i) odometrySignals[i] = &odometryPairs[i]->Spare();
    for (size_t i = 0; i < encoderPairs.size(); ++i) encoderSignals[i] = &encoderPairs[i]->Spare();

    for (size_t i = 0; i < dt._modules.size(); ++i) {
      dt._modulePositions[i] = dt._modules[i]->GetPosition(false);
      dt._moduleStates[i] = dt._modules[i]->GetCurrentState();
    }
    // The yaw advanced by the yaw rate over the age of its sample.
    const double yaw = dt._yawSignal.Get().GetValueAsDouble() +
                       dt._angularVelocitySignal.Get().GetValueAsDouble() * CompensationAge(dt._yawSignal.Get());
    const Rotation2d heading(yaw * std::numbers::pi / 180.0);
    // A device of a refused number is never read: its module's distance (or the heading) would
    // stand still while the robot moves, and the estimate built on it would look plausible and be
    // wrong. The pose holds until the drivetrain is built with numbers that can be read.
    const Pose2d pose = refusedOdometry != nullptr
                            ? dt._poseEstimator.GetEstimatedPose()
                            : dt._poseEstimator.Update(units::time::second_t{now}, heading, dt._modulePositions);
    const ChassisSpeeds speeds = dt._kinematics.ToChassisSpeeds(dt._moduleStates);

    ControlParameters& shared = dt._requestParameters;
    shared.operatorForwardDirection = dt._operatorForwardDirection;
    shared.currentChassisSpeed = speeds;
    shared.currentPose = pose;
    shared.timestamp = units::time::second_t{now};
    shared.updatePeriod = units::time::second_t{1.0 / f};
    // The request runs moved out of its place, so one that replaces itself does not destroy
    // the function that runs; it goes back unless replaced (SetControl never stores none).
    RequestFunction request = std::move(dt._requestToApply);
    dt._requestToApply = nullptr;
    if (dt._requestKind == RequestKind::CallsOut) {
      parameters = shared;
      callingOut = std::move(request);
      std::lock_guard<std::mutex> running(dt._callbackMutex);
      dt._requestRunning = true;
    } else {
      RunRequest(request, shared);
      if (!dt._requestToApply) dt._requestToApply = std::move(request);
    }

    SwerveDriveState& state = dt._cachedState;
    state.Pose = pose;
    state.Speeds = speeds;
    state.ModuleStates = dt._moduleStates;
    state.ModulePositions = dt._modulePositions;
    state.RawHeading = heading;
    state.Timestamp = units::time::second_t{now};
    state.OdometryPeriod = averageOdometryPeriod;
    state.SuccessfulDaqs = successfulDaqs.load(std::memory_order_relaxed);
    state.FailedDaqs = failedDaqs.load(std::memory_order_relaxed);
    if (!callingOut) SnapshotTargets();
  }
  if (callingOut) {
    // With no lock held: the callback may call this drivetrain or any other, whose callbacks may
    // call this one. Its module calls take the state lock themselves.
    RunRequest(callingOut, parameters);
    {
      std::lock_guard<std::recursive_mutex> lock(dt._stateLock);
      if (!dt._requestToApply) {
        dt._requestToApply = std::move(callingOut);
        dt._requestKind = RequestKind::CallsOut;
      }
      SnapshotTargets();
    }
    callingOut = nullptr;  // replaced meanwhile: it ends here, outside the lock
    EndCallback(dt._requestRunning);
  }
  RunTelemetry();
  return now;
}

void SwerveDrivetrainImpl::OdometryThread::RunRequest(RequestFunction& request, const ControlParameters& parameters) {
  SwerveDrivetrainImpl& dt = drivetrain;
  // An exception that left the loop's thread would end the process; the pass goes on.
  StatusCode status = StatusCode::OK;
  try {
    status = request(parameters, ModuleSpan{dt._modules});
  } catch (...) {
    ReportCallbackException("Swerve request threw an exception", reportedRequestException);
  }
  if (status != StatusCode::OK && !reportedRequestStatus) {
    detail::ReportStatus(status, "Swerve drivetrain request not applied", 0);
  }
  reportedRequestStatus = status != StatusCode::OK;
}

void SwerveDrivetrainImpl::OdometryThread::SnapshotTargets() {
  SwerveDrivetrainImpl& dt = drivetrain;
  for (size_t i = 0; i < dt._modules.size(); ++i) dt._cachedState.ModuleTargets[i] = dt._modules[i]->GetTargetState();
}

void SwerveDrivetrainImpl::OdometryThread::EndCallback(bool& running) {
  SwerveDrivetrainImpl& dt = drivetrain;
  {
    std::lock_guard<std::mutex> lock(dt._callbackMutex);
    running = false;
  }
  dt._callbackDone.notify_all();
}

void SwerveDrivetrainImpl::OdometryThread::RunTelemetry() {
  SwerveDrivetrainImpl& dt = drivetrain;
  TelemetryFunction telemetry;
  {
    std::lock_guard<std::recursive_mutex> lock(dt._stateLock);
    if (!dt._telemetryFunction) return;
    // A copy of the same size: no allocation in a steady pass.
    telemetryState = dt._cachedState;
    // Run moved out of its place for the same reason as the request.
    telemetry = std::move(dt._telemetryFunction);
    dt._telemetryFunction = nullptr;
    dt._telemetryReplaced = false;
    std::lock_guard<std::mutex> running(dt._callbackMutex);
    dt._telemetryRunning = true;
  }
  // With no lock held, as a request that calls out.
  try {
    telemetry(telemetryState);
  } catch (...) {
    ReportCallbackException("Swerve telemetry callback threw an exception", reportedTelemetryException);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(dt._stateLock);
    if (!dt._telemetryReplaced) dt._telemetryFunction = std::move(telemetry);
  }
  telemetry = nullptr;
  EndCallback(dt._telemetryRunning);
}

}  // namespace kyvo::vireon6::swerve::impl
