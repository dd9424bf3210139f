#include "platform/can/canbus_dispatcher.h"

#include <cstring>

#include "platform/can/bus_manager.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/manager_frames.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"

namespace kyvo::vireon::platform::can {
namespace {

// A bus or adapter device of this name is a classic CAN bus whatever its interface says.
constexpr std::string_view kClassicOnlyName = "quarnel";
constexpr int kNetworkTypeCan2 = 1;
constexpr int kNetworkTypeCanFd = 2;

void Set(int* status, int value) {
  if (status != nullptr) *status = value;
}

void PutU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }

bool SameManager(const std::weak_ptr<BusMgr>& a, const std::shared_ptr<BusMgr>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

CANbusDispatcher& CANbusDispatcher::GetInstance() {
  // Lives until the process ends; the exit step only stops the engine.
  static CANbusDispatcher* const dispatcher = [] {
    HavrelEngine& engine = HavrelEngine::GetInstance();
    auto* made = new CANbusDispatcher(engine);
    engine.Start();
    return made;
  }();
  return *dispatcher;
}

void CANbusDispatcher::DisposeEngine() {
  if (HavrelEngine* engine = HavrelEngine::GetInstanceIfCreated()) engine->Shutdown();
}

CANbusDispatcher::CANbusDispatcher(HavrelEngine& engine) : engine_(engine) {}

std::shared_ptr<BusMgr> CANbusDispatcher::Bus(const char* name, bool announce) {
  return engine_.GetBus(name, announce);
}

// ---------------------------------------------------------------------------------------
// Slot 0: the adapter's request/reply transaction

StatusCode CANbusDispatcher::HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                                   uint32_t& replyLength, uint32_t transactionParam,
                                                   const char* name, bool announce) {
  // The size goes into a 16-bit field the adapter's driver trusts, and the request must
  // fit behind the header; nothing is written for a buffer that cannot hold it.
  if (buffer == nullptr || bufferSize < kDiagMinBufferSize || bufferSize > kDiagMaxBufferSize ||
      uint64_t{bufferSize} < uint64_t{requestLength} + kDiagHeaderSize) {
    return StatusCode::InvalidParamValue;
  }
  PutU16(buffer + 0, static_cast<uint16_t>(bufferSize));
  PutU16(buffer + 2, static_cast<uint16_t>(transactionParam));
  buffer[6] = kDiagMarker;
  buffer[7] = kDiagMarker;
  PutU16(buffer + 8, static_cast<uint16_t>(requestLength));
  const uint8_t serviceId = buffer[10];

  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) return StatusCode::InvalidNetwork;
  SocketCANBus* bus = manager->GetBus();
  // Only after the engine stopped: no adapter to ask.
  if (bus == nullptr) return StatusCode::kListenFailed;
  const StatusCode result = bus->AdapterTransaction(buffer, bufferSize, &replyLength);
  if (result != StatusCode::OK) return result;
  if (replyLength == 0) return StatusCode::TimeoutIso15Response;

  const uint8_t responseId = buffer[10];
  if (responseId == kDiagNegativeResponse) {
    if (replyLength <= 2) return StatusCode::InsufficientSz;
    // The negative response code reaches the caller as it is (1 to 255).
    if (buffer[12] != 0) return buffer[12];
  }
  return responseId == static_cast<uint8_t>(serviceId + kDiagPositiveOffset) ? StatusCode(StatusCode::OK)
                                                                             : StatusCode::kDeviceResponseIncorrect;
}

// ---------------------------------------------------------------------------------------
// Slots 1 to 5: buses, names and types

StatusCode CANbusDispatcher::RegisterCANbus(const char* name, bool announce) {
  return Bus(name, announce) ? StatusCode(StatusCode::OK) : StatusCode::InvalidNetwork;
}

std::string CANbusDispatcher::GetHavrelDevName(const char* name) { return engine_.GetDevName(name); }

std::vector<std::string> CANbusDispatcher::GetCANbusList() { return engine_.GetCANbusList(); }

namespace {

// The network type of a bus whose name is not the classic-only one.
int NetworkTypeOf(const BusMgr* manager) {
  if (manager == nullptr) return StatusCode::InvalidNetwork;
  const SocketCANBus* bus = manager->GetBus();
  if (bus == nullptr) return kNetworkTypeCan2;
  // Until the bus's bring-up has finished, frames go out classic.
  const std::optional<bool> fd = bus->IsFD();
  return fd.value_or(false) ? kNetworkTypeCanFd : kNetworkTypeCan2;
}

}  // namespace

bool CANbusDispatcher::IsClassicOnly(std::string_view name) const {
  return name == kClassicOnlyName || engine_.GetDevName(name) == kClassicOnlyName;
}

int CANbusDispatcher::CANbus_GetNetworkType(const char* name) {
  if (IsClassicOnly(name)) return kNetworkTypeCan2;
  return NetworkTypeOf(Bus(name, true).get());
}

StatusCode CANbusDispatcher::GetBusKey(const char* name, std::string& key) {
  const std::shared_ptr<BusMgr> manager = Bus(name, true);
  if (!manager) return StatusCode::InvalidNetwork;
  // Only after the engine stopped is there no bus: each name is then its own.
  const SocketCANBus* bus = manager->GetBus();
  key = bus != nullptr ? bus->GetName() : std::string(name);
  return StatusCode::OK;
}

int CANbusDispatcher::WithBusFrames(const char* name, bool mayWait, BusFramesUse use, void* context) {
  const std::string_view busName(name);  // measured once for both look-ups
  const bool classic = IsClassicOnly(busName);
  if (!mayWait) {
    struct Call {
      bool classic;
      BusFramesUse use;
      void* context;
      int result;
    } call{classic, use, context, 0};
    const auto run = [](BusMgr& manager, void* c) {
      Call& call = *static_cast<Call*>(c);
      ManagerFrames frames(call.classic ? kNetworkTypeCan2 : NetworkTypeOf(&manager), &manager);
      call.result = call.use(frames, call.context);
    };
    if (engine_.WithViewedBus(busName, true, run, &call)) return call.result;
  }
  // A wait must not hold the engine's view, and a name the view does not answer yet may
  // bring its bus up: the ordinary look-up, holding the manager for the call.
  const std::shared_ptr<BusMgr> manager = Bus(name, true);
  ManagerFrames frames(classic ? kNetworkTypeCan2 : NetworkTypeOf(manager.get()), manager.get());
  return use(frames, context);
}

void CANbusDispatcher::CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                        uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status,
                                        const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) {
    status = StatusCode::InvalidNetwork;
    return;
  }
  (void)CANDriver::GetInstance().GetStatus(utilization, busOffCount, txFullCount, rxErrorCount, txErrorCount,
                                           status, manager->GetBus());
}

// ---------------------------------------------------------------------------------------
// Slots 6 to 17: frames, sessions and threads of one bus

StatusCode CANbusDispatcher::CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                                              bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) return StatusCode::InvalidNetwork;
  // Straight to the driver: a periodic frame of the same id keeps going.
  return CANDriver::GetInstance().SendFrame(arbId, data, length, manager->GetBus());
}

void CANbusDispatcher::CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                           const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  Set(status, manager ? manager->SendMessage(arbId, data, length) : StatusCode(StatusCode::InvalidNetwork));
}

void CANbusDispatcher::CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length,
                                                   int periodMs, int* status, const char* name, bool announce) {
  // A registration (or a new payload for one) does not wait for the bus: made with the
  // engine's view of the manager, without a reference whose count the robot threads sending
  // on one bus would all write. A period below 1 ms sends at once: that holds the manager.
  if (periodMs >= 1) {
    struct Call {
      uint32_t arbId;
      const uint8_t* data;
      uint8_t length;
      int periodMs;
      int result;
    } call{arbId, data, length, periodMs, 0};
    const auto run = [](BusMgr& manager, void* c) {
      Call& call = *static_cast<Call*>(c);
      call.result = manager.SendPeriodicMessage(call.arbId, call.data, call.length, call.periodMs);
    };
    if (engine_.WithViewedBus(name, announce, run, &call)) return Set(status, call.result);
  }
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  Set(status, manager ? manager->SendPeriodicMessage(arbId, data, length, periodMs)
                      : StatusCode(StatusCode::InvalidNetwork));
}

void CANbusDispatcher::CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int* status,
                                                   const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  Set(status, manager ? manager->StopPeriodicMessage(arbId) : StatusCode(StatusCode::InvalidNetwork));
}

void CANbusDispatcher::CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                                              bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) {
    frame = canframe_t{};
    return Set(status, StatusCode::InvalidNetwork);
  }
  Set(status, manager->ReceiveMessage(arbId, frame));
}

void CANbusDispatcher::CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status,
                                               const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  Set(status, manager ? manager->WaitForMessages(arbIds, timeoutMs) : StatusCode(StatusCode::InvalidNetwork));
}

void CANbusDispatcher::CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask,
                                                 uint32_t maxFrames, int* status, const char* name,
                                                 bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) {
    if (handle != nullptr) *handle = 0;
    return Set(status, StatusCode::InvalidNetwork);
  }
  Set(status, manager->OpenStreamSession(handle, arbId, mask, maxFrames));
}

void CANbusDispatcher::CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce) {
  if (const std::shared_ptr<BusMgr> manager = Bus(name, announce)) manager->CloseStreamSession(handle);
}

void CANbusDispatcher::CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames,
                                                 uint32_t* count, int* status, const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  if (!manager) {
    if (count != nullptr) *count = 0;
    return Set(status, StatusCode::InvalidNetwork);
  }
  Set(status, manager->ReadStreamSession(handle, frames, maxFrames, count));
}

int CANbusDispatcher::CANComm_GetTxSchedulerStatus(void*, const char* name, bool announce) {
  // Polls alone do not keep the bus of a name that nothing answers alive.
  const std::shared_ptr<BusMgr> manager = engine_.GetBus(name, announce, HavrelEngine::Use::NotCounted);
  if (!manager) return StatusCode::InvalidNetwork;

  std::lock_guard lock(resetMutex_);
  std::erase_if(managerResets_, [](const auto& entry) { return entry.second.manager.expired(); });
  ManagerResets& resets = managerResets_[manager.get()];
  if (!SameManager(resets.manager, manager)) resets = ManagerResets{manager, 0};
  // The manager's flag is read and cleared here only, under the mutex, and turned into a
  // count that every name compares with what it saw last.
  if (manager->GetTxSchedulerStatus() != 0) ++resets.generation;

  NameResets& seen = nameResets_[name];
  if (!SameManager(seen.manager, manager)) seen = NameResets{manager, 0};
  if (seen.seen == resets.generation) return 0;
  seen.seen = resets.generation;
  return -1;
}

int CANbusDispatcher::CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  return manager ? manager->SetRxSchedPriority(priority, roundRobin) : int{StatusCode::InvalidNetwork};
}

int CANbusDispatcher::CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) {
  const std::shared_ptr<BusMgr> manager = Bus(name, announce);
  return manager ? manager->SetTxSchedPriority(priority, roundRobin) : int{StatusCode::InvalidNetwork};
}

}  // namespace kyvo::vireon::platform::can
