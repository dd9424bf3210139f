#pragma once
// The simulation engine: hosts the device-model plug-ins in use and the devices created in
// them, steps every device on every whole millisecond of its clock on its own thread, and
// routes frames from the robot side to the plug-ins, from the plug-ins to the robot side, and
// from one simulated device to another (sampled: the latest frame per id of the previous step,
// or of the previous millisecond of a late step).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/can/can_frame.h"
#include "platform/sim_platform.h"
#include "platform/status_code.h"
#include "platform/threading/abstract_threaded_task.h"
#include "platform/threading/pi_mutex.h"
#include "platform/threading/sharded_rw_lock.h"
#include "sim/attached_ostrel_set.h"
#include "sim/sim_plugin_interface.h"
#include "sim/sim_plugin_registry.h"
#include "sim/sim_robot_frame_dispatcher.h"

namespace kyvo::vireon::platform {

namespace can {
class BusMgr;
}

// One device kind in use: its plug-in's table, its devices and its device-to-device filter.
struct SimDeviceLibrary {
  struct Device {
    void* handle = nullptr;
    // The plug-in's last error for this device, read right after every call that addressed
    // it (the plug-in's own answer is for whichever device it saw last).
    int32_t lastError = 0;
    // A device created while the engine was behind: the milliseconds from the engine's last step
    // to its creation. The next step runs it from the part that holds that millisecond on, as
    // steps on time would have from its creation.
    uint16_t fromMs = 0;
  };
  // A device destroyed while the engine was behind: gone for the robot side at once, it still
  // runs the parts of the next step before the one that holds its millisecond (`untilMs`, as
  // fromMs counts), as steps on time ran it until its removal; then it is forgotten for good.
  struct Leaving {
    uint32_t id = 0;
    void* handle = nullptr;
    uint16_t fromMs = 0;
    uint16_t untilMs = 0;
  };

  _SimApiInterface_t api{};
  // Whether the plug-in takes a robot frame at its device's next update (the engine then offers
  // one that came while it was behind just before the part of the step it came in), or at once.
  SimFrameTiming frameTiming = SimFrameTiming::AtOnce;
  std::map<uint32_t, Device> devices;
  // Devices destroyed on the robot side. The plug-in has no call to free a device, so it
  // keeps them; creating the id again starts the kept device anew instead of asking the
  // plug-in for a second one under an id it still holds. Never stepped.
  std::map<uint32_t, void*> forgotten;
  std::vector<Leaving> leaving;  // by id
  std::unordered_set<uint32_t> filterIds;
  uint32_t filterMask = 0;
};

// Where the Update a device model is running falls in the engine's step: the step's length, the
// milliseconds of it that every device has already been stepped through, and this Update's share
// (all in milliseconds). A step on time is one part, {dt, 0, dt}; a late one comes in parts, a
// part per millisecond while the machine keeps up.
struct SimStepPart {
  uint16_t stepMs = 0;
  uint16_t doneMs = 0;
  uint16_t ms = 0;
  // The engine's time at the part's end (ns of its clock): the step's time, read once as the step
  // began, less the milliseconds of the step after the part. 0 outside an engine step.
  int64_t endNs = 0;
  bool operator==(const SimStepPart&) const = default;
};

// The clock the engine thread steps by: the time the engine reads and a sleep until a time of
// the same clock. The engine's own reads the kit's time source; a test drives one of its own.
class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual int64_t NowNs() = 0;
  // Returns once NowNs() has reached `deadlineNs`, or earlier when `stop` is set. It may also
  // return earlier for a clock it cannot sleep on; the engine then steps by whole milliseconds
  // that passed, which may be none.
  virtual void SleepUntil(int64_t deadlineNs, const threading::ManualEvent& stop) = 0;
};

class SimEngine final : public threading::AbstractThreadedTask {
 public:
  static constexpr uint16_t kMaxStepMs = 500;
  // The longest part of a late step while parts of it cost at most half their time: devices
  // that hear one another hear each other once a part.
  static constexpr uint16_t kMaxPartMs = 10;
  // Frames from the robot side held for a plug-in that takes them at its next update, while the
  // engine is behind; past this many the oldest are offered at once.
  static constexpr size_t kMaxHeldFrames = 4096;

  // The process-wide engine, created on first use and never destroyed.
  static SimEngine& GetInstance();
  // The engine when it was created, else null.
  static SimEngine* GetExisting() noexcept;
  // Reset of the engine, when one exists.
  static void ResetInstance();
  // The library's exit step: the same as ResetInstance.
  static void DisposeInstance();

  // Binds the kind's plug-in on first use, creates and starts the device and starts the
  // engine thread. -125 for a kind without a plug-in; Create and Start results unchanged.
  // While the simulated bus receives, returns once the robot side has taken in what the
  // device sent as it started (its start frame), so the caller hears the start it caused; for a
  // device that runs already (1202), once the robot side has taken in what was sent so far, so
  // the caller hears that device's start as well. Created while the engine is behind, the device
  // is stepped from the millisecond it came in; made again after a removal in the same stall, it
  // first runs the milliseconds up to that removal (the caller runs the step the engine owes).
  StatusCode CreateDevice(DeviceType type, int32_t id);
  // Forgets the device (1200 when unknown); the last device forgotten stops the thread. Destroyed
  // while the engine is behind (and others are left), it is gone for the robot side at once but
  // still steps through the milliseconds of the next step before it went.
  StatusCode DestroyDevice(DeviceType type, uint32_t id);
  // Forgets every device and stops the thread. The simulated bus keeps running.
  StatusCode DestroyAll();

  // Named physics values: -125 when the kind has no entry, 1200 for an unknown device,
  // else the plug-in's result. Neither runs the engine's step on the caller's thread. An input
  // set while the engine is behind is held for the part of the late step that holds its
  // millisecond, as a robot frame is, so it takes effect at the time it was set and after what
  // the program sent before it: a plug-in that takes frames at once is handed it at once (with
  // ArrivalMsOf) and holds it itself; for one that takes them at its next update the engine holds
  // it and answers 0 at once (the plug-in's verdict, when the step hands it over, goes unheard). A
  // value read is the device's at the engine's last step.
  StatusCode SetPhysicsInput(DeviceType type, uint32_t id, std::string_view name, double value);
  StatusCode GetPhysicsValue(DeviceType type, uint32_t id, std::string_view name, double* value);
  // The last error of that device as its plug-in reported it after the latest call for it.
  StatusCode GetLastError(DeviceType type, uint32_t id);

  // A frame from the robot side, offered to every plug-in; the first nonzero answer is
  // returned. -1002 for a payload above 64 bytes.
  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length);
  // The robot side's receive: a pop of the robot-side queue (a negative time-out waits until
  // a frame or WakeReceiver).
  StatusCode ReceiveFrames(can::canframe_t* frames, int32_t count, uint32_t* received, int32_t timeoutMs);
  void WakeReceiver() { robotQueue_.WakeReader(); }
  uint16_t GetReceiveBatchSize() const noexcept { return robotQueue_.Capacity(); }

  // Host callbacks handed to every plug-in.
  static int32_t LibraryFrameSender(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);
  static uint32_t LogHook(const char* format, uint32_t value);

  // The bus manager of the one simulated bus; the name is not used. Created with its
  // threads at the first call.
  std::shared_ptr<can::BusMgr> GetBus(const char* name);
  // Runs use(manager) with the bus manager of the simulated bus (made as GetBus makes it)
  // and returns what it returns. Takes no reference to the manager, so robot threads that
  // send at once write nothing they share; `use` must be short and must not wait for frames
  // (a reset of the bus waits for it).
  template <typename F>
  decltype(auto) WithBus(F&& use) {
    for (;;) {
      {
        kyvo::ShardedSharedLock view(busView_);
        if (bus_) return use(*bus_);
      }
      (void)GetBus("");
    }
  }

  // Taps on the simulated bus.
  NetworkListener RegisterNetworkListener();
  int32_t DeregisterNetworkListener(NetworkListener& listener);
  static int32_t ListenerSend(int32_t arbId, int32_t length, const void* data, int32_t flags);
  static int32_t ListenerReceive(int64_t id, can::canframe_t* frames, int32_t count, uint32_t* received,
                                 int32_t timeoutMs);

  // Stops the engine thread and puts a bus manager without threads in place of the
  // simulated bus's, whose threads are joined even while a caller still holds it; devices
  // stay and the next creation starts the thread again.
  void Reset();

  // The engine thread: one step on every whole millisecond of the clock, until stopped.
  void Run() override;
  // One step on the calling thread at the clock's time, over the whole milliseconds since the
  // previous step (at most kMaxStepMs), in parts: one part per millisecond, so a late step runs
  // the course of steps on time, unless parts cost more than half of the clock's time they stand
  // for (a slow machine, very many devices): the next parts are then as long as makes what parts
  // cost now half their time, at most kMaxPartMs, weighed again after every part, so the engine
  // catches up and is back to 1 ms parts once they are cheap again (parts dearer than half of
  // kMaxPartMs leave the rest of a step that has spent half its time to one part). Each part is the robot frames
  // and physics inputs held for it, device-to-device delivery of what the devices sent since the
  // last delivery, then Update of every device that runs in it (those created or destroyed during
  // the stall from or until their millisecond) by the part's milliseconds, so devices that hear
  // one another (a follower and its leader, a differential pair) hear each other's progress within
  // the step as they would on time.
  void Step();
  // For a device model's Update, called under the engine lock: the part of the engine's step it
  // runs in; a whole step of dtMs when the engine is not stepping (a direct call).
  static SimStepPart StepPartOf(uint16_t dtMs) noexcept;
  // For a device model taking a frame from the robot side (RobotFrameIn, under the engine lock),
  // or a physics input (SetPhysicsInput), which it holds the same way:
  // the whole milliseconds of the engine's clock from its last step to the frame's arrival. The
  // frame came within millisecond N + 1 of the next step, so it takes effect in the part of that
  // step whose milliseconds hold it (doneMs <= N < doneMs + ms), or in its last part. 0 outside
  // such a call, or before the engine's first step.
  static uint16_t ArrivalMsOf() noexcept;
  // Puts `clock` in place of the engine's own (null: back to its own), for tests that drive
  // the engine's time. Only while the thread is stopped; the clock must outlive its use.
  void SetClock(SimClock* clock) noexcept;
  // The engine's own clock, for a test's clock that adds to it.
  static SimClock& OwnClock() noexcept;

  // Frames dropped because a queue was full: the robot-side queue's, and a listener's (0 for
  // an unknown listener).
  uint64_t GetRobotQueueDroppedCount() const { return robotQueue_.DroppedCount(); }
  uint64_t GetListenerDroppedCount(int64_t id);
  bool IsThreadRunning();
  size_t GetDeviceCount();

  // For tests and benchmarks that step the engine themselves: while disabled, creating a
  // device does not start the thread (and disabling stops it).
  void SetThreadEnabled(bool enabled);
  // For tests: runs `read` under the engine lock, while no device steps or takes a frame, so
  // a device model's state can be read consistently.
  template <typename F>
  void ReadDevicesLocked(F&& read) {
    std::lock_guard lock(engineMutex_);
    read();
  }
  // Back to the state of a new engine: thread stopped, every entry, device, queue,
  // listener and the bus manager dropped, the engine's own clock. For tests.
  void Clear();

 private:
  SimEngine();

  int32_t DeviceFrameToRobot(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);
  // A frame from the robot side, at its arrival: offered at once to the plug-ins that take it so
  // (with ArrivalMsOf), held for the part it came in for those that take it at their next update.
  int32_t RobotFrameArrived(uint32_t arbId, uint32_t length, const void* data);  // engine lock held
  // Offers a frame to the plug-ins that take frames at once, or at their next update, or both
  // (each library once); the first nonzero answer.
  int32_t OfferToPlugins(uint32_t arbId, uint32_t length, const void* data, bool atOnce, bool atUpdate);  // lock held
  // Offers the held frames that came before the end of the part ending `endMs` into the step
  // (all of them at `last`).
  void OfferHeldFrames(uint16_t endMs, bool last);  // engine lock held
  StatusCode LoadLibrary(DeviceType type);                                   // engine lock held
  void StepLocked();                                                          // engine lock held
  void DeliverDeviceFrames(uint16_t doneMs, uint16_t ms, bool last);          // engine lock held
  void UpdateDevices(uint16_t doneMs, uint16_t ms, bool last);                // engine lock held
  // The whole milliseconds of the engine's clock since its last step: 0 while it keeps time or
  // before its first step.
  uint16_t SinceStepMs();                                                     // engine lock held
  // Hands a physics input to the device's plug-in: the device that runs, else the one destroyed
  // during the stall that still runs its last milliseconds; its answer.
  int32_t ApplyPhysicsInput(SimDeviceLibrary& library, uint32_t id, std::string_view name, double value);  // lock held
  // Whether a device that came at `fromMs` (and goes at `untilMs`) of a step runs the part
  // [doneMs, doneMs + ms) of it, the step's last part `last` (a device that came later than a
  // step of kMaxStepMs reaches runs its last part).
  static bool RunsPart(uint16_t fromMs, uint16_t untilMs, uint16_t doneMs, uint16_t ms, bool last) noexcept {
    const int endMs = doneMs + ms;
    return (endMs > fromMs || last) && (ms == 0 || endMs <= untilMs);
  }
  // run(id, handle, device) for every device that runs the part [doneMs, doneMs + ms) of a step
  // (see RunsPart), in the order of their ids, those destroyed during the stall with a null device.
  template <typename F>
  void ForEachRunning(SimDeviceLibrary& library, uint16_t doneMs, uint16_t ms, bool last, F&& run);
  // The devices destroyed while the engine was behind are forgotten for good.
  void DropLeaving();                                                         // engine lock held
  SimClock& Clock() const noexcept { return *clock_.load(std::memory_order_acquire); }
  void DeliverDeviceFrames(SimDeviceLibrary& library, uint32_t id, void* handle);
  // Starts or stops the thread so that it runs exactly while devices exist. Called after
  // every change, never with the engine lock held, so a join never waits for that lock.
  void SyncThread();
  void StopThread();
  // After the thread stopped: the robot frames held for a step are offered, and the time until
  // the next step (or the thread's next start) is not time the devices lived.
  void EndSteps();
  void StoreLatest(const can::canframe_t& frame);
  // Puts a bus manager without threads in place of the simulated bus's.
  void ReplaceBusWithIdle();
  // While the simulated bus's receive thread runs, waits (bounded) until it has taken in
  // every robot-side frame queued before `mark`.
  void WaitRobotSideTakenIn(uint64_t mark);
  // Stops and joins the threads of a bus manager taken out of use, whoever still holds it.
  static void EndBus(std::shared_ptr<can::BusMgr> bus);

  // Engine lock: the entries and every call into a plug-in.
  kyvo::pi_mutex engineMutex_;
  std::map<DeviceType, SimDeviceLibrary> entries_;
  std::vector<uint32_t> wantedIds_;  // reused by every step
  bool stepped_ = false;
  int64_t lastStepMs_ = 0;
  // While a robot frame is offered at its arrival: the milliseconds since the last step it came.
  uint16_t arrivalMs_ = 0;
  // Robot frames held for the plug-ins that take them at their next update, and physics inputs
  // set while the engine was behind, in arrival order, with the milliseconds since the last step
  // they came; those before `heldOffered_` are done. An input holds its device in `type` and
  // `arbId`, its name in `data` and `length`.
  struct HeldFrame {
    uint16_t arrivalMs;
    uint8_t length;
    bool input;
    DeviceType type;
    uint32_t arbId;
    double value;
    std::array<uint8_t, can::kMaxFdPayload> data;
  };
  std::vector<HeldFrame> held_;
  size_t heldOffered_ = 0;
  // The part of the step being run, while a step runs.
  bool inStep_ = false;
  SimStepPart stepPart_{};
  std::atomic<SimClock*> clock_;  // never null

  SimRobotFrameDispatcher robotQueue_;

  kyvo::pi_mutex listenersMutex_;
  std::map<int64_t, std::shared_ptr<SimRobotFrameDispatcher>> listeners_;
  std::atomic<int64_t> listenerCounter_{0};

  AttachedOstrelSet attached_;

  // Latest frame per id sent since the last delivery, kept sorted by id. Each delivery (one per
  // part of a step) swaps it with `delivering_` and delivers from there without the store's
  // mutex, so a plug-in may send while it is handed a frame; what it sends then goes out at the
  // next delivery.
  kyvo::pi_mutex storeMutex_;
  std::vector<can::canframe_t> store_;
  std::vector<can::canframe_t> delivering_;

  // Serialises the decisions to start or stop the thread with their execution.
  std::mutex threadControlMutex_;
  bool threadRunning_ = false;  // guarded by threadControlMutex_
  bool threadEnabled_ = true;   // guarded by threadControlMutex_

  // bus_ is read under busView_'s reader side, which costs the readers no shared write;
  // it is changed under busMutex_ (one changer at a time) and busView_'s writer side.
  std::mutex busMutex_;
  mutable kyvo::ShardedRwMutex busView_;
  std::shared_ptr<can::BusMgr> bus_;
  // Puts `bus` in place of bus_ (busMutex_ held) and returns the one it replaces.
  std::shared_ptr<can::BusMgr> SwapBusLocked(std::shared_ptr<can::BusMgr> bus);
};

}  // namespace kyvo::vireon::platform
