#include "sim/sim_canbus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/can/bus_manager.h"
#include "platform/can/manager_frames.h"
#include "platform/can/socketcan/socketcan_bus.h"  // the bus type a bus manager owns
#include "sim/sim_engine.h"

namespace kyvo::vireon::platform {

namespace {

// The simulated bus is CAN FD.
constexpr int kSimNetworkType = 2;

can::BusMgr::FdQuery AlwaysFd() {
  return [] { return true; };
}

}  // namespace

std::shared_ptr<can::BusMgr> SimEngine::GetBus(const char*) {
  {
    kyvo::ShardedSharedLock view(busView_);
    if (bus_) return bus_;
  }
  // Guarded, so callers racing at the first call share one bus manager.
  std::lock_guard lock(busMutex_);
  if (!bus_) {
    std::printf("[vireon] CANbus Connected: %s\n", "sim");
    std::printf("[vireon] CANbus Network Up: %s\n", "sim");
    std::fflush(stdout);
    auto bus = std::make_shared<can::BusMgr>(can::BusMgr::NoBus(), &can::SimCANDriver::GetInstance(), AlwaysFd());
    bus->StartThreads();
    (void)SwapBusLocked(std::move(bus));
  }
  return bus_;
}

std::shared_ptr<can::BusMgr> SimEngine::SwapBusLocked(std::shared_ptr<can::BusMgr> bus) {
  std::lock_guard write(busView_);
  return std::exchange(bus_, std::move(bus));
}

void SimEngine::ReplaceBusWithIdle() {
  auto idle = std::make_shared<can::BusMgr>(can::BusMgr::NoBus(), &can::SimCANDriver::GetInstance(), AlwaysFd());
  std::shared_ptr<can::BusMgr> old;
  {
    std::lock_guard lock(busMutex_);
    old = SwapBusLocked(std::move(idle));
  }
  EndBus(std::move(old));
  // Its receive thread has ended, perhaps without coming back for the frames it last took: a
  // creation waiting for them returns, as nothing will take them in now.
  robotQueue_.ReaderEnded();
}

void SimEngine::WaitRobotSideTakenIn(uint64_t mark) {
  // Long enough for a receive thread held off by a loaded machine; a bus whose receive
  // thread does not run (none made yet, or one put in place by a reset) takes nothing in.
  constexpr std::chrono::milliseconds kBound{5000};
  std::shared_ptr<can::BusMgr> bus;
  {
    kyvo::ShardedSharedLock view(busView_);
    bus = bus_;
  }
  if (bus == nullptr || !bus->ThreadsRunning()) return;
  (void)robotQueue_.WaitTakenIn(mark, kBound);
}

void SimEngine::EndBus(std::shared_ptr<can::BusMgr> bus) {
  // A caller in the middle of a bus call may still hold the bus manager; its threads end
  // here all the same, so once this returns none of them runs or takes frames off the
  // robot-side queue. The object goes with its last holder.
  if (bus) bus->StopThreads();
}

namespace can {

// ---------------------------------------------------------------------------------------
// Driver

// Never destroyed: bus threads may still use it while static objects go away at exit.
SimCANDriver& SimCANDriver::GetInstance() {
  static auto* const driver = new SimCANDriver();
  return *driver;
}

StatusCode SimCANDriver::GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int&, SocketCANBus*) {
  return StatusCode::OK;
}

StatusCode SimCANDriver::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus*) {
  return SimEngine::GetInstance().SendFrame(arbId, data, length);
}

uint16_t SimCANDriver::GetReceiveBatchSize() { return SimEngine::GetInstance().GetReceiveBatchSize(); }

StatusCode SimCANDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                                       SocketCANBus*) {
  const auto n = static_cast<int32_t>(std::min<uint32_t>(capacity, 0x7FFFFFFF));
  return SimEngine::GetInstance().ReceiveFrames(frames, n, count, timeoutMs);
}

void SimCANDriver::WakeReceiver(SocketCANBus*) { SimEngine::GetInstance().WakeReceiver(); }

// ---------------------------------------------------------------------------------------
// Dispatcher: every name reaches the one simulated bus.

namespace {

std::shared_ptr<BusMgr> Bus() { return SimEngine::GetInstance().GetBus(""); }

void SetStatusOut(int* status, int value) {
  if (status != nullptr) *status = value;
}

}  // namespace

SimCANbusDispatcher& SimCANbusDispatcher::GetInstance() {
  static auto* const dispatcher = new SimCANbusDispatcher();
  return *dispatcher;
}

std::vector<std::string> SimCANbusDispatcher::GetCANbusList() { return {std::string()}; }

int SimCANbusDispatcher::CANbus_GetNetworkType(const char*) { return kSimNetworkType; }

void SimCANbusDispatcher::CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                           uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status,
                                           const char*, bool) {
  const auto bus = Bus();
  (void)SimCANDriver::GetInstance().GetStatus(utilization, busOffCount, txFullCount, rxErrorCount, txErrorCount,
                                              status, bus->GetBus());
}

StatusCode SimCANbusDispatcher::CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char*,
                                                 bool) {
  const auto bus = Bus();
  return SimCANDriver::GetInstance().SendFrame(arbId, data, length, bus->GetBus());
}

void SimCANbusDispatcher::CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                              const char*, bool) {
  SetStatusOut(status, Bus()->SendMessage(arbId, data, length));
}

void SimCANbusDispatcher::CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length,
                                                      int periodMs, int* status, const char*, bool) {
  // A period below 1 ms sends at once, which waits for the engine: that one holds the manager.
  if (periodMs < 1) return CANComm_SendMessage(arbId, data, length, status, "", true);
  SetStatusOut(status, SimEngine::GetInstance().WithBus([&](BusMgr& bus) {
    return bus.SendPeriodicMessage(arbId, data, length, periodMs);
  }));
}

void SimCANbusDispatcher::CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int* status,
                                                      const char*, bool) {
  SetStatusOut(status, Bus()->StopPeriodicMessage(arbId));
}

void SimCANbusDispatcher::CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char*,
                                                 bool) {
  SetStatusOut(status, Bus()->ReceiveMessage(arbId, frame));
}

void SimCANbusDispatcher::CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs,
                                                  int* status, const char*, bool) {
  SetStatusOut(status, Bus()->WaitForMessages(arbIds, timeoutMs));
}

void SimCANbusDispatcher::CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask,
                                                    uint32_t maxFrames, int* status, const char*, bool) {
  SetStatusOut(status, Bus()->OpenStreamSession(handle, arbId, mask, maxFrames));
}

void SimCANbusDispatcher::CANComm_CloseStreamSession(uint32_t handle, const char*, bool) {
  Bus()->CloseStreamSession(handle);
}

void SimCANbusDispatcher::CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames,
                                                    uint32_t* count, int* status, const char*, bool) {
  SetStatusOut(status, Bus()->ReadStreamSession(handle, frames, maxFrames, count));
}

int SimCANbusDispatcher::CANComm_GetTxSchedulerStatus(void*, const char*, bool) { return 0; }

StatusCode SimCANbusDispatcher::GetBusKey(const char*, std::string& key) {
  key.clear();
  return StatusCode::OK;
}

int SimCANbusDispatcher::WithBusFrames(const char*, bool, BusFramesUse use, void* context) {
  const auto bus = Bus();  // held for the call, a wait included
  ManagerFrames frames(kSimNetworkType, bus.get());
  return use(frames, context);
}

// The dispatcher of the simulation build, and its exit step: the engine's thread stops and
// the simulated bus's threads end.
BaseCANbusDispatcher& OwnDispatcher() { return SimCANbusDispatcher::GetInstance(); }
void DisposeOwnDispatcher() { SimEngine::DisposeInstance(); }

}  // namespace can

}  // namespace kyvo::vireon::platform
