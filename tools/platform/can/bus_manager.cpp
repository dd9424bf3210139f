#include "platform/can/bus_manager.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/call_storage.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/threading/sched_priority.h"
#include "platform/threading/thread_name.h"
#include "platform/time_source.h"

namespace kyvo::vireon::platform::can {

namespace {

// A driver that cannot be woken is read with this time-out, so a stop is noticed within it.
constexpr int kReceiveTimeoutMs = 10;
constexpr int kReceiveUntilWoken = -1;
constexpr int kTransmitCycleMs = 1;
constexpr int kTransmitIdle = -1;  // nothing registered: wait for a registration
// Ids a wait keeps on its stack; a wait for more uses the heap.
constexpr size_t kInlineWaitIds = 32;

}  // namespace

// ---------------------------------------------------------------------------------------
// StreamSessionBuffer

StreamSessionBuffer::StreamSessionBuffer(uint32_t capacity, uint32_t id, uint32_t mask)
    : frames_(capacity), capacity_(capacity), id_(id), mask_(mask) {}

void StreamSessionBuffer::Offer(const canframe_t& frame) {
  if (!Matches(frame.arbId)) return;
  std::lock_guard lock(mutex_);
  if (count_ < capacity_) {
    frames_[writeIndex_] = frame;
    if (++writeIndex_ == capacity_) writeIndex_ = 0;
    ++count_;
  } else {
    flags_ |= kOverflowFlag;
  }
}

uint32_t StreamSessionBuffer::Read(canframe_t* out, uint32_t maxFrames, bool& overflowed) {
  std::lock_guard lock(mutex_);
  const uint32_t n = std::min(maxFrames, count_);
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = frames_[readIndex_];
    if (++readIndex_ == capacity_) readIndex_ = 0;
    --count_;
  }
  overflowed = (flags_ & kOverflowFlag) != 0;
  flags_ &= ~kOverflowFlag;
  return n;
}

// ---------------------------------------------------------------------------------------
// BusMgr: construction and threads

BusMgr::BusMgr(OwnedBus bus, BaseCANDriver* driver, FdQuery isFd, Threads threads)
    : bus_(std::move(bus)), driver_(driver), isFd_(std::move(isFd)) {
  if (bus_ && driver_ && threads == Threads::Start) StartThreads();
}

BusMgr::~BusMgr() {
  StopThreads();
  {
    std::lock_guard lock(sessionMutex_);
    sessions_.clear();
  }
  {
    std::lock_guard lock(periodicMutex_);
    periodic_.clear();
  }
  {
    std::lock_guard lock(waiterMutex_);
    arrivals_.clear();
  }
  // The latest-frame table frees its slots with the object; no call reads it any more.
  bus_.reset();
}

void BusMgr::StartThreads() {
  std::lock_guard lock(threadMutex_);
  if (rxThread_.joinable() || txThread_.joinable() || driver_ == nullptr) return;
  rxStop_.Clear();
  rxEnded_.Clear();
  txStop_.Clear();
  // "KYVO:Rx:can0": which bus a thread serves, as far as the name's 15 characters go.
  const std::string busName = bus_ ? bus_->GetName() : std::string();
  rxThread_ = std::thread([this, busName] {
    threading::SetCurrentThreadName("KYVO:Rx:" + busName);
    ReceiveLoop();
    rxEnded_.Signal();
  });
  txThread_ = std::thread([this, busName] {
    threading::SetCurrentThreadName("KYVO:Tx:" + busName);
    TransmitLoop();
  });
  // Without the right to real-time scheduling these fail and the threads run at normal
  // priority, which is acceptable.
  const int minPriority = runtime::GetRealtimeSchedPriorityMin(true);
  (void)runtime::SetThreadSchedPriority(rxThread_, minPriority + 2, true);
  (void)runtime::SetThreadSchedPriority(txThread_, minPriority + 1, true);
}

void BusMgr::StopThreads() {
  std::lock_guard lock(threadMutex_);
  if (!rxThread_.joinable() && !txThread_.joinable()) return;
  rxStop_.Signal();
  txStop_.Signal();
  if (rxThread_.joinable()) {
    // After the stop event: a receive thread woken now, or one that has yet to start its
    // read, finds the stop as soon as its read returns. A wake-up is repeated while the
    // thread runs on: another reader of the same source (the simulated bus's queue is one
    // for the process) may have taken it.
    driver_->WakeReceiver(bus_.get());
    while (!rxEnded_.WaitForSignal(kReceiveTimeoutMs)) driver_->WakeReceiver(bus_.get());
    rxThread_.join();
  }
  if (txThread_.joinable()) txThread_.join();
}

bool BusMgr::ThreadsRunning() {
  std::lock_guard lock(threadMutex_);
  return rxThread_.joinable() || txThread_.joinable();
}

bool BusMgr::HoldsNothing() {
  if (pendingWaits_.load(std::memory_order_acquire) != 0) return false;
  {
    std::lock_guard lock(periodicMutex_);
    if (!periodic_.empty()) return false;
  }
  std::lock_guard lock(sessionMutex_);
  return sessions_.empty();
}

int BusMgr::SetRxSchedPriority(int priority, bool roundRobin) {
  std::lock_guard lock(threadMutex_);
  return runtime::SetThreadSchedPriority(rxThread_, priority, roundRobin);
}

int BusMgr::SetTxSchedPriority(int priority, bool roundRobin) {
  std::lock_guard lock(threadMutex_);
  return runtime::SetThreadSchedPriority(txThread_, priority, roundRobin);
}

void BusMgr::ReceiveLoop() {
  const uint16_t batch = driver_->GetReceiveBatchSize();
  std::vector<canframe_t> buffer(batch);
  // The thread has nothing to do but take frames: where the driver can be woken it sleeps
  // until a frame arrives or StopThreads wakes it, however long the bus stays quiet.
  const int timeoutMs = driver_->CanWakeReceiver(bus_.get()) ? kReceiveUntilWoken : kReceiveTimeoutMs;
  while (!rxStop_.WaitForSignal(0)) {
    uint32_t count = 0;
    (void)driver_->ReceiveFrames(buffer.data(), batch, &count, timeoutMs, bus_.get());
    // A driver never delivers more than it was given room for; do not trust it to.
    count = std::min<uint32_t>(count, batch);
    if (count == 0) continue;
    ProcessReceivedFrames(buffer.data(), count);
  }
}

void BusMgr::TransmitLoop() {
  const threading::ManualEvent* const wakers[] = {&txStop_, &txWake_};
  // Milliseconds to wait before the next cycle, or kTransmitIdle.
  int waitMs = PrepareTransmitIdle() ? kTransmitIdle : kTransmitCycleMs;
  for (;;) {
    // The thread wakes only for a cycle that has something to send: a bus with nothing
    // registered sleeps until a registration, one with a 10 ms frame wakes every 10 ms, not
    // a thousand times a second. A registration, or a new period, ends the sleep early; the
    // 1 ms wait below follows it, so a new frame still goes out on the next tick, and a
    // stop ends the thread at once.
    if (waitMs == kTransmitIdle) {
      (void)threading::ManualEvent::WaitForAnySignal(-1, wakers);
      waitMs = kTransmitCycleMs;
    } else if (waitMs > kTransmitCycleMs) {
      waitMs = threading::ManualEvent::WaitForAnySignal(waitMs, wakers) ? kTransmitCycleMs : 0;
    }
    if (txStop_.WaitForSignal(waitMs)) return;
    const int64_t nowUs = vireon6::utils::GetTimeNs() / 1000;
    RunTransmitCycle(nowUs);
    waitMs = PlanTransmitWait(nowUs);
  }
}

bool BusMgr::PrepareTransmitIdle() {
  std::lock_guard lock(periodicMutex_);
  if (!periodic_.empty()) return false;
  // Cleared while the table is seen empty: every later registration finds the table empty
  // and signals after this, so its wake-up cannot be lost.
  txWake_.Clear();
  return true;
}

int BusMgr::PlanTransmitWait(int64_t nowUs) {
  std::lock_guard lock(periodicMutex_);
  // Cleared with the table in view: a registration or a new period after this signals after
  // it, so the sleep that follows cannot miss it.
  txWake_.Clear();
  if (periodic_.empty()) return kTransmitIdle;
  // Whole milliseconds, so cycles stay on the 1 ms grid: a frame is due once its period has
  // passed since its last send (RunTransmitCycle). Never longer than a period, whatever the
  // kit's clock does (a test may hold it or set it back).
  int64_t waitMs = INT64_MAX;
  for (const auto& [id, entry] : periodic_) {
    const int64_t period = entry.periodMs;
    int64_t entryMs = kTransmitCycleMs;
    if (entry.lastSentUs != 0) {
      const int64_t leftUs = entry.lastSentUs + period * 1000 - nowUs;
      entryMs = std::clamp<int64_t>((leftUs + 999) / 1000, kTransmitCycleMs, period);
    }
    waitMs = std::min(waitMs, entryMs);
    if (waitMs == kTransmitCycleMs) break;
  }
  return static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX));
}

// ---------------------------------------------------------------------------------------
// Receive path

// One wait in progress: its ids' counters as they stood when it began, and its own
// condition, signalled once when the last of them has moved on.
struct BusMgr::Waiter {
  struct Seen {
    const uint64_t* counter;
    uint64_t start;
  };
  Seen* seen = nullptr;
  size_t count = 0;
  size_t settled = 0;  // the ids before this one have all moved on (counters only grow)
  bool done = false;
  Waiter* next = nullptr;
  pthread_cond_t cond;

  Waiter() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~Waiter() { pthread_cond_destroy(&cond); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  bool Complete() {
    while (settled < count && *seen[settled].counter != seen[settled].start) ++settled;
    return settled == count;
  }
};

void BusMgr::WakeCompleteWaitersLocked() {
  for (Waiter** link = &waiters_; *link != nullptr;) {
    Waiter* const w = *link;
    if (!w->Complete()) {
      link = &w->next;
      continue;
    }
    *link = w->next;
    w->done = true;
    // Signalled under the lock: once the lock is released the waiter may have timed out,
    // seen `done` and gone, taking its condition with it.
    pthread_cond_signal(&w->cond);
  }
}

void BusMgr::ProcessReceivedFrames(const canframe_t* frames, uint32_t count) {
  if (frames == nullptr || count == 0) return;
  // The stream sessions take the batch first: a caller that finds a frame in the latest-frame
  // table, or whose wait for it ended, finds it in every open session too.
  {
    std::lock_guard lock(sessionMutex_);
    if (!sessions_.empty()) {
      for (uint32_t i = 0; i < count; ++i) {
        for (auto& [handle, session] : sessions_) session->Offer(frames[i]);
      }
    }
  }
  // Each table is finished for the whole batch before the next: a woken waiter finds its
  // frame, and every later one of the batch, already stored. The frames are stored and
  // counted under the waiters' lock, so a wait that begins after a reader could see a frame
  // also begins after that frame was counted, and never ends with it.
  uint64_t firstRefused = 0;  // the refused frames so far, when this batch is the first to have any
  {
    std::lock_guard lock(waiterMutex_);
    const uint64_t droppedBefore = latest_.GetDroppedFrameCount();
    latest_.Store(frames, count);
    const uint64_t droppedAfter = latest_.GetDroppedFrameCount();
    const bool someDropped = droppedAfter != droppedBefore;
    if (someDropped && !refusalReported_) {
      refusalReported_ = true;
      firstRefused = droppedAfter;
    }
    if (!arrivals_.empty()) {
      // A frame of a new id that found the table full was not stored: it is not counted
      // either, so no wait ends on a frame its caller cannot read.
      bool counted = false;
      for (uint32_t i = 0; i < count; ++i) {
        const auto it = arrivals_.find(frames[i].arbId);
        if (it != arrivals_.end() && (!someDropped || latest_.Contains(frames[i].arbId))) {
          ++it->second;
          counted = true;
        }
      }
      if (counted && waiters_ != nullptr) WakeCompleteWaitersLocked();
    }
  }
  if (firstRefused != 0) ReportRefusedIds(firstRefused);
}

void BusMgr::ReportRefusedIds(uint64_t refused) const {
  // Once per bus: a bus that carries ever new ids would otherwise report on every batch.
  std::string line = std::string(kMsgNewIdsRefused) + " (" + std::to_string(latest_.GetMaxIds()) +
                     " ids held, " + std::to_string(refused) + " frames refused)";
  if (bus_ != nullptr) line += ": " + bus_->GetName();
  ReportBusMessage(true, line);
}

StatusCode BusMgr::WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs) {
  CallStorage<uint32_t, kInlineWaitIds> ids(arbIds.size());
  size_t n = 0;
  for (const uint32_t id : arbIds) ids.Emplace(n++) = id;
  return WaitForMessageIds(std::span<const uint32_t>(ids.data(), n), timeoutMs);
}

StatusCode BusMgr::WaitForMessageIds(std::span<const uint32_t> arbIds, uint16_t timeoutMs) {
  if (arbIds.empty()) return StatusCode::InvalidParamValue;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  CallStorage<Waiter::Seen, kInlineWaitIds> seen(arbIds.size());
  Waiter waiter;

  std::unique_lock lock(waiterMutex_);
  // Map nodes stay put, and entries live as long as the bus manager, so the counter
  // pointers remain valid for the whole wait.
  for (size_t i = 0; i < arbIds.size(); ++i) {
    const uint64_t& counter = arrivals_[arbIds[i]];
    seen.Emplace(i) = {&counter, counter};
  }
  waiter.seen = seen.data();
  waiter.count = arbIds.size();
  waiter.next = waiters_;
  waiters_ = &waiter;
  pendingWaits_.fetch_add(1, std::memory_order_acq_rel);
  // A spurious wake-up finds `done` unset and sleeps again.
  while (!waiter.done) {
    if (pthread_cond_timedwait(&waiter.cond, waiterMutex_.native_handle(), &deadline) == ETIMEDOUT) break;
  }
  if (!waiter.done) {
    for (Waiter** link = &waiters_; *link != nullptr; link = &(*link)->next) {
      if (*link == &waiter) {
        *link = waiter.next;
        break;
      }
    }
  }
  pendingWaits_.fetch_sub(1, std::memory_order_acq_rel);
  return waiter.done ? StatusCode::OK : StatusCode::RxTimeout;
}

// ---------------------------------------------------------------------------------------
// Transmit path

bool BusMgr::IsFD() const {
  if (isFd_) return isFd_();
  // A bus whose bring-up has not finished writes classic frames.
  return bus_ != nullptr && bus_->IsFD().value_or(false);
}

StatusCode BusMgr::CheckPayload(uint32_t arbId, const uint8_t* data, uint8_t length) const {
  // Refused before anything is copied: no frame holds more than 64 bytes, and a length
  // without data would read from nowhere.
  if (!IsValidArbId(arbId) || length > kMaxFdPayload) return StatusCode::InvalidParamValue;
  if (data == nullptr && length > 0) return StatusCode::InvalidParamValue;
  return StatusCode::OK;
}

void BusMgr::SetSlotLocked(uint32_t arbId, uint32_t periodMs, const uint8_t* data, uint8_t length,
                           uint8_t copyLength) {
  PeriodicSlot& slot = slots_.FindOrAdd(arbId);
  kyvo::SpinThenLockGuard hold(slot.lock);
  slot.periodMs = periodMs;
  slot.len = length;
  if (data != nullptr) std::memcpy(slot.data, data, copyLength);
}

void BusMgr::ForgetSlotLocked(uint32_t arbId) {
  if (PeriodicSlot* slot = slots_.Find(arbId)) {
    kyvo::SpinThenLockGuard hold(slot->lock);
    slot->periodMs = 0;
  }
}

canframe_t BusMgr::CurrentFrameLocked(uint32_t arbId, const PeriodicFrame& entry) {
  canframe_t frame = entry.frame;
  if (PeriodicSlot* slot = slots_.Find(arbId)) {
    kyvo::SpinThenLockGuard hold(slot->lock);
    frame.len = slot->len;
    std::memcpy(frame.data, slot->data, sizeof slot->data);  // bytes past the length are kept too
  }
  return frame;
}

StatusCode BusMgr::SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length) {
  if (const StatusCode check = CheckPayload(arbId, data, length); !check.IsOK()) return check;
  {
    std::lock_guard lock(periodicMutex_);
    if (periodic_.erase(arbId) != 0) ForgetSlotLocked(arbId);
  }
  if (driver_ == nullptr) return StatusCode::TxFailed;
  return driver_->SendFrame(arbId, data, length, bus_.get());
}

StatusCode BusMgr::SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs) {
  if (periodMs < 1) return SendMessage(arbId, data, length);
  // A null data pointer registers an empty payload and leaves the stored bytes alone.
  const uint8_t effectiveLength = data == nullptr ? 0 : length;
  if (!IsValidArbId(arbId) || effectiveLength > kMaxFdPayload) return StatusCode::InvalidParamValue;
  // A payload that only fits a CAN FD frame would fail on every cycle of a classic bus;
  // refuse it now so the caller hears about it.
  if (effectiveLength > kMaxClassicPayload && !IsFD()) return StatusCode::InvalidSize;

  // A new payload for the registration the id has, at its period: the slot alone.
  if (PeriodicSlot* slot = slots_.Find(arbId)) {
    kyvo::SpinThenLockGuard hold(slot->lock);
    if (slot->periodMs == static_cast<uint32_t>(periodMs)) {
      slot->len = effectiveLength;
      if (data != nullptr) std::memcpy(slot->data, data, effectiveLength);
      return StatusCode::OK;
    }
  }

  std::unique_lock lock(periodicMutex_);
  // A new id, or a new period, may be due before the transmit thread's next wake-up.
  const auto [it, added] = periodic_.try_emplace(arbId);  // a new entry starts all zero: never sent
  PeriodicFrame& entry = it->second;
  const bool reschedule = added || entry.periodMs != static_cast<uint32_t>(periodMs);
  entry.frame.arbId = arbId;
  entry.frame.hwTimestampUs = 0;
  entry.frame.rxTimestampUs = 0;
  entry.frame.kind = static_cast<uint32_t>(CANFrameKind::Classic);
  entry.frame.len = effectiveLength;  // the payload itself is the slot's
  // The last-sent time is kept: an update goes out when its new period has passed since
  // the previous send, not at once.
  entry.periodMs = static_cast<uint32_t>(periodMs);
  SetSlotLocked(arbId, entry.periodMs, data, effectiveLength, effectiveLength);
  lock.unlock();
  if (reschedule) txWake_.Signal();  // the transmit thread may be asleep
  return StatusCode::OK;
}

StatusCode BusMgr::StopPeriodicMessage(uint32_t arbId) {
  std::lock_guard lock(periodicMutex_);
  if (periodic_.erase(arbId) != 0) ForgetSlotLocked(arbId);
  return StatusCode::OK;
}

void BusMgr::RunTransmitCycle(int64_t nowUs) {
  std::lock_guard lock(periodicMutex_);
  sendList_.clear();
  for (auto& [id, entry] : periodic_) {
    const bool due = entry.lastSentUs == 0 || (nowUs - entry.lastSentUs) / 1000 >= int64_t{entry.periodMs};
    if (!due) continue;
    sendList_.push_back(CurrentFrameLocked(id, entry));
    entry.lastSentUs = nowUs;
  }
  // Held across the driver call so a concurrent update never interleaves with a send.
  // A failed send waits for its next period like a sent one.
  if (!sendList_.empty() && driver_ != nullptr) {
    (void)driver_->SendFrames(sendList_.data(), static_cast<uint32_t>(sendList_.size()), bus_.get());
  }
}

int BusMgr::GetTxSchedulerStatus() { return periodicReset_.exchange(false) ? -1 : 0; }

int BusMgr::ClearPeriodicMessages() {
  std::lock_guard lock(periodicMutex_);
  for (const auto& [id, entry] : periodic_) ForgetSlotLocked(id);
  periodic_.clear();
  periodicReset_.store(true);
  return 0;
}

PeriodicTable BusMgr::GetPeriodicMessages() {
  std::lock_guard lock(periodicMutex_);
  PeriodicTable table = periodic_;
  for (auto& [id, entry] : table) entry.frame = CurrentFrameLocked(id, entry);
  return table;
}

void BusMgr::AddPeriodicMessages(const PeriodicTable& table) {
  bool wake = false;
  {
    std::lock_guard lock(periodicMutex_);
    for (const auto& [id, entry] : table) {
      if (!periodic_.emplace(id, entry).second) continue;  // existing ids win
      // Every byte, as the entry had them.
      SetSlotLocked(id, entry.periodMs, entry.frame.data, std::min(entry.frame.len, kMaxFdPayload), kMaxFdPayload);
      wake = true;
    }
  }
  if (wake) txWake_.Signal();  // the transmit thread may be asleep
}

// ---------------------------------------------------------------------------------------
// Stream sessions

StatusCode BusMgr::OpenStreamSession(uint32_t* handle, uint32_t id, uint32_t mask, uint32_t maxFrames) {
  if (handle == nullptr || maxFrames > kMaxStreamSessionFrames) return StatusCode::InvalidParamValue;
  auto session = std::make_unique<StreamSessionBuffer>(maxFrames, id, mask);
  std::lock_guard lock(sessionMutex_);
  const uint32_t h = nextSessionHandle_;
  nextSessionHandle_ = h == UINT32_MAX ? 1 : h + 1;  // 0 is never a handle
  sessions_[h] = std::move(session);                  // replaces a session left over from a wrap
  *handle = h;
  return StatusCode::OK;
}

void BusMgr::CloseStreamSession(uint32_t handle) {
  std::unique_ptr<StreamSessionBuffer> closed;
  {
    std::lock_guard lock(sessionMutex_);
    const auto it = sessions_.find(handle);
    if (it == sessions_.end()) return;
    closed = std::move(it->second);
    sessions_.erase(it);
  }
}

StatusCode BusMgr::ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count) {
  if (count == nullptr) return StatusCode::InvalidParamValue;
  *count = 0;
  if (frames == nullptr && maxFrames > 0) return StatusCode::InvalidParamValue;
  std::lock_guard lock(sessionMutex_);
  const auto it = sessions_.find(handle);
  if (it == sessions_.end()) return StatusCode::InvalidHandle;
  bool overflowed = false;
  *count = it->second->Read(frames, maxFrames, overflowed);
  return overflowed ? StatusCode::CanOverflowed : StatusCode::OK;
}

}  // namespace kyvo::vireon::platform::can
