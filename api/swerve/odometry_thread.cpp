#include "swerve/odometry_thread.h"

#include <cerrno>
#include <cmath>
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
  for (const auto& module : owner._modules) {
    odometrySignals.push_back(&module->DrivePosition());
    odometrySignals.push_back(&module->DriveVelocity());
    odometrySignals.push_back(&module->SteerPosition());
    odometrySignals.push_back(&module->SteerVelocity());
    encoderSignals.push_back(&module->EncoderPosition());
  }
  odometrySignals.push_back(&owner._yawSignal);
  odometrySignals.push_back(&owner._angularVelocitySignal);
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

void SwerveDrivetrainImpl::OdometryThread::Start() {
  // From the loop's own callback the loop runs already, or is being stopped by a caller that
  // holds the mutex while it joins: waiting for the mutex here would never end.
  if (loopThreadId.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> lock(threadMtx);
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

bool SwerveDrivetrainImpl::OdometryThread::IsRunning() const { return isRunning.load(); }

void SwerveDrivetrainImpl::OdometryThread::Run() {
  // The handle is ours once Start has stored it; the scheduling calls below need it.
  while (!handleReady.load()) std::this_thread::yield();
  loopThreadId.store(std::this_thread::get_id());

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

bool SwerveDrivetrainImpl::OdometryThread::Pass(bool first, double& previousTime, PeriodFilter& filter) {
  SwerveDrivetrainImpl& dt = drivetrain;
  const double f = dt._odometryFrequency.value();
  if (!first && !WaitForPlaying(0.1)) return false;

  const double start = utils::GetCurrentTimeSeconds();
  std::unique_lock<std::mutex> signals(dt._acquisitionLock);
  StatusCode status;
  if (dt._isOnCANFD) {
    status = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{2.0 / f}, odometrySignals);
  } else {
    SleepFor(1.0 / f);
    status = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{0.0}, odometrySignals);
  }
  const StatusCode encoders = BaseStatusSignal::WaitForAllUnreported(units::time::second_t{0.0}, encoderSignals);
  // Under the acquisition lock: the report reads the signals' statuses, which other threads'
  // refreshes write under it.
  ReportAcquisition(dt._isOnCANFD ? "kyvo::vireon6::BaseStatusSignal::WaitForAll"
                                  : "kyvo::vireon6::BaseStatusSignal::RefreshAll",
                    status, odometrySignals, reportedAcquisition);
  ReportAcquisition("kyvo::vireon6::BaseStatusSignal::RefreshAll", encoders, encoderSignals, reportedEncoders);
  signals.unlock();
  (status.IsOK() ? successfulDaqs : failedDaqs).fetch_add(1, std::memory_order_relaxed);
  // On CAN FD the devices pace the loop through the wait. A wait that fails at once (a device
  // of a refused number, signals of two buses) paces nothing: the rest of the period follows,
  // or the loop would take a core and send the request it re-applies at thousands of passes a
  // second.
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
                                                             BaseStatusSignal::SignalSpan signals, bool& reported) {
  // A failure that lasts (a device of a refused number, one that left the bus) is reported once
  // when it begins, naming a device it concerns, and again only after an acquisition succeeded:
  // a report every pass would flood the log at the odometry rate.
  if (status.IsOK()) {
    reported = false;
    return;
  }
  if (reported || signals.empty()) return;
  reported = true;
  try {
    const BaseStatusSignal& first = *signals.front();
    std::string details = "Swerve odometry: ";
    // What makes the whole wait fail at once comes first: a device of a refused number (the other
    // signals are not read and keep what they held), then a device on another bus (every
    // signal's own status then reads "invalid network"); else the first signal that failed.
    const auto find = [&](auto&& failed) -> const BaseStatusSignal* {
      for (const BaseStatusSignal* signal : signals) {
        if (failed(*signal)) return signal;
      }
      return nullptr;
    };
    const std::string& bus = first.GetDeviceIdentifier().network;
    if (const BaseStatusSignal* refused =
            find([](const BaseStatusSignal& s) { return !s.GetDeviceIdentifier().AddressStatus().IsOK(); })) {
      details += refused->GetDeviceIdentifier().ToString() + " has a refused device number";
    } else if (const BaseStatusSignal* other =
                   find([&](const BaseStatusSignal& s) { return s.GetDeviceIdentifier().network != bus; })) {
      details += other->GetDeviceIdentifier().ToString() + " is on another bus than " +
                 first.GetDeviceIdentifier().ToString();
    } else if (const BaseStatusSignal* failed = find([](const BaseStatusSignal& s) { return !s.GetStatus().IsOK(); })) {
      details += failed->GetDeviceIdentifier().ToString() + " Status Signal " + failed->GetName() + ": " +
                 failed->GetStatus().GetDescription();
    } else {
      details += "signals not acquired";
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
  {
    std::lock_guard<std::recursive_mutex> lock(dt._stateLock);
    now = utils::GetCurrentTimeSeconds();
    if (!first) averageOdometryPeriod = units::time::second_t{filter.Push(now - previousTime)};

    for (size_t i = 0; i < dt._modules.size(); ++i) {
      dt._modulePositions[i] = dt._modules[i]->GetPosition(false);
      dt._moduleStates[i] = dt._modules[i]->GetCurrentState();
    }
    // The yaw advanced by the yaw rate over the age of its sample.
    const double yaw = dt._yawSignal.GetValueAsDouble() +
                       dt._angularVelocitySignal.GetValueAsDouble() * CompensationAge(dt._yawSignal);
    const Rotation2d heading(yaw * std::numbers::pi / 180.0);
    const Pose2d pose =
        dt._poseEstimator.Update(units::time::second_t{now}, heading, dt._modulePositions);
    const ChassisSpeeds speeds = dt._kinematics.ToChassisSpeeds(dt._moduleStates);

    ControlParameters& parameters = dt._requestParameters;
    parameters.operatorForwardDirection = dt._operatorForwardDirection;
    parameters.currentChassisSpeed = speeds;
    parameters.currentPose = pose;
    parameters.timestamp = units::time::second_t{now};
    parameters.updatePeriod = units::time::second_t{1.0 / f};
    // The request runs moved out of its place, so one that replaces itself does not destroy
    // the function that runs; it goes back unless replaced (SetControl never stores none).
    RequestFunction request = std::move(dt._requestToApply);
    dt._requestToApply = nullptr;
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
    if (!dt._requestToApply) dt._requestToApply = std::move(request);

    SwerveDriveState& state = dt._cachedState;
    state.Pose = pose;
    state.Speeds = speeds;
    state.ModuleStates = dt._moduleStates;
    for (size_t i = 0; i < dt._modules.size(); ++i) state.ModuleTargets[i] = dt._modules[i]->GetTargetState();
    state.ModulePositions = dt._modulePositions;
    state.RawHeading = heading;
    state.Timestamp = units::time::second_t{now};
    state.OdometryPeriod = averageOdometryPeriod;
    state.SuccessfulDaqs = successfulDaqs.load(std::memory_order_relaxed);
    state.FailedDaqs = failedDaqs.load(std::memory_order_relaxed);
    if (dt._telemetryFunction) {
      // Run moved out of its place for the same reason as the request.
      TelemetryFunction telemetry = std::move(dt._telemetryFunction);
      dt._telemetryFunction = nullptr;
      dt._telemetryReplaced = false;
      try {
        telemetry(state);
      } catch (...) {
        ReportCallbackException("Swerve telemetry callback threw an exception", reportedTelemetryException);
      }
      if (!dt._telemetryReplaced) dt._telemetryFunction = std::move(telemetry);
    }
  }
  return now;
}

}  // namespace kyvo::vireon6::swerve::impl
