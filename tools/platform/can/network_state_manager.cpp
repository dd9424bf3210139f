#include "platform/can/network_state_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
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
constexpr int64_t kMaxSkewMs = 10;

struct PeriodicFrame {
  canframe_t frame;
  int32_t periodMs = 0;
};

// The empty name is the default bus: one network whichever way it is named.
std::string ResolveNetworkName(const std::string& name) { return name.empty() ? DefaultNetworkName() : name; }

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

// The data of one network. Each network has its own lock, held across that network's
// dispatcher calls, so a call that waits for a bus to come up holds up only callers of the
// same network; the heartbeat skips a network whose lock is busy and catches up later.
struct NetworkStateManager::Network {
  explicit Network(std::string resolved) : name(std::move(resolved)) {}

  const std::string name;
  kyvo::recursive_pi_mutex lock;
  std::map<uint32_t, PeriodicFrame> periodicFrames;
  // Ids still to be registered again; each is sent with its current record, so a frame
  // stopped or changed meanwhile is never brought back in an old form.
  std::set<uint32_t> recoveryList;
  // The lowest id the next recovery step tries; an id the bus refuses for now is passed
  // over until the others had their turn, so one id never holds up the rest.
  uint32_t recoveryCursor = 0;
  int32_t pollCounter = 0;
  bool recoveryStarted = false;
  int32_t recoveryCountdown = 0;
  // Set once a dispatcher call for this network has returned: from then on its bus exists
  // and a scheduler poll cannot be the call that brings it up.
  bool busNamed = false;
  // The start-up re-registration is due and was not yet done (its lock was busy).
  std::atomic<bool> startupPending{false};
};

struct NetworkStateManager::Impl {
  kyvo::pi_mutex mapMutex;  // guards `networks` only; never held across a dispatcher call
  std::map<std::string, std::shared_ptr<Network>> networks;
  threading::ManualEvent stopEvent;
  std::mutex threadMutex;
  std::thread thread;
  std::atomic<bool> running{false};

  // Touched only by the heartbeat.
  int32_t lastEnableState = 0;
  int32_t enableCountdown = 0;
  uint8_t enablePayload[8] = {};
  int32_t startupCountdown = kStartupTicks;
  int32_t loggingMessageTimer = kLoggingTimerMax;
  uint32_t debounced = 0;
  uint32_t disabledCount = 0;
  uint32_t enabledCount = 0;
  std::vector<std::shared_ptr<Network>> tick;  // networks of the current tick, in name order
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
    std::lock_guard<kyvo::pi_mutex> lock(impl_->mapMutex);
    impl_->networks.clear();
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
  for (const auto& net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->lock, std::try_to_lock);
    if (lock.owns_lock() && !net->recoveryList.empty()) RecoveryProcLocked(*net);
  }

  // End of the start-up phase: register again every network whose recovery has not run
  // since start.
  if (s.startupCountdown > 0 && --s.startupCountdown == 0) {
    std::stringstream text;
    text << "Library initialization is complete.";
    LogStream(text, false);
    for (const auto& net : s.tick) net->startupPending.store(true, std::memory_order_relaxed);
  }
  for (const auto& net : s.tick) {
    if (!net->startupPending.load(std::memory_order_relaxed)) continue;
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->lock, std::try_to_lock);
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
  for (const auto& net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->lock, std::try_to_lock);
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
  {
    std::lock_guard<kyvo::pi_mutex> lock(s.mapMutex);
    s.tick.clear();
    for (const auto& [name, net] : s.networks) s.tick.push_back(net);
  }

  // Scheduler poll: a bus manager that was created or emptied since the last poll answers
  // nonzero, and the network's stored frames are registered again 20 ticks later.
  for (const auto& net : s.tick) {
    std::unique_lock<kyvo::recursive_pi_mutex> lock(net->lock, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (++net->pollCounter <= kPollEveryTicks) continue;
    if (!net->busNamed) {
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

std::shared_ptr<NetworkStateManager::Network> NetworkStateManager::FindNetwork(const std::string& network,
                                                                              bool create) {
  const std::string key = ResolveNetworkName(network);
  std::lock_guard<kyvo::pi_mutex> lock(impl_->mapMutex);
  auto it = impl_->networks.find(key);
  if (it != impl_->networks.end()) return it->second;
  if (!create) return nullptr;
  auto net = std::make_shared<Network>(key);
  impl_->networks.emplace(key, net);
  return net;
}

StatusCode NetworkStateManager::SendTxFrame(const std::string& network, const canframe_t& frame) {
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  net.periodicFrames.erase(frame.arbId);
  net.recoveryList.erase(frame.arbId);
  int status = 0;
  CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  net.busNamed = true;
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::SendPeriodicTxFrame(const std::string& network, const canframe_t& frame,
                                                    int periodMs) {
  if (periodMs < 1) return SendTxFrame(network, frame);
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  // The record stays when the bus fails for now, so the next recovery registers it. A
  // frame the bus can never take (say 12 bytes on a classic bus) is not kept: the bus goes
  // on with what it had, and so does the record.
  std::optional<PeriodicFrame> previous;
  if (auto it = net.periodicFrames.find(frame.arbId); it != net.periodicFrames.end()) previous = it->second;
  net.periodicFrames[frame.arbId] = PeriodicFrame{frame, periodMs};
  int status = 0;
  CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, net.name.c_str(), true);
  net.busNamed = true;
  if (RefusedForGood(status)) {
    if (previous) {
      net.periodicFrames[frame.arbId] = *previous;
    } else {
      net.periodicFrames.erase(frame.arbId);
      net.recoveryList.erase(frame.arbId);
    }
  }
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::UpdatePeriodicTxFrame(const std::string& network, const canframe_t& frame) {
  if (!ValidFrame(frame)) return StatusCode::InvalidParamValue;
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  int status = 0;
  auto it = net.periodicFrames.find(frame.arbId);
  if (it != net.periodicFrames.end()) {
    const canframe_t previous = it->second.frame;
    it->second.frame = frame;
    CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, it->second.periodMs, &status,
                                net.name.c_str(), true);
    if (RefusedForGood(status)) it->second.frame = previous;  // the bus keeps sending that one
  } else {
    CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  }
  net.busNamed = true;
  return AsTxStatus(status);
}

StatusCode NetworkStateManager::StopPeriodicTxFrame(const std::string& network, uint32_t arbId) {
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  auto it = net.periodicFrames.find(arbId);
  if (it == net.periodicFrames.end()) return StatusCode::OK;
  const canframe_t frame = it->second.frame;
  net.periodicFrames.erase(it);
  net.recoveryList.erase(arbId);
  int status = 0;
  CANComm_StopPeriodicMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  net.busNamed = true;
  return AsTxStatus(status);
}

bool NetworkStateManager::ChangeTxPeriod(const std::string& network, uint32_t arbId, int periodMs) {
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  auto it = net.periodicFrames.find(arbId);
  if (it == net.periodicFrames.end()) return false;
  int status = 0;
  if (periodMs < 1) {
    // A period below 1 ms ends the periodic sending: the frame goes out once and is
    // forgotten, so no later recovery sends it again.
    const canframe_t frame = it->second.frame;
    net.periodicFrames.erase(it);
    net.recoveryList.erase(arbId);
    CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, net.name.c_str(), true);
  } else {
    it->second.periodMs = periodMs;
    const canframe_t& frame = it->second.frame;
    CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, net.name.c_str(), true);
  }
  net.busNamed = true;
  return status == 0;
}

StatusCode NetworkStateManager::GetLastTx(const std::string& network, uint32_t arbId, canframe_t& frame) {
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  auto it = net.periodicFrames.find(arbId);
  if (it == net.periodicFrames.end()) return StatusCode::TxFailed;
  frame = it->second.frame;
  return StatusCode::OK;
}

// ---------------------------------------------------------------------------------------
// Recovery

void NetworkStateManager::BuildRecoveryList(const std::string& network) {
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  BuildRecoveryListLocked(net);
}

void NetworkStateManager::RecoveryProc(const std::string& network) {
  const std::shared_ptr<Network> held = FindNetwork(network, true);
  std::lock_guard<kyvo::recursive_pi_mutex> lock(held->lock);
  Network& net = *held;
  RecoveryProcLocked(net);
}

void NetworkStateManager::BuildRecoveryListLocked(Network& net) {
  if (net.recoveryList.empty()) net.recoveryCursor = 0;  // a new round starts at the lowest id
  for (const auto& [id, record] : net.periodicFrames) net.recoveryList.insert(id);
}

void NetworkStateManager::RecoveryProcLocked(Network& net) {
  // Registers one pending id again, in ascending order from the cursor and round again. An
  // id the bus refuses for now stays pending, and the next tick moves on to the ids after
  // it; one the bus can never take is forgotten.
  while (!net.recoveryList.empty()) {
    auto pending = net.recoveryList.lower_bound(net.recoveryCursor);
    if (pending == net.recoveryList.end()) pending = net.recoveryList.begin();
    const uint32_t id = *pending;
    auto it = net.periodicFrames.find(id);
    if (it == net.periodicFrames.end()) {
      net.recoveryList.erase(pending);
      continue;
    }
    const PeriodicFrame& record = it->second;
    int status = 0;
    CANComm_SendPeriodicMessage(record.frame.arbId, record.frame.data, record.frame.len, record.periodMs, &status,
                                net.name.c_str(), true);
    net.busNamed = true;
    if (status == 0 || RefusedForGood(status)) {
      net.recoveryList.erase(pending);
      if (status != 0) net.periodicFrames.erase(it);
      net.recoveryCursor = net.recoveryList.empty() ? 0 : id;
    } else {
      net.recoveryCursor = id + 1;  // ids are at most 29 bits: no wrap
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------
// Frames received

namespace {

// The status of a frame fetched with `status` at `now`.
StatusCode CheckRxFrame(int status, canframe_t& frame, int64_t now, uint32_t staleLimitMs) {
  if (status != 0) {
    frame = canframe_t{};
    return StatusCode::RxTimeout;
  }
  const int64_t age = now - static_cast<int64_t>(frame.rxTimestampUs / 1000);
  if (age > static_cast<int64_t>(staleLimitMs)) return StatusCode::CanMessageStale;
  const uint64_t hw = frame.hwTimestampUs;
  const uint64_t rx = frame.rxTimestampUs;
  const uint64_t skewMs = (hw > rx ? hw - rx : rx - hw) / 1000;
  return skewMs <= static_cast<uint64_t>(kMaxSkewMs) ? StatusCode(StatusCode::OK)
                                                     : StatusCode(StatusCode::HwTimestampOutOfSync);
}

}  // namespace

StatusCode NetworkStateManager::GetRxFrame(const char* network, uint32_t arbId, canframe_t& frame,
                                           uint32_t staleLimitMs) {
  const int64_t now = GetTimeMs();
  int status = 0;
  CANComm_ReceiveMessage(arbId, frame, &status, network, true);
  return CheckRxFrame(status, frame, now, staleLimitMs);
}

StatusCode NetworkStateManager::GetRxFrame(BusFrames& bus, uint32_t arbId, canframe_t& frame, uint32_t staleLimitMs,
                                           int64_t nowMs) {
  return CheckRxFrame(bus.ReceiveMessage(arbId, frame), frame, nowMs, staleLimitMs);
}

StatusCode NetworkStateManager::WaitForRxFrames(const char* network, const std::set<uint32_t>& arbIds,
                                                uint16_t timeoutMs) {
  if (arbIds.empty()) return StatusCode::InvalidParamValue;
  int status = 0;
  CANComm_WaitForMessages(arbIds, timeoutMs, &status, network, true);
  return status;
}

StatusCode NetworkStateManager::WaitForRxFrames(BusFrames& bus, const std::set<uint32_t>& arbIds,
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
