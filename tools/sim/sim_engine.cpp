#include "sim/sim_engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/threading/sched_priority.h"
#include "platform/time_source.h"
#include "sim/sim_plugin_registry.h"

namespace kyvo::vireon::platform {

using can::canframe_t;

namespace {

std::atomic<SimEngine*> g_existing{nullptr};

constexpr uint32_t kMaxPayload = can::kMaxFdPayload;
// Frame kind of robot-side frames as the listeners see them: CAN FD with bit-rate switching.
constexpr uint32_t kRobotFrameKind = 3;

int64_t NowUs() { return vireon6::utils::GetTimeNs() / 1000; }

bool TableComplete(const _SimApiInterface_t& api) {
  // Reserved is never called, so it may stay empty.
  return api.Create != nullptr && api.Start != nullptr && api.Update != nullptr &&
         api.SetPhysicsInput != nullptr && api.GetPhysicsValue != nullptr && api.GetLastError != nullptr &&
         api.RobotFrameIn != nullptr && api.DeviceFrameIn != nullptr && api.GetWantedArbIds != nullptr &&
         api.GetArbIdFilter != nullptr;
}

constexpr int64_t kNsPerMs = 1'000'000;

// The engine's own clock: the kit's time source, slept on through the monotonic clock. A time
// source that jumps or stands still (a test's) still gets a step every millisecond of the
// monotonic clock, by the whole milliseconds it moved, which may be none.
class TimeSourceClock final : public SimClock {
 public:
  int64_t NowNs() override { return vireon6::utils::GetTimeNs(); }
  void SleepUntil(int64_t deadlineNs, const threading::ManualEvent&) override {
    int64_t waitNs = std::clamp<int64_t>(deadlineNs - NowNs(), 0, kNsPerMs);
    // Asked for the same time again: the source did not get there in a whole wait, so it
    // stands still; a wait of what is left of its millisecond would be none at all.
    if (deadlineNs == lastDeadlineNs_) waitNs = kNsPerMs;
    lastDeadlineNs_ = deadlineNs;
    const int64_t untilNs = vireon6::utils::GetMonotonicTimeNs() + waitNs;
    const timespec until{static_cast<time_t>(untilNs / 1'000'000'000), static_cast<long>(untilNs % 1'000'000'000)};
    // An absolute wake-up: a signal that interrupts the sleep does not move it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

 private:
  int64_t lastDeadlineNs_ = -1;  // the engine thread's alone
};

// Never destroyed, as the engine: its thread may still step while the process ends.
TimeSourceClock& TheOwnClock() {
  static TimeSourceClock* const clock = new TimeSourceClock();
  return *clock;
}

}  // namespace

SimEngine::SimEngine() : AbstractThreadedTask("KYVO:Sim"), clock_(&TheOwnClock()) {}

SimClock& SimEngine::OwnClock() noexcept { return TheOwnClock(); }

SimEngine& SimEngine::GetInstance() {
  // Never destroyed: plug-ins and bus threads may call in until the process ends.
  static SimEngine* const engine = [] {
    auto* e = new SimEngine();
    g_existing.store(e, std::memory_order_release);
    return e;
  }();
  return *engine;
}

SimEngine* SimEngine::GetExisting() noexcept { return g_existing.load(std::memory_order_acquire); }

void SimEngine::ResetInstance() {
  if (SimEngine* e = GetExisting()) e->Reset();
}

void SimEngine::DisposeInstance() { ResetInstance(); }

// ---------------------------------------------------------------------------------------
// Devices

StatusCode SimEngine::LoadLibrary(DeviceType type) {
  const SimInitLibraryFn init = GetSimLibraryExport(type);
  if (init == nullptr) return StatusCode::FeatureNotSupported;
  const _SimLibInterface_t host{&SimEngine::LibraryFrameSender, &SimEngine::LogHook};
  _SimApiInterface_t api{};
  try {
    (void)init(host, api);
  } catch (...) {
    return StatusCode::FeatureNotSupported;
  }
  // A table with holes is never called.
  if (!TableComplete(api)) return StatusCode::FeatureNotSupported;
  SimDeviceLibrary& library = entries_[type];
  library.api = api;
  library.frameTiming = GetSimFrameTiming(type);
  return StatusCode::OK;
}

StatusCode SimEngine::CreateDevice(DeviceType type, int32_t id) {
  uint64_t started = 0;  // the robot-side queue's mark once the device has started
  {
    std::unique_lock lock(engineMutex_);
    auto it = entries_.find(type);
    if (it == entries_.end()) {
      const StatusCode r = LoadLibrary(type);
      if (r != StatusCode::OK) return r;
      it = entries_.find(type);
    }
    SimDeviceLibrary& library = it->second;
    const auto key = static_cast<uint32_t>(id);
    // Every device object's constructor asks for its device: a second object of a device
    // that runs must find it running as it is, not restarted. Its start may still be on its way
    // to the robot side (started by another thread a moment ago, or before the simulated bus
    // received): this caller hears it as well, as the one that started it does.
    if (library.devices.contains(key)) {
      const uint64_t sentSoFar = robotQueue_.Mark();
      lock.unlock();
      WaitRobotSideTakenIn(sentSoFar);
      return StatusCode::SimDeviceAlreadyExists;
    }
    uint32_t deviceId = key;
    void* handle = nullptr;
    const auto forgotten = library.forgotten.find(key);
    if (forgotten != library.forgotten.end()) {
      // Destroyed earlier in the same stall, the device still owes the milliseconds before its
      // removal, and the plug-in has the one device under this id: the step the engine owes runs
      // them (the devices that hear it hear it until then) before it starts anew. A device made
      // again within a stall is rare, unlike the calls of the program's loop.
      if (std::any_of(library.leaving.begin(), library.leaving.end(),
                      [key](const SimDeviceLibrary::Leaving& l) { return l.id == key; })) {
        StepLocked();
      }
      // The plug-in still holds this device: start it anew.
      handle = forgotten->second;
      const int32_t r = library.api.Start(handle, &deviceId);
      if (r != 0) return r;
      library.forgotten.erase(forgotten);
    } else {
      int32_t r = library.api.Create(id, &handle);
      if (r != 0) return r;
      r = library.api.Start(handle, &deviceId);
      if (r != 0) return r;
    }
    // Created while the engine was behind, the device runs from the millisecond it came.
    library.devices[key] = SimDeviceLibrary::Device{handle, library.api.GetLastError(), SinceStepMs()};
    if (type == DeviceType::AttachedOstrelIMU) attached_.Add(id);
    started = robotQueue_.Mark();
  }
  SyncThread();
  WaitRobotSideTakenIn(started);
  return StatusCode::OK;
}

StatusCode SimEngine::DestroyDevice(DeviceType type, uint32_t id) {
  {
    std::lock_guard lock(engineMutex_);
    const auto it = entries_.find(type);
    if (it == entries_.end()) return StatusCode::SimDeviceNotFound;
    SimDeviceLibrary& library = it->second;
    const auto device = library.devices.find(id);
    if (device == library.devices.end()) return StatusCode::SimDeviceNotFound;
    const SimDeviceLibrary::Device gone = device->second;
    library.forgotten[id] = gone.handle;
    library.devices.erase(device);
    if (type == DeviceType::AttachedOstrelIMU) attached_.Remove(static_cast<int32_t>(id));
    // Destroyed while the engine was behind, the device still runs the milliseconds before it
    // went, which the next step replays: the devices that hear it (its followers, its partner)
    // hear it until then, as on time. The last device goes at once: the thread stops, and none is
    // left to hear it.
    const uint16_t sinceMs = SinceStepMs();
    const bool othersLeft = std::any_of(entries_.begin(), entries_.end(),
                                        [](const auto& entry) { return !entry.second.devices.empty(); });
    if (sinceMs > 0 && othersLeft) {
      const auto at = std::lower_bound(library.leaving.begin(), library.leaving.end(), id,
                                       [](const SimDeviceLibrary::Leaving& l, uint32_t key) { return l.id < key; });
      library.leaving.insert(at, {id, gone.handle, gone.fromMs, sinceMs});
    }
  }
  SyncThread();
  return StatusCode::OK;
}

StatusCode SimEngine::DestroyAll() {
  {
    std::lock_guard lock(engineMutex_);
    for (auto& [type, library] : entries_) {
      for (const auto& [id, device] : library.devices) library.forgotten[id] = device.handle;
      library.devices.clear();
    }
    DropLeaving();
    attached_.Clear();
  }
  SyncThread();
  return StatusCode::OK;
}

StatusCode SimEngine::SetPhysicsInput(DeviceType type, uint32_t id, std::string_view name, double value) {
  std::lock_guard lock(engineMutex_);
  const auto it = entries_.find(type);
  if (it == entries_.end()) return StatusCode::FeatureNotSupported;
  const auto device = it->second.devices.find(id);
  if (device == it->second.devices.end() || device->second.handle == nullptr) return StatusCode::SimDeviceNotFound;
  // While the engine is behind, the input waits for the part of the late step that holds its
  // millisecond, behind what came before it: the program's thread does none of the engine's work.
  // A plug-in that takes robot frames at once holds it itself, told when it came, as it holds a
  // frame (and answers at once); for one that takes them at its next update the engine holds it.
  const uint16_t sinceMs = SinceStepMs();
  if (it->second.frameTiming == SimFrameTiming::AtOnce) {
    arrivalMs_ = sinceMs;
    const int32_t r = ApplyPhysicsInput(it->second, id, name, value);
    arrivalMs_ = 0;
    return r;
  }
  if ((sinceMs > 0 || heldOffered_ < held_.size()) && name.size() <= kMaxPayload) {
    if (held_.size() - heldOffered_ >= kMaxHeldFrames) OfferHeldFrames(0, true);
    HeldFrame& f = held_.emplace_back();
    f.arrivalMs = sinceMs;
    f.input = true;
    f.type = type;
    f.arbId = id;
    f.value = value;
    f.length = static_cast<uint8_t>(name.size());
    if (!name.empty()) std::memcpy(f.data.data(), name.data(), name.size());
    return StatusCode::OK;
  }
  return ApplyPhysicsInput(it->second, id, name, value);
}

int32_t SimEngine::ApplyPhysicsInput(SimDeviceLibrary& library, uint32_t id, std::string_view name, double value) {
  const _SimApiInterface_t& api = library.api;
  const auto device = library.devices.find(id);
  if (device != library.devices.end() && device->second.handle != nullptr) {
    const int32_t r = api.SetPhysicsInput(device->second.handle, name.size(), name.data(), value);
    device->second.lastError = api.GetLastError();
    return r;
  }
  const auto leaving = std::find_if(library.leaving.begin(), library.leaving.end(),
                                    [id](const SimDeviceLibrary::Leaving& l) { return l.id == id; });
  if (leaving == library.leaving.end()) return StatusCode::SimDeviceNotFound;
  return api.SetPhysicsInput(leaving->handle, name.size(), name.data(), value);
}

StatusCode SimEngine::GetPhysicsValue(DeviceType type, uint32_t id, std::string_view name, double* value) {
  std::lock_guard lock(engineMutex_);
  const auto it = entries_.find(type);
  if (it == entries_.end()) return StatusCode::FeatureNotSupported;
  const auto device = it->second.devices.find(id);
  if (device == it->second.devices.end() || device->second.handle == nullptr) return StatusCode::SimDeviceNotFound;
  if (value == nullptr) return StatusCode::InvalidParamValue;
  const _SimApiInterface_t& api = it->second.api;
  const int32_t r = api.GetPhysicsValue(device->second.handle, name.size(), name.data(), value);
  device->second.lastError = api.GetLastError();
  return r;
}

StatusCode SimEngine::GetLastError(DeviceType type, uint32_t id) {
  std::lock_guard lock(engineMutex_);
  const auto it = entries_.find(type);
  if (it == entries_.end()) return StatusCode::FeatureNotSupported;
  const auto device = it->second.devices.find(id);
  if (device == it->second.devices.end() || device->second.handle == nullptr) return StatusCode::SimDeviceNotFound;
  return device->second.lastError;
}

size_t SimEngine::GetDeviceCount() {
  std::lock_guard lock(engineMutex_);
  size_t n = 0;
  for (const auto& [type, library] : entries_) n += library.devices.size();
  return n;
}

// ---------------------------------------------------------------------------------------
// Thread

void SimEngine::SyncThread() {
  std::lock_guard control(threadControlMutex_);
  bool wanted = false;
  if (threadEnabled_) {
    std::lock_guard lock(engineMutex_);
    for (const auto& [type, library] : entries_) {
      if (!library.devices.empty()) {
        wanted = true;
        break;
      }
    }
  }
  if (wanted && !threadRunning_) {
    Start();
    threadRunning_ = true;
  } else if (!wanted && threadRunning_) {
    Stop();
    threadRunning_ = false;
    EndSteps();
  }
}

void SimEngine::StopThread() {
  std::lock_guard control(threadControlMutex_);
  if (!threadRunning_) return;
  Stop();
  threadRunning_ = false;
  EndSteps();
}

void SimEngine::EndSteps() {
  std::lock_guard lock(engineMutex_);
  OfferHeldFrames(0, true);
  DropLeaving();
  for (auto& [type, library] : entries_) {
    for (auto& [id, device] : library.devices) device.fromMs = 0;
  }
  stepped_ = false;
}

void SimEngine::DropLeaving() {
  for (auto& [type, library] : entries_) library.leaving.clear();
}

uint16_t SimEngine::SinceStepMs() {
  if (!stepped_) return 0;
  return static_cast<uint16_t>(std::clamp<int64_t>(Clock().NowNs() / kNsPerMs - lastStepMs_, 0, UINT16_MAX));
}

bool SimEngine::IsThreadRunning() {
  std::lock_guard control(threadControlMutex_);
  return threadRunning_;
}

void SimEngine::SetThreadEnabled(bool enabled) {
  {
    std::lock_guard control(threadControlMutex_);
    threadEnabled_ = enabled;
  }
  SyncThread();
}

void SimEngine::SetClock(SimClock* clock) noexcept {
  clock_.store(clock != nullptr ? clock : &OwnClock(), std::memory_order_release);
}

void SimEngine::Run() {
  // The simulated devices stand in for devices that run beside the robot program and never wait
  // for it: the thread runs above every thread of the simulated bus (its receive thread: least
  // real-time priority plus 2) where the process may. At normal priority the receive thread its
  // frames wake preempted it inside its step, and it then waited behind the machine's other work,
  // holding the engine lock, for tens of milliseconds. A thread that holds the engine lock while
  // the engine waits for it runs at this priority meanwhile (the lock lends it).
  (void)runtime::SetCurrentThreadSchedPriority(runtime::GetRealtimeSchedPriorityMin(true) + 3, true);
  {
    // The time the thread was stopped (no device, or a reset) is not time the devices lived: the
    // first step takes up from now, not with a late step of up to kMaxStepMs for a device made a
    // moment ago.
    std::lock_guard lock(engineMutex_);
    stepped_ = false;
  }
  SimClock& clock = Clock();
  for (;;) {
    // Steps fall on the whole milliseconds of the clock, whatever each one cost: a sleep of
    // 1 ms after each step would add the step's work and the thread's late wake-up to every
    // period (about 880 steps a second), and a frame asked for every millisecond would come
    // less often. A step that comes late carries every whole millisecond since the one before,
    // and the next falls on the next whole millisecond: no burst of steps to catch up.
    const int64_t nextNs = (clock.NowNs() / kNsPerMs + 1) * kNsPerMs;
    clock.SleepUntil(nextNs, StopEvent());
    if (StopEvent().WaitForSignal(0)) return;
    std::lock_guard lock(engineMutex_);
    // A stop may have come while this thread waited for the lock.
    if (StopEvent().WaitForSignal(0)) return;
    StepLocked();
  }
}

void SimEngine::Step() {
  std::lock_guard lock(engineMutex_);
  StepLocked();
}

void SimEngine::StepLocked() {
  const int64_t nowNs = Clock().NowNs();
  const int64_t nowMs = nowNs / kNsPerMs;
  uint16_t dt = 0;
  if (stepped_) dt = static_cast<uint16_t>(std::clamp<int64_t>(nowMs - lastStepMs_, 0, kMaxStepMs));
  stepped_ = true;
  lastStepMs_ = nowMs;

  // A step the engine took late (a loaded machine held its thread back) replays the milliseconds
  // it stands for: every device runs through each millisecond in turn, the robot frames and the
  // physics inputs that came meanwhile take effect in the millisecond they came in, and a device
  // that hears another (its leader, its differential partner, a remote sensor or limit switch)
  // hears that one's progress millisecond by millisecond, whatever their order in the engine: the
  // course of steps on time. A part costs what a step on time costs, so an engine 500 ms behind
  // catches up in a fraction of that while the machine keeps up with steps on time. Should parts
  // cost more than half of the clock's time they stand for (a slow or overloaded machine, very
  // many devices), the next ones are as long as makes their cost half their time, weighed after
  // every part on what parts cost now: a machine that slows down within the step makes them
  // longer, one that is fast again makes them 1 ms again. Parts that cost what they stand for
  // would keep the engine as far behind as it fell, stepping without a pause and holding the
  // engine lock a whole stall at a time. A part is no longer than kMaxPartMs: within it a
  // follower hears its leader, and a differential pair each other, as they were at its start, so
  // its length bounds how far they drift from the course on time; only parts that cost more than
  // half of even that, once the step has spent half its time, leave the rest to one part.
  uint16_t done = 0;
  uint16_t ms = 1;  // the length of the parts, weighed again after every part
  int64_t partFromNs = nowNs;
  int64_t partBeforeNs = 0;  // what the part before cost (none before the first)
  inStep_ = true;
  for (;;) {
    const auto left = static_cast<uint16_t>(dt - done);
    const auto partMs = std::min(ms, left);
    const bool last = partMs == left;
    // The engine's time of the part's end, from the one clock read of the step: a frame made up
    // in the part is stamped then, never after, and never before one of an earlier part.
    stepPart_ = SimStepPart{dt, done, partMs, nowNs - int64_t{left - partMs} * kNsPerMs};
    OfferHeldFrames(static_cast<uint16_t>(done + partMs), last);
    DeliverDeviceFrames(done, partMs, last);
    UpdateDevices(done, partMs, last);
    done = static_cast<uint16_t>(done + partMs);
    if (last) break;
    const int64_t partEndNs = Clock().NowNs();
    // A part weighs what it and the part before cost, the less of the two: the machine taking the
    // engine's processor away once merges nothing, and once parts are cheap again they are 1 ms.
    const int64_t costNs = std::min(partEndNs - partFromNs, partBeforeNs);
    partBeforeNs = partEndNs - partFromNs;
    partFromNs = partEndNs;
    const int64_t wantMs = (2 * costNs + kNsPerMs - 1) / kNsPerMs;
    ms = static_cast<uint16_t>(std::clamp<int64_t>(wantMs, 1, kMaxPartMs));
    // Parts so dear that even kMaxPartMs ones cost more than half their time would hold the engine
    // lock longer than the stall itself, and every frame and answer the program waits for with it
    // (a loaded sanitized build listed no device for half a minute). Once the step has spent half
    // the time it stands for, the rest is one part: the engine keeps up, followers drift further.
    if (wantMs > kMaxPartMs && partEndNs - nowNs > int64_t{dt} * kNsPerMs / 2) ms = static_cast<uint16_t>(dt - done);
  }
  inStep_ = false;
  // What came or went during the stall has taken effect.
  DropLeaving();
  for (auto& [type, library] : entries_) {
    for (auto& [id, device] : library.devices) device.fromMs = 0;
  }
}

SimStepPart SimEngine::StepPartOf(uint16_t dtMs) noexcept {
  const SimEngine* engine = GetExisting();
  if (engine != nullptr && engine->inStep_ && engine->stepPart_.ms == dtMs) return engine->stepPart_;
  return SimStepPart{dtMs, 0, dtMs, 0};
}

uint16_t SimEngine::ArrivalMsOf() noexcept {
  const SimEngine* engine = GetExisting();
  return engine != nullptr ? engine->arrivalMs_ : 0;
}

void SimEngine::OfferHeldFrames(uint16_t endMs, bool last) {
  for (; heldOffered_ < held_.size(); ++heldOffered_) {
    const HeldFrame& f = held_[heldOffered_];
    if (!last && f.arrivalMs >= endMs) return;
    if (!f.input) {
      (void)OfferToPlugins(f.arbId, f.length, f.data.data(), false, true);
      continue;
    }
    const auto library = entries_.find(f.type);
    if (library == entries_.end()) continue;
    const std::string_view name(reinterpret_cast<const char*>(f.data.data()), f.length);
    (void)ApplyPhysicsInput(library->second, f.arbId, name, f.value);
  }
  held_.clear();
  heldOffered_ = 0;
}

template <typename F>
void SimEngine::ForEachRunning(SimDeviceLibrary& library, uint16_t doneMs, uint16_t ms, bool last, F&& run) {
  // In the order of their ids, those destroyed during the stall among them: the devices that hear
  // one another do so in the order they did on time.
  auto leaving = library.leaving.begin();
  const auto runLeaving = [&](uint32_t beforeId) {
    for (; leaving != library.leaving.end() && leaving->id < beforeId; ++leaving) {
      if (RunsPart(leaving->fromMs, leaving->untilMs, doneMs, ms, last)) run(leaving->id, leaving->handle, nullptr);
    }
  };
  for (auto& [id, device] : library.devices) {
    runLeaving(id);
    if (RunsPart(device.fromMs, UINT16_MAX, doneMs, ms, last)) run(id, device.handle, &device);
  }
  runLeaving(UINT32_MAX);
}

void SimEngine::DeliverDeviceFrames(uint16_t doneMs, uint16_t ms, bool last) {
  {
    std::lock_guard store(storeMutex_);
    delivering_.swap(store_);
    store_.clear();
  }
  for (auto& entry : entries_) {
    SimDeviceLibrary& library = entry.second;
    ForEachRunning(library, doneMs, ms, last,
                   [&](uint32_t id, void* handle, SimDeviceLibrary::Device*) { DeliverDeviceFrames(library, id, handle); });
  }
  delivering_.clear();
}

void SimEngine::UpdateDevices(uint16_t doneMs, uint16_t ms, bool last) {
  for (auto& [type, library] : entries_) {
    const _SimApiInterface_t& api = library.api;
    ForEachRunning(library, doneMs, ms, last, [&](uint32_t, void* handle, SimDeviceLibrary::Device* device) {
      (void)api.Update(handle, ms);
      if (device != nullptr) device->lastError = api.GetLastError();
    });
  }
}

void SimEngine::DeliverDeviceFrames(SimDeviceLibrary& library, uint32_t id, void* handle) {
  const _SimApiInterface_t& api = library.api;
  wantedIds_.clear();
  if (api.GetWantedArbIds(handle, &wantedIds_) == 0) {
    for (const uint32_t wanted : wantedIds_) {
      const auto it = std::lower_bound(delivering_.begin(), delivering_.end(), wanted,
                                       [](const canframe_t& f, uint32_t arbId) { return f.arbId < arbId; });
      if (it != delivering_.end() && it->arbId == wanted) (void)api.DeviceFrameIn(it->arbId, it->len, it->data, id);
    }
    return;
  }
  if (library.filterIds.empty()) {
    (void)api.GetArbIdFilter(handle, &library.filterIds, &library.filterMask);
    if (library.filterIds.empty()) return;
  }
  for (const canframe_t& frame : delivering_) {
    if (library.filterIds.count(frame.arbId & library.filterMask) != 0) {
      (void)api.DeviceFrameIn(frame.arbId, frame.len, frame.data, id);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Frames

int32_t SimEngine::OfferToPlugins(uint32_t arbId, uint32_t length, const void* data, bool atOnce, bool atUpdate) {
  int32_t result = 0;
  // Device kinds served by one library (the legacy IMU, stand-alone and attached) share its
  // entry points: the library is offered each frame once, not once per kind.
  std::array<int32_t (*)(uint32_t, uint32_t, const void*), kSimDeviceKindCount> offered{};
  size_t offeredCount = 0;
  for (auto& [type, library] : entries_) {
    if (!(library.frameTiming == SimFrameTiming::AtOnce ? atOnce : atUpdate)) continue;
    const auto frameIn = library.api.RobotFrameIn;
    const auto offeredEnd = offered.begin() + static_cast<std::ptrdiff_t>(offeredCount);
    if (std::find(offered.begin(), offeredEnd, frameIn) != offeredEnd) continue;
    if (offeredCount < offered.size()) offered[offeredCount++] = frameIn;
    const int32_t r = frameIn(arbId, length, data);
    if (result == 0) result = r;
  }
  return result;
}

int32_t SimEngine::RobotFrameArrived(uint32_t arbId, uint32_t length, const void* data) {
  // The whole milliseconds since the last step: 0 while the engine keeps time (the frame falls in
  // the next step's first millisecond), more while it is held back.
  int64_t sinceStepMs = 0;
  if (stepped_) sinceStepMs = std::clamp<int64_t>(Clock().NowNs() / kNsPerMs - lastStepMs_, 0, UINT16_MAX);
  arrivalMs_ = static_cast<uint16_t>(sinceStepMs);
  // A plug-in that reads its frames at its next update would take one that came while the
  // engine was behind at the step's first part: it is held for the part it came in. Held frames
  // keep their order, so a later frame of the same stall is held behind them.
  bool hold = arrivalMs_ > 0 || heldOffered_ < held_.size();
  if (hold) {
    hold = std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& entry) { return entry.second.frameTiming == SimFrameTiming::AtUpdate; });
  }
  if (hold) {
    // A program that outruns a stalled engine this far has its oldest frames taken at once.
    if (held_.size() - heldOffered_ >= kMaxHeldFrames) OfferHeldFrames(0, true);
    HeldFrame& f = held_.emplace_back();
    f.arrivalMs = arrivalMs_;
    f.input = false;
    f.length = static_cast<uint8_t>(length);
    f.arbId = arbId;
    if (length > 0) std::memcpy(f.data.data(), data, length);
  }
  const int32_t result = OfferToPlugins(arbId, length, data, true, !hold);
  arrivalMs_ = 0;
  return result;
}

StatusCode SimEngine::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length) {
  if (length > kMaxPayload || (data == nullptr && length > 0)) return StatusCode::InvalidParamValue;
  attached_.MapToImu(arbId);
  int32_t result = 0;
  {
    std::lock_guard lock(engineMutex_);
    result = RobotFrameArrived(arbId, length, data);
  }
  const auto timestampUs = static_cast<uint64_t>(NowUs());
  std::lock_guard lock(listenersMutex_);
  for (auto& [id, queue] : listeners_) {
    canframe_t copy;
    (void)queue->Push(copy, arbId, arbId, length, data, timestampUs, kRobotFrameKind);
  }
  return result;
}

StatusCode SimEngine::ReceiveFrames(canframe_t* frames, int32_t count, uint32_t* received, int32_t timeoutMs) {
  return robotQueue_.Pop(frames, count, received, timeoutMs);
}

int32_t SimEngine::LibraryFrameSender(uint32_t arbId, uint32_t length, const void* data, uint32_t flags) {
  try {
    return GetInstance().DeviceFrameToRobot(arbId, length, data, flags);
  } catch (...) {
    // Nothing may unwind through the plug-in; it keeps the frame and tries again later.
    return StatusCode::GeneralError;
  }
}

uint32_t SimEngine::LogHook(const char*, uint32_t value) { return value; }

int32_t SimEngine::DeviceFrameToRobot(uint32_t arbId, uint32_t length, const void* data, uint32_t flags) {
  if (length > kMaxPayload || (data == nullptr && length > 0)) return StatusCode::InvalidParamValue;
  const auto timestampUs = static_cast<uint64_t>(NowUs());
  uint32_t hostId = arbId;
  attached_.MapToHost(hostId);
  const auto n = static_cast<uint8_t>(length);
  // The listeners get the frame before the robot side: a frame the program has received is
  // then already queued for the signal logger, whose last read after a stop takes it.
  {
    std::lock_guard lock(listenersMutex_);
    for (auto& [id, queue] : listeners_) {
      canframe_t copy;
      (void)queue->Push(copy, arbId, hostId, n, data, timestampUs, flags);
    }
  }
  canframe_t out;
  const int32_t r = robotQueue_.Push(out, arbId, hostId, n, data, timestampUs, flags);
  if (r == 0) StoreLatest(out);  // `out` is the copy under the host-side id
  return r;
}

void SimEngine::StoreLatest(const canframe_t& frame) {
  std::lock_guard lock(storeMutex_);
  const auto it = std::lower_bound(store_.begin(), store_.end(), frame.arbId,
                                   [](const canframe_t& f, uint32_t arbId) { return f.arbId < arbId; });
  if (it != store_.end() && it->arbId == frame.arbId) {
    *it = frame;
  } else {
    store_.insert(it, frame);
  }
}

// ---------------------------------------------------------------------------------------
// Listeners

NetworkListener SimEngine::RegisterNetworkListener() {
  int64_t id = ++listenerCounter_;
  if (id == 0) id = ++listenerCounter_;
  {
    std::lock_guard lock(listenersMutex_);
    listeners_[id] = std::make_shared<SimRobotFrameDispatcher>();
  }
  return NetworkListener{id, &SimEngine::ListenerSend, &SimEngine::ListenerReceive};
}

int32_t SimEngine::DeregisterNetworkListener(NetworkListener& listener) {
  {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(listener.id);
  }
  listener = NetworkListener{};
  return 0;
}

int32_t SimEngine::ListenerSend(int32_t arbId, int32_t length, const void* data, int32_t flags) {
  if (length < 0 || length > static_cast<int32_t>(kMaxPayload) || (data == nullptr && length > 0)) {
    return StatusCode::InvalidParamValue;
  }
  try {
    SimEngine& engine = GetInstance();
    const auto id = static_cast<uint32_t>(arbId);
    canframe_t out;
    (void)engine.robotQueue_.Push(out, id, id, static_cast<uint8_t>(length), data, static_cast<uint64_t>(NowUs()),
                                  static_cast<uint32_t>(flags));
    std::lock_guard lock(engine.engineMutex_);
    return engine.RobotFrameArrived(id, static_cast<uint32_t>(length), data);
  } catch (...) {
    return StatusCode::GeneralError;
  }
}

int32_t SimEngine::ListenerReceive(int64_t id, canframe_t* frames, int32_t count, uint32_t* received,
                                   int32_t timeoutMs) {
  try {
    SimEngine& engine = GetInstance();
    std::shared_ptr<SimRobotFrameDispatcher> queue;
    {
      std::lock_guard lock(engine.listenersMutex_);
      const auto it = engine.listeners_.find(id);
      if (it != engine.listeners_.end()) queue = it->second;
    }
    if (!queue) {
      if (received != nullptr) *received = 0;
      return StatusCode::InvalidParamValue;
    }
    return queue->Pop(frames, count, received, timeoutMs);
  } catch (...) {
    if (received != nullptr) *received = 0;
    return StatusCode::GeneralError;
  }
}

uint64_t SimEngine::GetListenerDroppedCount(int64_t id) {
  std::shared_ptr<SimRobotFrameDispatcher> queue;
  {
    std::lock_guard lock(listenersMutex_);
    const auto it = listeners_.find(id);
    if (it != listeners_.end()) queue = it->second;
  }
  return queue ? queue->DroppedCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Reset

void SimEngine::Reset() {
  StopThread();
  ReplaceBusWithIdle();
}

void SimEngine::Clear() {
  {
    std::lock_guard control(threadControlMutex_);
    if (threadRunning_) Stop();
    threadRunning_ = false;
    threadEnabled_ = true;
  }
  SetClock(nullptr);
  {
    std::lock_guard lock(engineMutex_);
    entries_.clear();
    stepped_ = false;
    lastStepMs_ = 0;
    held_.clear();
    heldOffered_ = 0;
  }
  {
    std::lock_guard lock(storeMutex_);
    store_.clear();
  }
  attached_.Clear();
  {
    std::lock_guard lock(listenersMutex_);
    listeners_.clear();
  }
  listenerCounter_ = 0;
  std::shared_ptr<can::BusMgr> bus;
  {
    std::lock_guard lock(busMutex_);
    bus = SwapBusLocked(nullptr);
  }
  EndBus(std::move(bus));
  robotQueue_.Clear();
}

}  // namespace kyvo::vireon::platform
