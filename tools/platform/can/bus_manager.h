#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "platform/can/base_can_driver.h"
#include "platform/can/can_frame.h"
#include "platform/can/latest_frame_table.h"
#include "platform/status_code.h"
#include "platform/threading/insert_only_map.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform::can {

class SocketCANBus;

// One registered periodic frame of a bus.
struct PeriodicFrame {
  canframe_t frame;         // id, data and length; kind and timestamps stay 0
  int64_t lastSentUs = 0;   // monotonic microseconds of the last send; 0 means never sent
  uint32_t periodMs = 0;    // at least 1
};

using PeriodicTable = std::map<uint32_t, PeriodicFrame>;

// Largest ring a stream session may ask for. A session is a capture of live traffic; this
// holds several seconds of a fully loaded bus and keeps a caller's size from turning into
// a multi-gigabyte allocation.
inline constexpr uint32_t kMaxStreamSessionFrames = 65536;

// One open stream session: a ring of received frames that match an id under a mask.
// When the ring is full the newest frames are dropped and the overflow flag is set.
class StreamSessionBuffer {
 public:
  StreamSessionBuffer(uint32_t capacity, uint32_t id, uint32_t mask);

  bool Matches(uint32_t arbId) const noexcept { return ((arbId ^ id_) & mask_) == 0; }
  // Queues the frame when it matches and there is room; else flags the overflow.
  void Offer(const canframe_t& frame);
  // Moves up to maxFrames queued frames, oldest first, into out. Returns the number moved;
  // overflowed tells whether frames were dropped since the previous read (and clears that).
  uint32_t Read(canframe_t* out, uint32_t maxFrames, bool& overflowed);

 private:
  static constexpr uint32_t kOverflowFlag = 1u;

  std::vector<canframe_t> frames_;
  uint32_t capacity_;
  uint32_t id_;
  uint32_t mask_;
  uint32_t writeIndex_ = 0;
  uint32_t readIndex_ = 0;
  uint32_t count_ = 0;
  uint32_t flags_ = 0;
  kyvo::recursive_pi_mutex mutex_;
};

// The per-network half of the CAN stack: it owns one bus, keeps the latest frame of every
// arbitration id, wakes callers waiting for frames, feeds stream sessions from its receive
// thread and sends the registered periodic frames from its 1 ms transmit thread. The
// transmit thread wakes only on the 1 ms ticks on which a frame is due: while no periodic
// frame is registered it sleeps until one is, or until a stop. The receive thread wakes only
// for frames and for a stop, where the driver can be woken (BaseCANDriver::CanWakeReceiver);
// otherwise it reads with a 10 ms time-out.
class BusMgr {
 public:
  using OwnedBus = std::unique_ptr<SocketCANBus>;
  // Answers whether frames on this bus go out as CAN FD. Empty: ask the bus, which says
  // yes once its bring-up has finished on a CAN FD interface (the simulation build, whose
  // buses are always CAN FD, passes its own answer).
  using FdQuery = std::function<bool()>;

  static OwnedBus NoBus() noexcept { return nullptr; }
  // Whether the constructor starts the threads. Deferred: they start with StartThreads,
  // once the bus has something to talk to (a bus of a name nothing answers yet costs none).
  enum class Threads { Start, Deferred };

  // With a bus the threads start at once unless deferred; without one the tables work but
  // nothing is received and periodic frames are never sent.
  BusMgr(OwnedBus bus, BaseCANDriver* driver, FdQuery isFd = {}, Threads threads = Threads::Start);
  ~BusMgr();
  BusMgr(const BusMgr&) = delete;
  BusMgr& operator=(const BusMgr&) = delete;

  SocketCANBus* GetBus() const noexcept { return bus_.get(); }

  // Ends the periodic sending of the id, then sends one frame now: the driver's result.
  // An id above 29 bits, a length over 64, or a length without data, is refused (-1002)
  // and changes nothing.
  StatusCode SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length);
  // A period below 1 is SendMessage. Otherwise registers the frame, or updates it keeping
  // its schedule, and returns 0. Refused and nothing changed: an id above 29 bits or a
  // length over 64 (-1002), or
  // over 8 while the bus is not CAN FD (-10015 InvalidSize). Null data registers length 0.
  StatusCode SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs);
  // Always 0.
  StatusCode StopPeriodicMessage(uint32_t arbId);
  // The latest frame of the id, however old, always whole; -1003 with the output untouched
  // when none came. Only when the table is full does a new id take the place of one whose
  // frame is older than the stale age (LatestFrameTable::kDefaultStaleAfterUs). Any number of threads may read at once without waiting for each other.
  StatusCode ReceiveMessage(uint32_t arbId, canframe_t& frame) { return ReadLatestFrame(latest_, arbId, frame); }
  // ReceiveMessage on any table of latest frames (a `bool Load(uint32_t, canframe_t&) const`):
  // the caller's frame is written only with a frame found whole. A table's load that finds
  // nothing may have copied part of a frame already (a read racing the eviction of its id).
  template <typename Table>
  static StatusCode ReadLatestFrame(const Table& table, uint32_t arbId, canframe_t& frame) {
    canframe_t latest;
    if (!table.Load(arbId, latest)) return StatusCode::RxTimeout;
    frame = latest;
    return StatusCode::OK;
  }
  // Frames received but not kept as a latest frame: their id was new and the table of
  // latest frames already held as many ids as it may (LatestFrameTable::kDefaultMaxIds), none
  // of them stale. The first such batch is reported once, with the count, as a bus message.
  uint64_t GetDroppedLatestFrameCount() const noexcept { return latest_.GetDroppedFrameCount(); }
  // 0 once a frame of every id has arrived after the call began, -1003 at the time-out,
  // -1002 for an empty set. The caller sleeps until the last of its ids has arrived (or the
  // time-out): frames of its other ids, or of other callers' ids, do not wake it.
  StatusCode WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs);
  // The same for a list of ids (repeats allowed); up to 32 ids wait without a heap allocation
  // once each id has been waited for before.
  StatusCode WaitForMessageIds(std::span<const uint32_t> arbIds, uint16_t timeoutMs);

  // Handles run from 900 and never take 0. More than kMaxStreamSessionFrames frames, or a
  // null handle pointer, is refused (-1002).
  StatusCode OpenStreamSession(uint32_t* handle, uint32_t id, uint32_t mask, uint32_t maxFrames);
  // An unknown handle is ignored.
  void CloseStreamSession(uint32_t handle);
  // 0, -1006 when frames were dropped since the previous read (the queued ones are still
  // delivered), -1601 with count 0 for an unknown handle, -1002 for null pointers.
  StatusCode ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count);

  // -1 once after creation and after each ClearPeriodicMessages, else 0.
  int GetTxSchedulerStatus();
  int ClearPeriodicMessages();
  PeriodicTable GetPeriodicMessages();
  // Inserts the entries whose ids are not registered yet, schedules unchanged.
  void AddPeriodicMessages(const PeriodicTable& table);

  int SetRxSchedPriority(int priority, bool roundRobin);
  int SetTxSchedPriority(int priority, bool roundRobin);

  // Starts the threads unless they run; cheap when they do.
  void StartThreads();
  void StopThreads();
  bool ThreadsRunning();

  // Use since the last TakeUse: set by every look-up of the manager by name, read and
  // cleared by the adapter engine, which drops buses of unresolved names nobody uses.
  void NoteUse() noexcept {
    if (!used_.load(std::memory_order_relaxed)) used_.store(true, std::memory_order_relaxed);
  }
  bool TakeUse() noexcept { return used_.exchange(false, std::memory_order_relaxed); }
  // No periodic frame, stream session or waiting caller: dropping the manager loses nothing.
  bool HoldsNothing();

  // One cycle of the transmit thread at the given monotonic time: every due periodic frame
  // goes to the driver in one call, in ascending id order. The thread calls it with the
  // kit's clock on the 1 ms ticks when a frame is due; tests call it with their own times.
  void RunTransmitCycle(int64_t nowUs);
  // One batch of the receive thread: store the latest frames, wake the waiters, then feed
  // the sessions. The thread calls it with every batch the driver delivers.
  void ProcessReceivedFrames(const canframe_t* frames, uint32_t count);
  // Number of WaitForMessages calls that have taken their starting point and are waiting.
  uint32_t GetPendingWaitCount() const noexcept { return pendingWaits_.load(std::memory_order_acquire); }

 private:
  bool IsFD() const;
  StatusCode CheckPayload(uint32_t arbId, const uint8_t* data, uint8_t length) const;
  void ReceiveLoop();
  void TransmitLoop();
  // True when the periodic table is empty; then txWake_ is cleared under the periodic
  // mutex, so a registration that follows is sure to wake the transmit thread.
  bool PrepareTransmitIdle();
  // After a cycle at nowUs: the whole milliseconds until the next frame is due (at least 1),
  // or -1 for an empty table; clears txWake_ under the periodic mutex either way.
  int PlanTransmitWait(int64_t nowUs);

  // The payload of one id's periodic frame, kept apart from its schedule (periodic_). A call
  // that only changes the payload of a registration the id already has, with the same period
  // (what a robot loop does on every pass), writes here under the slot's own lock and never
  // takes periodicMutex_: robot threads driving different devices of one bus share no lock,
  // and none waits for the transmit thread's driver call. The transmit thread takes the slot
  // lock only to copy the payload of a due frame. Slots stay for the manager's life; an id
  // without a registration has period 0, which no payload-only call matches.
  struct PeriodicSlot {
    kyvo::pi_mutex lock;
    uint32_t periodMs = 0;  // guarded by lock; the registration's period, 0 when none
    uint8_t len = 0;        // guarded by lock
    uint8_t data[kMaxFdPayload] = {};  // guarded by lock
  };
  struct IdHash {
    // Ids of several devices differ in the device number (bits 0..5).
    size_t operator()(uint32_t id) const noexcept { return id ^ (id >> 6) ^ (id >> 16); }
  };
  // Changes a registration's period and payload (length `length`, the first `copyLength`
  // bytes copied; null data keeps the stored bytes): periodicMutex_ held.
  void SetSlotLocked(uint32_t arbId, uint32_t periodMs, const uint8_t* data, uint8_t length, uint8_t copyLength);
  // The id has no registration any more: periodicMutex_ held, the entry already erased.
  void ForgetSlotLocked(uint32_t arbId);
  // The registered frame of an entry with its current payload: periodicMutex_ held.
  canframe_t CurrentFrameLocked(uint32_t arbId, const PeriodicFrame& entry);

  // The schedule: ids, periods and last sends. An entry's payload is its slot's.
  PeriodicTable periodic_;
  kyvo::recursive_pi_mutex periodicMutex_;  // taken before a slot's lock
  kyvo::InsertOnlyMap<uint32_t, PeriodicSlot, IdHash, std::equal_to<>, 256> slots_;
  std::vector<canframe_t> sendList_;  // guarded by periodicMutex_; keeps its capacity

  LatestFrameTable latest_;  // readers take no lock; see the class
  bool refusalReported_ = false;  // guarded by waiterMutex_
  void ReportRefusedIds(uint64_t refused) const;

  // Per id, the number of frames received since someone first waited for that id. A wait
  // remembers the counters at its start and ends when each of its ids has moved on, so
  // concurrent waits on one id never take a frame from each other.
  std::map<uint32_t, uint64_t> arrivals_;
  kyvo::recursive_pi_mutex waiterMutex_;
  // The waits in progress, each on its caller's stack; guarded by waiterMutex_. The receive
  // thread wakes a wait only once all of its ids have moved on, and unlinks it then.
  struct Waiter;
  Waiter* waiters_ = nullptr;
  void WakeCompleteWaitersLocked();
  std::atomic<uint32_t> pendingWaits_{0};

  std::map<uint32_t, std::unique_ptr<StreamSessionBuffer>> sessions_;
  kyvo::recursive_pi_mutex sessionMutex_;

  std::thread rxThread_;
  std::thread txThread_;
  threading::ManualEvent rxStop_;
  threading::ManualEvent rxEnded_;  // set by the receive thread as it ends
  threading::ManualEvent txStop_;
  // Set when a new id or a new period is registered: wakes a transmit thread that sleeps
  // because nothing was due before its next wake-up.
  threading::ManualEvent txWake_;
  std::mutex threadMutex_;

  std::atomic<bool> periodicReset_{true};
  std::atomic<bool> used_{true};
  uint32_t nextSessionHandle_ = 900;  // guarded by sessionMutex_

  OwnedBus bus_;
  BaseCANDriver* driver_;
  FdQuery isFd_;
};

}  // namespace kyvo::vireon::platform::can
