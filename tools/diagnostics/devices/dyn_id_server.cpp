/*
 * Gives the devices of one bus dynamic ids and keeps the two-way map between real and dynamic
 * codes. Step, which counts 20 ms per call, goes from discovery through a quiet wait and an
 * information request to Idle. ReceiveFrames answers requests and claims and gathers information
 * answers in the pending maps, which Commit publishes for the lookups once answers stop. Refresh
 * and rediscovery are requested through atomic flags, and lock_ guards the maps. Step and
 * ReceiveFrames share plain counters and the session, so they must not run at the same time.
 */
#include "diagnostics/devices/dyn_id_server.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "diagnostics/devices/device_codes.h"
#include "platform/can/canbus_exports.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

constexpr uint32_t kQuietLimit = 0xFFFF;
// Ticks without requests or claims before the information cycle starts (about 1.2 s).
constexpr uint32_t kDiscoveryQuietTicks = 60;
// Ticks without information answers before the cycle is published (about 0.5 s).
constexpr uint32_t kInfoQuietTicks = 25;
constexpr uint32_t kErrTicks = 25;
constexpr uint16_t kInfoRefreshMinMs = 2000;
constexpr uint16_t kRediscoverMinMs = 4000;

// Stops at 65535 instead of wrapping, so a long wait does not look recent. Load and store are
// separate operations, which works because Step alone writes these counters.
void AddMs(std::atomic<uint16_t>& counter) {
  const uint16_t v = counter.load(std::memory_order_relaxed);
  counter.store(v > 65515 ? 65535 : static_cast<uint16_t>(v + 20), std::memory_order_relaxed);
}

// Held at the limit, because a wrap to 0 would look like fresh bus activity to the Idle state.
void AddQuiet(uint32_t& ticks) {
  if (ticks < kQuietLimit) ++ticks;
}

}  // namespace

const char* DynIdServer::StateName(int32_t state) {
  switch (state) {
    case Reset: return "Reset";
    case Setup: return "Setup";
    case WaitDisc: return "WaitDisc";
    case WaitLastInfo: return "WaitLastInfo";
    case WaitLastGet: return "WaitLastGet";
    case Idle: return "Idle";
    case Err: return "Err";
    default: return "unknown";
  }
}

DynIdServer::DynIdServer(std::string busName) : busName_(std::move(busName)) { ChangeState(Reset); }

DynIdServer::~DynIdServer() = default;

void DynIdServer::ChangeState(int32_t next) {
  const int32_t old = state_.load(std::memory_order_relaxed);
  platform::LogPrintf(8, "dserver", "State Transition (%s): %s => %s", busName_.c_str(), StateName(old),
                      StateName(next));
  state_.store(next, std::memory_order_relaxed);
  if (next == Idle) {
    const uint32_t cycles = cyclesCompleted_.load(std::memory_order_relaxed);
    if (cycles != 0xFFFFFFFFu) cyclesCompleted_.store(cycles + 1, std::memory_order_relaxed);
  } else {
    idleTimeMs_.store(0, std::memory_order_relaxed);
  }
}

bool DynIdServer::SendFrame(uint32_t id, const uint8_t* data, uint8_t length) {
  return platform::can::CANbus_SendFrame(id, data, length, busName_.c_str(), false) == 0;
}

void DynIdServer::TickEnd() {
  AddQuiet(quietTicks_);
  AddQuiet(infoQuietTicks_);
}

void DynIdServer::Step() {
  AddMs(sinceInfoRequestMs_);
  AddMs(sinceDiscoveryRequestMs_);
  switch (state_.load(std::memory_order_relaxed)) {
    case Reset:
      // With a session already open the wait starts at once; otherwise Setup opens one first and
      // retries on each Step until it succeeds.
      if (SendFrame(kDiscoveryRequestId, nullptr, 0)) {
        sinceDiscoveryRequestMs_.store(0, std::memory_order_relaxed);
        if (session_.IsOpen()) {
          ChangeState(WaitDisc);
          quietTicks_ = 0;
        } else {
          ChangeState(Setup);
        }
      } else if (++errorTicks_ >= 2) {
        ChangeState(Err);
        errorTicks_ = 0;
      }
      break;
    case Setup:
      session_ = platform::can::CANStreamSession(kStreamId, kStreamMask, kBatchSize, busName_, false);
      if (session_.IsOpen() && session_.GetLastError() == 0) {
        ChangeState(WaitDisc);
        quietTicks_ = 1;
        AddQuiet(infoQuietTicks_);
      } else {
        TickEnd();
      }
      break;
    case WaitDisc:
      // HandleFrame zeroes quietTicks_ for the requests and claims it serves. Answers gathered
      // before this point are dropped so that the new cycle starts empty.
      if (quietTicks_ > kDiscoveryQuietTicks) {
        ClearPending();
        ChangeState(WaitLastInfo);
      }
      TickEnd();
      break;
    case WaitLastInfo:
      if (!SendFrame(kInfoRequestId, nullptr, 0)) {
        TickEnd();
        break;
      }
      // Zeroed before the fall-through, so the check below cannot commit in this same tick on an
      // old count.
      infoQuietTicks_ = 0;
      grantedAfterInfoRequest_ = false;
      sinceInfoRequestMs_.store(0, std::memory_order_relaxed);
      ChangeState(WaitLastGet);
      [[fallthrough]];
    case WaitLastGet:
      // Commit is tested first, and a rediscover request still waiting is then served in Idle.
      // Rediscovery from this state abandons the cycle, and WaitDisc later clears what was
      // gathered.
      if (infoQuietTicks_ > kInfoQuietTicks) {
        Commit();
        infoRefreshRequested_.store(false, std::memory_order_relaxed);
        ChangeState(Idle);
      } else if (rediscoverRequested_.load(std::memory_order_relaxed)) {
        if (SendFrame(kDiscoveryRequestId, nullptr, 0)) {
          quietTicks_ = 0;
          rediscoverRequested_.store(false, std::memory_order_relaxed);
          sinceDiscoveryRequestMs_.store(0, std::memory_order_relaxed);
          ChangeState(WaitDisc);
        }
      }
      TickEnd();
      break;
    case Idle: {
      const uint32_t idle = idleTimeMs_.load(std::memory_order_relaxed);
      if (idle <= 0xFFFFFFEAu) idleTimeMs_.store(idle + 20, std::memory_order_relaxed);
      // Recent requests or claims, or an id granted after the information request, mean the
      // published maps may lack a device, so another cycle runs.
      if (quietTicks_ <= 2 || grantedAfterInfoRequest_) {
        ChangeState(WaitDisc);
        quietTicks_ = 0;
        grantedAfterInfoRequest_ = false;
      }
      // Sending is enough here: devices that respond by asking for an id zero quietTicks_, and the
      // test above starts the cycle on a later Step.
      if (rediscoverRequested_.load(std::memory_order_relaxed)) {
        if (SendFrame(kDiscoveryRequestId, nullptr, 0)) {
          rediscoverRequested_.store(false, std::memory_order_relaxed);
          sinceDiscoveryRequestMs_.store(0, std::memory_order_relaxed);
        }
      } else if (infoRefreshRequested_.load(std::memory_order_relaxed)) {
        infoRefreshRequested_.store(false, std::memory_order_relaxed);
        ChangeState(WaitLastInfo);
      }
      TickEnd();
      break;
    }
    case Err:
      if (++errorTicks_ > kErrTicks) {
        ChangeState(Reset);
        errorTicks_ = 0;
      }
      TickEnd();
      break;
    default:
      break;
  }
}

void DynIdServer::ReceiveFrames() {
  if (!session_.IsOpen()) return;
  const uint32_t count = std::min(session_.Read(frames_.data(), kBatchSize), kBatchSize);
  // Frames already read are still handled below. With the session closed, Reset leads to Setup,
  // which opens a new one.
  if (session_.GetLastError() != 0) {
    session_.Close();
    ChangeState(Err);
    errorTicks_ = 0;
  }
  // One offer serves the whole batch; if sending it fails, the next request in the batch tries
  // again.
  bool offerSent = false;
  for (uint32_t i = 0; i < count; ++i) HandleFrame(frames_[i], offerSent);
}

// An id is granted in four frames: request, offer, claim and acknowledgment. The masks ignore the
// top byte and the low bits, so 0x0204F805 and 0x1504F803 are both requests.
void DynIdServer::HandleFrame(const platform::can::canframe_t& frame, bool& offerSent) {
  const uint32_t id = frame.arbId;
  if ((id & 0xFFFF80u) == 0x4F800u) {  // a device asks for a dynamic id
    const uint32_t free = FirstFreeDynamicId(nextDynamicId_.load(std::memory_order_relaxed));
    if (free == kNoFreeDynamicId) {
      // Handing out an id twice would take both devices off the list for good. Nothing is
      // offered, and the request does not count as bus activity: the information cycle
      // then runs and frees the ids of devices that have gone.
      if (!noFreeIdReported_) {
        platform::LogPrintf(1, "dserver", "No free dynamic id on %s: all %u are held; a device asks in vain",
                            busName_.c_str(), kLastDynamicId + 1);
        noFreeIdReported_ = true;
      }
      return;
    }
    noFreeIdReported_ = false;
    if (!offerSent) {
      offeredId_ = free;
      const uint8_t offer[8] = {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(free >> 8), static_cast<uint8_t>(free)};
      offerSent = SendFrame(kOfferId, offer, 8);
    }
    quietTicks_ = 0;
    return;
  }
  if ((id & 0xFFFF80u) == 0x4F880u) {  // a device claims the id on offer
    // A grant moves offeredId_ on, so a second device claiming the same id fails the comparison
    // and gets no acknowledgment.
    const uint32_t claimed = offeredId_;
    // Bytes 6 and 7 carry the claimed id; a shorter frame claims nothing.
    if (frame.len < 8 || (static_cast<uint32_t>(frame.data[6]) << 8 | frame.data[7]) != claimed) return;
    // If the acknowledgment cannot be sent, nothing is recorded and the id stays on offer.
    if (SendFrame(kAckId, frame.data, 8)) {
      if (reattachArmed_.load(std::memory_order_acquire)) {
        const uint32_t expected = expectedReal_.load(std::memory_order_relaxed);
        // A claim from 0x0204F885 yields real code 0x0204FC05, which must be the expected one
        // unless the low six bits are 63. With id 7 claimed, the dynamic code is 0x0204F807; it
        // goes straight into the published maps, so the waiter needs no full cycle.
        if (expected == ((id & 0x1FFF003Fu) | 0x4FC00u) || (id & 0x3Fu) == 63) {
          const uint32_t dynamicCode = (id & 0x1FFF0000u) | claimed | 0x4F800u;
          {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            Record(expected, dynamicCode, dynamicMap_, realMap_);
          }
          reattachArmed_.store(false, std::memory_order_relaxed);
          // Stored before the signal, because WaitReattach reads it as soon as it wakes.
          assignedDynamic_.store(dynamicCode, std::memory_order_relaxed);
          reattach_.Signal();
        }
      }
      offeredId_ = claimed + 1 > kLastDynamicId ? 0 : claimed + 1;
      nextDynamicId_.store(offeredId_, std::memory_order_relaxed);
      if (state_.load(std::memory_order_relaxed) == WaitLastGet) grantedAfterInfoRequest_ = true;
    }
    quietTicks_ = 0;
    return;
  }
  if ((id & 0xFFFBC0u) == 0x4F9C0u) {  // information answer: byte 7 holds the device id
    if (frame.len < 8) return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Id 0x0204F9C7 with 5 in byte 7 pairs real code 0x0204FC05 with dynamic code 0x0204F807. The
    // lookups do not see the pair until Commit.
    Record((id & 0x1FFF0000u) | (frame.data[7] & 0x3Fu) | 0x4FC00u, (id & 0x1FFF003Fu) | 0x4F800u, pendingDynamicMap_,
           pendingRealMap_);
    infoQuietTicks_ = 0;
  }
}

// Searches upward from the given id, wraps to 0 after the last one and tests each id once. Pending
// holders count too, since a device that answered in the current cycle may not be published yet.
uint32_t DynIdServer::FirstFreeDynamicId(uint32_t from) {
  // An id is held whatever the device type of its holder: the offer goes to every device
  // that asks.
  std::bitset<kLastDynamicId + 1> held;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const DynamicMap* map : {&dynamicMap_, &pendingDynamicMap_}) {
      for (const auto& [dynamicCode, realCode] : *map) {
        if ((dynamicCode & 0x3Fu) <= kLastDynamicId) held.set(dynamicCode & 0x3Fu);
      }
    }
  }
  for (uint32_t step = 0; step <= kLastDynamicId; ++step) {
    const uint32_t candidate = (from + step) % (kLastDynamicId + 1);
    if (!held.test(candidate)) return candidate;
  }
  return kNoFreeDynamicId;
}

void DynIdServer::Record(uint32_t value, uint32_t key, DynamicMap& keyMap, RealMap& valueMap) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A dynamic code belongs to one device: it leaves the list of the device it named before,
  // so a lookup of that device never returns a code another device now answers to.
  const auto previous = keyMap.find(key);
  if (previous != keyMap.end() && previous->second != value) {
    const auto list = valueMap.find(previous->second);
    if (list != valueMap.end()) {
      std::erase_if(list->second, [key](const auto& entry) { return entry.second == key; });
      if (list->second.empty()) valueMap.erase(list);
    }
  }
  keyMap[key] = value;
  // Lists are ordered by a rising sequence number, so the last entry is the newest. A repeated
  // code is removed and added again at the end, so it does not count twice.
  CodeList& codes = valueMap[value];
  std::erase_if(codes, [key](const auto& entry) { return entry.second == key; });
  codes[nextSequence_++] = key;
}

// While a hold is in place the gathered maps are discarded and the published ones stay, yet the
// signal still goes out: it tells that a cycle ended, not that the maps changed.
void DynIdServer::Commit() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (holdCount_.load() == 0) {
      dynamicMap_ = std::move(pendingDynamicMap_);
      realMap_ = std::move(pendingRealMap_);
    }
    pendingDynamicMap_.clear();
    pendingRealMap_.clear();
  }
  cycleDone_.Signal();
}

void DynIdServer::ClearPending() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  pendingDynamicMap_.clear();
  pendingRealMap_.clear();
}

// Returns how many dynamic codes the real code has and hands out the newest; on 0 dynamicCode is
// left alone. The maps are searched by legacy class, so a current code is translated on the way in
// and its answer on the way out.
uint32_t DynIdServer::LookupByReal(uint32_t code, uint32_t& dynamicCode) {
  const bool current = codes::ClassOf(code) == codes::kCurrentKey;
  const uint32_t search = current ? (code & ~codes::kClassMask) | codes::kLegacyKey : code;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const auto it = realMap_.find(search);
  if (it == realMap_.end() || it->second.empty()) return 0;
  const uint32_t newest = it->second.rbegin()->second;
  dynamicCode = current ? codes::WithClassIndex(newest, codes::kCurrentAddress) : newest;
  return static_cast<uint32_t>(it->second.size());
}

// Translates classes like LookupByReal, but returns just 1 or 0, since a dynamic code names a
// single device. On 0 realCode is left alone.
uint32_t DynIdServer::LookupByDynamic(uint32_t code, uint32_t& realCode) {
  const bool current = codes::ClassOf(code) == codes::kCurrentAddress;
  const uint32_t search = current ? codes::WithClassIndex(code, codes::kLegacyAddress) : code;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const auto it = dynamicMap_.find(search);
  if (it == dynamicMap_.end()) return 0;
  realCode = current ? (it->second & ~codes::kClassMask) | codes::kCurrentKey : it->second;
  return 1;
}

// Moves one dynamic code to another real code, where it becomes the newest entry. The old list may
// stay behind empty, which LookupByReal treats as not found.
void DynIdServer::Rekey(uint32_t oldReal, uint32_t dynamicCode, uint32_t newReal) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const auto dyn = dynamicMap_.find(dynamicCode);
  if (dyn != dynamicMap_.end()) dyn->second = newReal;
  const auto old = realMap_.find(oldReal);
  if (old == realMap_.end()) return;
  const auto entry = std::find_if(old->second.begin(), old->second.end(),
                                  [dynamicCode](const auto& e) { return e.second == dynamicCode; });
  if (entry == old->second.end()) return;
  old->second.erase(entry);
  realMap_[newReal][nextSequence_++] = dynamicCode;
}

void DynIdServer::RequestInfoRefresh(bool force) {
  // An unforced request that comes too early is dropped, not kept for later: 2000 ms after the
  // last information request is still too early, 2020 ms passes.
  if (force || sinceInfoRequestMs_.load(std::memory_order_relaxed) > kInfoRefreshMinMs) {
    infoRefreshRequested_.store(true, std::memory_order_relaxed);
  }
}

void DynIdServer::RequestRediscover(bool force) {
  if (force || sinceDiscoveryRequestMs_.load(std::memory_order_relaxed) > kRediscoverMinMs) {
    rediscoverRequested_.store(true, std::memory_order_relaxed);
  }
}

// Arm before the device can claim its id. The release store comes last, so once HandleFrame sees
// the flag through its acquire load, it also sees the expected code stored here.
void DynIdServer::ArmReattach(uint32_t realCode) {
  reattach_.Clear();
  expectedReal_.store(realCode, std::memory_order_relaxed);
  reattachArmed_.store(true, std::memory_order_release);
}

namespace {

// Whether `event` came within `ms`; a cancel ends the wait early. Only the event's own state
// counts: the waits' events are cleared by the waiting thread alone, so a signal stays seen.
bool WaitOrCancel(const threading::ManualEvent& event, int ms, const threading::ManualEvent* cancel) {
  if (cancel == nullptr) return event.WaitForSignal(ms);
  const std::array<const threading::ManualEvent*, 2> events = {&event, cancel};
  // The second check tells the event from the cancel; if both are set, the event wins.
  return threading::ManualEvent::WaitForAnySignal(ms, events) && event.WaitForSignal(0);
}

}  // namespace

// Returns -1 for a timeout and a cancel alike, and dynamicCode then keeps its value.
int32_t DynIdServer::WaitReattach(int ms, uint32_t& dynamicCode, const threading::ManualEvent* cancel) {
  if (!WaitOrCancel(reattach_, ms, cancel)) return -1;
  dynamicCode = assignedDynamic_.load(std::memory_order_relaxed);
  return 0;
}

// A signal left from an earlier cycle ends this wait at once, so the event has to be cleared
// before waiting for a new cycle.
int32_t DynIdServer::WaitCycleDone(int ms, const threading::ManualEvent* cancel) {
  return WaitOrCancel(cycleDone_, ms, cancel) ? 0 : -1;
}

// The copy is a snapshot. Taken together with RealMapCopy, the two may come from different cycles,
// because the lock is released between the calls.
DynIdServer::DynamicMap DynIdServer::DynamicMapCopy() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return dynamicMap_;
}

DynIdServer::RealMap DynIdServer::RealMapCopy() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return realMap_;
}

}  // namespace kyvo::vireon::diagnostics
