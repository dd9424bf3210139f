#include "platform/can/network_state_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/logger_entry_points.h"
#include "platform/report.h"
#include "platform/runtime_state.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/insert_only_map.h"
#include "platform/threading/pi_mutex.h"
#include "platform/threading/sched_priority.h"
#include "platform/threading/thread_name.h"
#include "platform/time_source.h"

namespace kyvo::vireon::platform::can {

namespace {

constexpr int kTickMs = 10;
constexpr int32_t kPollEveryTicks = 20;        // a poll when the counter exceeds this: every 21st tick
constexpr int32_t kRecoveryDelayTicks = 20;    // from a reported loss to the re-registration
constexpr int32_t kStartupTicks = 300;         // about 3 s
constexpr int32_t kEnableRepeatTicks = 4;      // 40 ms while the state holds
constexpr uint32_t kDebounceMaxCount = 65535;
constexpr uint32_t kEnableAfterTicks = 4;      // enabled once the count is above this
constexpr uint32_t kDisableAfterTicks = 8;     // disabled once the count is above this
constexpr int32_t kLoggingTimerMax = 65535;
constexpr int32_t kLoggingMessageGapMs = 3000;


bool ValidFrame(const canframe_t& frame) { return frame.len <= kMaxFdPayload && IsValidArbId(frame.arbId); }

// The bus refuses the frame itself (its size or id), not its state at the moment: sending
// it again can never succeed, so it is not kept for later registration.
bool RefusedForGood(int dispatcherStatus) {
  return dispatcherStatus == StatusCode::InvalidParamValue || dispatcherStatus == StatusCode::InvalidSize;
}

StatusCode AsTxStatus(int dispatcherStatus) {
  return dispatcherStatus == 0 ? StatusCode(StatusCode::OK) : StatusCode(StatusCode::TxFailed);
}

std::mutex& CreationMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::atomic<NetworkStateManager*> NetworkStateManager::_instance{nullptr};

// Named rather than anonymous: the network classes below hold these types as fields, and a
// class with external linkage must not hold a type that has none.
namespace network_ids {

struct StoredPeriodicFrame {
  canframe_t frame;
  int32_t periodMs = 0;
};

// The record of one arbitration id of a network. Its lock is held from recording a frame
// to the end of the dispatcher call that registers or sends it, so the bus gets the frames
// of one id in the order they were recorded, and a recovery registers the current record,
// never an old one. Frames of other ids go on meanwhile.
struct alignas(64) IdRecord {
  kyvo::recursive_pi_mutex lock;
  StoredPeriodicFrame periodic;  // guarded by lock; meaningful while `stored`
  // Written under lock; the heartbeat reads them without it to pick the next recovery.
  std::atomic<bool> stored{false};   // a periodic frame of this id is registered
  std::atomic<bool> pending{false};  // to be registered again by the recovery
};

// With the record's lock held: no periodic frame of this id any more, nothing to recover.
void Forget(IdRecord& record) {
  record.stored.store(false, std::memory_order_relaxed);
  record.pending.store(false, std::memory_order_relaxed);
}

struct IdHash {
  // Control frames of several devices differ in the device number (bits 0..5).
  size_t operator()(uint32_t id) const noexcept { return id ^ (id >> 6) ^ (id >> 16); }
};
using IdTable = kyvo::InsertOnlyMap<uint32_t, IdRecord, IdHash, std::equal_to<>, 256>;

struct NameHash {
  size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

}  // namespace network_ids

using network_ids::Forget;
using network_ids::IdRecord;
using network_ids::IdTable;
using network_ids::NameHash;
using network_ids::StoredPeriodicFrame;

// The data of one network. A sender takes only the lock of its frame's id; the heartbeat's
// own state of the network (poll, recovery) has its lock, which senders never take, so the
// heartbeat skips a network whose state is busy and catches up later.
struct NetworkStateManager::Network {
  explicit Network(std::string_view resolved) : name(resolved) {}

  const std::string name;
  IdTable ids;
  // Set once a dispatcher call for this network has returned: from then on its bus exists
  // and a scheduler poll cannot be the call that brings it up.
  std::atomic<bool> busNamed{false};
  // The start-up re-registration is due and was not yet done (its lock was busy).
  std::atomic<bool> startupPending{false};

  kyvo::recursive_pi_mutex stateLock;  // guards the fields below; taken before an id's lock
  // The lowest id the next recovery step tries; an id the bus refuses for now is passed
  // over until the others had their turn, so one id never holds up the rest.
  uint32_t recoveryCursor = 0;
  int32_t pollCounter = 0;
  bool recoveryStarted = false;
  int32_t recoveryCountdown = 0;

  void NoteBusNamed() noexcept {
    if (!busNamed.load(std::memory_order_relaxed)) busNamed.store(true, std::memory_order_relaxed);
  }
};

// Networks are found without a lock; Dispose puts a new empty table in place and keeps the
// old one until the manager goes, so a caller still in it never reaches freed memory.
struct NetworkStateManager::NetworkTable {
  kyvo::InsertOnlyMap<std::string, Network, NameHash, std::equal_to<>, 16> map;
};

struct NetworkStateManager::Impl {
  std::atomic<NetworkTable*> networks{new NetworkTable()};
  kyvo::pi_mutex retiredMutex;
  std::vector<std::unique_ptr<NetworkTable>> retired;  // the tables of earlier Dispose calls
  threading::ManualEvent stopEvent;
  std::mutex threadMutex;
  std::thread thread;
  std::atomic<bool> running{false};

  ~Impl() { delete networks.load(); }

  // Touched only by the heartbeat.
  int32_t lastEnableState = 0;
  int32_t enableCountdown = 0;
  uint8_t enablePayload[8] = {};
  int32_t startupCountdown = kStartupTicks;
  int32_t loggingMessageTimer = kLoggingTimerMax;
  uint32_t debounced = 0;
  uint32_t disabledCount = 0;
  uint32_t enabledCount = 0;
  std::vector<Network*> tick;  // networks of the current tick, in name order
};

// ---------------------------------------------------------------------------------------
// Instance

NetworkStateManager& NetworkStateManager::GetInstance() {
  NetworkStateManager* nsm = _instance.load(std::memory_order_acquire);
  if (nsm != nullptr) return *nsm;
  std::lock_guard<std::mutex> lock(CreationMutex());
  nsm = _instance.load(std::memory_order_relaxed);
  if (nsm == nullptr) {
    // Never freed: after the exit hook a late call finds a stopped manager, not a freed one.
    nsm = new NetworkStateManager(Heartbeat::Thread);
    _instance.store(nsm, std::memory_order_release);
  }
  return *nsm;
}

void NetworkStateManager::DisposeInstance() {
  NetworkStateManager* nsm = _instance.load(std::memory_order_acquire);
  if (nsm != nullptr) nsm->Dispose();
}

NetworkStateManager::NetworkStateManager(Heartbeat heartbeat) : impl_(std::make_unique<Impl>()) {
  if (heartbeat == Heartbeat::Thread) StartThread();
}

NetworkStateManager::~NetworkStateManager() { StopThread(); }

void NetworkStateManager::Dispose() {
  StopThread();
  {
    std::lock_guard<kyvo::pi_mutex> lock(impl_->retiredMutex);
    impl_->retired.emplace_back(impl_->networks.exchange(new NetworkTable(), std::memory_order_acq_rel));
  }
  impl_->tick.clear();  // no tick runs any more
  _loggerManager.Dispose();
}

bool NetworkStateManager::IsRunning() const { return impl_->running.load(std::memory_order_acquire); }

int64_t NetworkStateManager::GetTimeMs() { return vireon6::utils::GetTimeNs() / 1000000; }

void NetworkStateManager::StartThread() {
  std::lock_guard<std::mutex> lock(impl_->threadMutex);
  if (impl_->thread.joinable()) return;
  impl_->stopEvent.Clear();
  impl_->thread = std::thread([this] {
    threading::SetCurrentThreadName("KYVO:Heartbeat");
    Background();
  });
  impl_->running.store(true, std::memory_order_release);
  // Without the right to real-time scheduling the heartbeat simply runs at normal priority.
  (void)runtime::SetThreadSchedPriority(impl_->thread, runtime::GetRealtimeSchedPriorityMin(true) + 1, true);
}

void NetworkStateManager::StopThread() {
  std::lock_guard<std::mutex> lock(impl_->threadMutex);
  if (!impl_->thread.joinable()) return;
  impl_->stopEvent.Signal();
  impl_->thread.join();
  impl_->running.store(false, std::memory_order_release);
  std::stringstream text;
  text << "Library shutdown cleanly";
  LogStream(text, false);
}

int NetworkStateManager::SetEnableSignalSchedPriority(int priority, bool roundRobin) {
  std::lock_guard<std::mutex> lock(impl_->threadMutex);
  return runtime::SetThreadSchedPriority(impl_->thread, priority, roundRobin);
}

void NetworkStateManager::LogStream(std::stringstream& text, bool isError) {
  const std::string line = "[vireon] " + text.str();
  ReportError(isError ? 1 : 0, 0, 0, line.c_str(), "", "");
}

// ---------------------------------------------------------------------------------------
// The heartbeat

void NetworkStateManager::Background() {
  while (!impl_->stopEvent.WaitForSignal(kTickMs)) TickOnce();
}

void NetworkStateManager::TickOnce() {
  Impl& s = *impl_;
  UpdateControllerState_10ms();  // also takes this tick's list of networks

  // Re-registration: one frame per network per tick.
  for (Network* net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->stateLock, std::try_to_lock);
    if (lock.owns_lock()) RecoveryProcLocked(*net);
  }

  // End of the start-up phase: register again every network whose recovery has not run
  // since start.
  if (s.startupCountdown > 0 && --s.startupCountdown == 0) {
    std::stringstream text;
    text << "Library initialization is complete.";
    LogStream(text, false);
    for (Network* net : s.tick) net->startupPending.store(true, std::memory_order_relaxed);
  }
  for (Network* net : s.tick) {
    if (!net->startupPending.load(std::memory_order_relaxed)) continue;
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->stateLock, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    net->startupPending.store(false, std::memory_order_relaxed);
    if (net->recoveryStarted) {
      net->recoveryStarted = false;
    } else {
      BuildRecoveryListLocked(*net);
      net->recoveryCountdown = 0;
    }
  }

  // Recovery countdowns.
  for (Network* net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->stateLock, std::try_to_lock);
    if (!lock.owns_lock() || net->recoveryCountdown <= 0) continue;
    if (--net->recoveryCountdown == 0) {
      BuildRecoveryListLocked(*net);
      net->recoveryStarted = true;
    }
  }

  s.loggingMessageTimer = std::min(s.loggingMessageTimer + kTickMs, kLoggingTimerMax);
}

void NetworkStateManager::UpdateControllerState_10ms() {
  Impl& s = *impl_;
  s.tick.clear();
  s.networks.load(std::memory_order_acquire)->map.ForEach([&](const std::string&, Network& net) {
    s.tick.push_back(&net);
  });
  std::sort(s.tick.begin(), s.tick.end(), [](const Network* a, const Network* b) { return a->name < b->name; });

  // Scheduler poll: a bus manager that was created or emptied since the last poll answers
  // nonzero, and the network's stored frames are registered again 20 ticks later.
  for (Network* net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->stateLock, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (++net->pollCounter <= kPollEveryTicks) continue;
    if (!net->busNamed.load(std::memory_order_relaxed)) {
      net->pollCounter = kPollEveryTicks;  // poll as soon as a call has named the bus
      continue;
    }
    net->pollCounter = 0;
    if (CANComm_GetTxSchedulerStatus(nullptr, net->name.c_str(), true) != 0) {
      net->recoveryCountdown = kRecoveryDelayTicks;
    }
  }

  const bool rawEnable = unmanaged::GetEnableState();
  const bool transmit = unmanaged::GetTransmitEnable();
  const int32_t newState = static_cast<int32_t>(DebounceDisable(rawEnable ? 1u : 0u));

  bool send = false;
  if (newState != s.lastEnableState) {
    s.lastEnableState = newState;
    if (s.enableCountdown > 0) --s.enableCountdown;
    send = transmit;
  } else if (s.enableCountdown > 0) {
    send = (--s.enableCountdown == 0) && transmit;
  } else {
    send = transmit;
  }
  if (send) {
    if (SendEn(s.lastEnableState != 0) == StatusCode::OK) s.enableCountdown = kEnableRepeatTicks;
    const uint8_t value = s.lastEnableState != 0 ? 1 : 0;
    (void)CANComm_LogUserSignal("RobotEnable", "", "", vireon6::yarl::UserSchemaType{0},
                                vireon6::yarl::UserDataType::Boolean, &value, 1, 0.0);
  }

  _loggerManager.ProcessAutoLogging(newState != 0);
  const int32_t failure = _loggerManager.startStatus.exchange(0);
  if (failure != 0 && s.loggingMessageTimer > kLoggingMessageGapMs) {
    s.loggingMessageTimer = 0;
    std::stringstream text;
    text << "Auto logging failed: " << StatusCode(failure);
    LogStream(text, true);
  }
}

uint32_t NetworkStateManager::DebounceDisable(uint32_t rawEnable) {
  Impl& s = *impl_;
  if (rawEnable != 0) {
    if (s.enabledCount < kDebounceMaxCount) ++s.enabledCount;
    s.disabledCount = 0;
    if (s.enabledCount > kEnableAfterTicks) s.debounced = 1;
  } else {
    if (s.disabledCount < kDebounceMaxCount) ++s.disabledCount;
    s.enabledCount = 0;
    if (s.disabledCount > kDisableAfterTicks) s.debounced = 0;
  }
  return s.debounced;
}

StatusCode NetworkStateManager::SendEn(bool enabled) {
  uint8_t* payload = impl_->enablePayload;
  std::memset(payload, 0, sizeof(impl_->enablePayload));
  // Word in bytes 0..3, little-endian: bit 0 the state, bits 1..7 the major version (bits
  // 16..22 of the packed version), bit 23 always set.
  const uint32_t major = (static_cast<uint32_t>(unmanaged::GetVireonVersion()) >> 16) & 0x7Fu;
  const uint32_t word = (enabled ? 1u : 0u) | (major << 1) | (1u << 23);
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(word >> (8 * i));

  StatusCode first = StatusCode::OK;
  for (const std::string& bus : GetCANbusList()) {
    const StatusCode r = CANbus_SendFrame(kEnableFrameId, payload, 8, bus.c_str(), false);
    if (first == StatusCode::OK && r != StatusCode::OK) first = r;
  }
  return first;
}

// ---------------------------------------------------------------------------------------
// Periodic frames

NetworkStateManager::Network& NetworkStateManager::FindNetwork(const std::string& network) {
  // The empty name is the default bus: one network whichever way it is named.
  const std::string_view key = DefaultedNetworkName(network);
  return impl_->networks.load(std::memory_order_acquire)->map.FindOrAdd(key, key);
}

StatusCode NetworkStateManager::SendTxFrame(const std::string& network, const canframe_t& frame) {
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  Network& net = FindNetwork(network);
  IdRecord& record = net.ids.FindOrAdd(frame.arbId);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record.lock);
  Forget(record);
  int status = 0;
  CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  net.NoteBusNamed();
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::SendPeriodicTxFrame(const std::string& network, const canframe_t& frame,
                                                    int periodMs) {
  if (periodMs < 1) return SendTxFrame(network, frame);
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  Network& net = FindNetwork(network);
  IdRecord& record = net.ids.FindOrAdd(frame.arbId);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record.lock);
  // The record stays when the bus fails for now, so the next recovery registers it. A
  // frame the bus can never take (say 12 bytes on a classic bus) is not kept: the bus goes
  // on with what it had, and so does the record.
  std::optional<StoredPeriodicFrame> previous;
  if (record.stored.load(std::memory_order_relaxed)) previous = record.periodic;
  record.periodic = StoredPeriodicFrame{frame, periodMs};
  record.stored.store(true, std::memory_order_release);
  int status = 0;
  CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, net.name.c_str(), true);
  net.NoteBusNamed();
  if (RefusedForGood(status)) {
    if (previous) {
      record.periodic = *previous;
    } else {
      Forget(record);
    }
  }
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::UpdatePeriodicTxFrame(const std::string& network, const canframe_t& frame) {
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  Network& net = FindNetwork(network);
  IdRecord& record = net.ids.FindOrAdd(frame.arbId);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record.lock);
  int status = 0;
  if (record.stored.load(std::memory_order_relaxed)) {
    const canframe_t previous = record.periodic.frame;
    record.periodic.frame = frame;
    CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, record.periodic.periodMs, &status,
                                net.name.c_str(), true);
    if (RefusedForGood(status)) record.periodic.frame = previous;  // the bus keeps sending that one
  } else {
    CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  }
  net.NoteBusNamed();
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::StopPeriodicTxFrame(const std::string& network, uint32_t arbId) {
  Network& net = FindNetwork(network);
  IdRecord* record = net.ids.Find(arbId);
  if (record == nullptr) return StatusCode::OK;
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record->lock);
  if (!record->stored.load(std::memory_order_relaxed)) return StatusCode::OK;
  const canframe_t frame = record->periodic.frame;
  Forget(*record);
  int status = 0;
  CANComm_StopPeriodicMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  net.NoteBusNamed();
  return AsTxStatus(status);
}

bool NetworkStateManager::ChangeTxPeriod(const std::string& network, uint32_t arbId, int periodMs) {
  Network& net = FindNetwork(network);
  IdRecord* record = net.ids.Find(arbId);
  if (record == nullptr) return false;
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record->lock);
  if (!record->stored.load(std::memory_order_relaxed)) return false;
  int status = 0;
  const canframe_t& frame = record->periodic.frame;
  if (periodMs < 1) {
    // A period below 1 ms ends the periodic sending: the frame goes out once and is
    // forgotten, so no later recovery sends it again.
    Forget(*record);
    CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  } else {
    record->periodic.periodMs = periodMs;
    CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, net.name.c_str(), true);
  }
  net.NoteBusNamed();
  return status == 0;
}

StatusCode NetworkStateManager::GetLastTx(const std::string& network, uint32_t arbId, canframe_t& frame) {
  Network& net = FindNetwork(network);
  IdRecord* record = net.ids.Find(arbId);
  if (record == nullptr) return StatusCode::TxFailed;
  std::lock_guard<kyvo::recursive_pi_mutex> lock(record->lock);
  if (!record->stored.load(std::memory_order_relaxed)) return StatusCode::TxFailed;
  frame = record->periodic.frame;
  return StatusCode::OK;
}

// ---------------------------------------------------------------------------------------
// Recovery

void NetworkStateManager::BuildRecoveryList(const std::string& network) {
  Network& net = FindNetwork(network);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(net.stateLock);
  BuildRecoveryListLocked(net);
}

void NetworkStateManager::RecoveryProc(const std::string& network) {
  Network& net = FindNetwork(network);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(net.stateLock);
  RecoveryProcLocked(net);
}

void NetworkStateManager::BuildRecoveryListLocked(Network& net) {
  bool anyPending = false;
  net.ids.ForEach([&](uint32_t, IdRecord& record) { anyPending |= record.pending.load(std::memory_order_relaxed); });
  if (!anyPending) net.recoveryCursor = 0;  // a new round starts at the lowest id
  // A frame stopped meanwhile may be marked here; the recovery step checks it under its lock.
  net.ids.ForEach([](uint32_t, IdRecord& record) {
    if (record.stored.load(std::memory_order_acquire)) record.pending.store(true, std::memory_order_relaxed);
  });
}

void NetworkStateManager::RecoveryProcLocked(Network& net) {
  // Registers one pending id again, in ascending order from the cursor and round again. An
  // id the bus refuses for now stays pending, and the next tick moves on to the ids after
  // it; one the bus can never take is forgotten. An id whose sender is at it right now is
  // passed over like a refused one: the heartbeat never waits for a sender.
  for (;;) {
    uint32_t id = 0;
    IdRecord* chosen = nullptr;
    uint32_t lowestId = 0;
    IdRecord* lowest = nullptr;
    net.ids.ForEach([&](uint32_t key, IdRecord& record) {
      if (!record.pending.load(std::memory_order_relaxed)) return;
      if (lowest == nullptr || key < lowestId) lowestId = key, lowest = &record;
      if (key >= net.recoveryCursor && (chosen == nullptr || key < id)) id = key, chosen = &record;
    });
    if (lowest == nullptr) return;
    if (chosen == nullptr) id = lowestId, chosen = lowest;

    std::unique_lock<kyvo::recursive_pi_mutex> lock(chosen->lock, std::try_to_lock);
    if (!lock.owns_lock()) {
      net.recoveryCursor = id + 1;  // ids are at most 29 bits: no wrap
      return;
    }
    if (!chosen->stored.load(std::memory_order_relaxed)) {
      chosen->pending.store(false, std::memory_order_relaxed);
      continue;
    }
    const StoredPeriodicFrame& record = chosen->periodic;
    int status = 0;
    CANComm_SendPeriodicMessage(record.frame.arbId, record.frame.data, record.frame.len, record.periodMs, &status,
                                net.name.c_str(), true);
    net.NoteBusNamed();
    if (status == 0 || RefusedForGood(status)) {
      if (status != 0) chosen->stored.store(false, std::memory_order_relaxed);
      chosen->pending.store(false, std::memory_order_relaxed);
      bool morePending = false;
      net.ids.ForEach([&](uint32_t, IdRecord& r) { morePending |= r.pending.load(std::memory_order_relaxed); });
      net.recoveryCursor = morePending ? id : 0;
    } else {
      net.recoveryCursor = id + 1;  // ids are at most 29 bits: no wrap
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------
// Frames received

StatusCode NetworkStateManager::GetRxFrame(const char* network, uint32_t arbId, canframe_t& frame,
                                           uint32_t staleLimitMs) {
  const int64_t now = GetTimeMs();
  int status = 0;
  CANComm_ReceiveMessage(arbId, frame, &status, network, true);
  return CheckRxFrame(status, frame, now, staleLimitMs);
}

StatusCode NetworkStateManager::WaitForRxFrames(const char* network, const std::set<uint32_t>& arbIds,
                                                uint16_t timeoutMs) {
  if (arbIds.empty()) return StatusCode::InvalidParamValue;
  int status = 0;
  CANComm_WaitForMessages(arbIds, timeoutMs, &status, network, true);
  return status;
}

StatusCode NetworkStateManager::WaitForRxFrames(BusFrames& bus, std::span<const uint32_t> arbIds,
                                                uint16_t timeoutMs) {
  if (arbIds.empty()) return StatusCode::InvalidParamValue;
  return bus.WaitForMessages(arbIds, timeoutMs);
}

// ---------------------------------------------------------------------------------------
// Free functions

StatusCode Network_GetLastTx(const std::string& network, uint32_t arbId, canframe_t& frame) {
  return NetworkStateManager::GetInstance().GetLastTx(network, arbId, frame);
}
bool Network_ChangeTxPeriod(const std::string& network, uint32_t arbId, int periodMs) {
  return NetworkStateManager::GetInstance().ChangeTxPeriod(network, arbId, periodMs);
}
StatusCode Network_SendTxFrame(const std::string& network, const canframe_t& frame) {
  return NetworkStateManager::GetInstance().SendTxFrame(network, frame);
}
StatusCode Network_SendPeriodicTxFrame(const std::string& network, const canframe_t& frame, int periodMs) {
  return NetworkStateManager::GetInstance().SendPeriodicTxFrame(network, frame, periodMs);
}
StatusCode Network_UpdatePeriodicTxFrame(const std::string& network, const canframe_t& frame) {
  return NetworkStateManager::GetInstance().UpdatePeriodicTxFrame(network, frame);
}
StatusCode Network_StopPeriodicTxFrame(const std::string& network, uint32_t arbId) {
  return NetworkStateManager::GetInstance().StopPeriodicTxFrame(network, arbId);
}
StatusCode Network_GetRxFrame(const char* network, uint32_t arbId, canframe_t& frame, uint32_t staleLimitMs) {
  return NetworkStateManager::GetInstance().GetRxFrame(network, arbId, frame, staleLimitMs);
}
StatusCode Network_WaitForRxFrames(const char* network, const std::set<uint32_t>& arbIds, uint16_t timeoutMs) {
  return NetworkStateManager::GetInstance().WaitForRxFrames(network, arbIds, timeoutMs);
}
int Network_SetEnableSignalSchedPriority(int priority, bool roundRobin) {
  return NetworkStateManager::GetInstance().SetEnableSignalSchedPriority(priority, roundRobin);
}

}  // namespace kyvo::vireon::platform::can
