#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/can/bus_manager.h"
#include "platform/can/can_frame.h"
#include "platform/can/havrel/havrel_adapter_list.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/status_code.h"
#include "platform/threading/abstract_threaded_task.h"

namespace kyvo::vireon::platform::can {

// The process-wide registry of CAN buses of the hardware build: which bus manager serves a
// network name, and which buses there are. Behind that it finds the USB adapters in the
// USB device tree, brings up a bus for each, lets callers name a bus by interface name,
// adapter unique id or adapter device name, and every 100 ms checks every bus,
// reconnecting or re-binding the ones that went away.
//
// Lookups that find nothing new are answered from per-thread caches without the engine
// lock; the bus-set counter, which only ever grows, tells the caches when to refill.
class HavrelEngine final : public threading::AbstractThreadedTask {
 public:
  static constexpr int kPeriodMs = 100;
  // How long a bus made before the first adapter pass may wait for its bring-up.
  static constexpr int kFirstPassWaitMs = 5000;

  // The engine of the process, made on the first call and never destroyed. Making it does
  // not start its task.
  static HavrelEngine& GetInstance();
  // The engine of the process when it was made, else null.
  static HavrelEngine* GetInstanceIfCreated();

  // `usbRoot` is the USB device tree to scan; `firstPassWaitMs` the bring-up wait of buses
  // made during the first pass.
  explicit HavrelEngine(std::string usbRoot = HavrelAdapterList::kDefaultUsbRoot,
                        int firstPassWaitMs = kFirstPassWaitMs);
  ~HavrelEngine() override;

  // The bus manager of a (non-empty) network name, brought up when it is new. Null only for
  // a name that cannot name a bus (ValidateNetworkName); nothing is made for it. After
  // Shutdown, a name not in the caller's cache gets a manager without a bus.
  std::shared_ptr<BusMgr> GetBus(std::string_view name, bool announce);
  // The keys of the connected buses, in key order.
  std::vector<std::string> GetCANbusList();
  // The device name of the adapter whose unique id is `name`, else the empty text.
  std::string GetDevName(const std::string& name) const;
  // Stops the task and drops every bus manager. Later calls get managers without a bus.
  void Shutdown();

  void OnLoop() override;

  // A name can name a bus when it can be an interface name (1 to 15 characters, not "." or
  // "..", no "/", ":" or white space), is 32 hexadecimal digits (an adapter's unique id), or
  // is the device name of an adapter plugged in. Else InvalidNetwork.
  StatusCode ValidateNetworkName(std::string_view name) const;

  HavrelAdapterList& Adapters() { return adapters_; }
  uint32_t GetBusSetCounter() const { return busSetCounter_.load(std::memory_order_acquire); }
  // Bus managers registered (tests check that refused names add none).
  size_t RegisteredBusCount() const;
  bool IsFirstPass() const { return firstPass_.load(); }

 private:
  struct Alias {
    CANbusUIDType kind = CANbusUIDType::Unresolved;
    std::string key;
  };
  struct ThreadCache;
  ThreadCache& Cache();

  std::shared_ptr<BusMgr> LookupBus(std::string_view name, bool announce, ThreadCache& cache);
  std::shared_ptr<BusMgr> FindLocked(std::string_view name, CANbusUIDType* kind = nullptr) const;
  std::shared_ptr<BusMgr> CreateBus(const std::string& name, bool announce);
  std::shared_ptr<BusMgr> MakeManager(std::unique_ptr<SocketCANBus> bus) const;
  static std::shared_ptr<BusMgr> MakeBusLessManager();

  // Registration; the engine lock is held exclusively.
  void RegisterLocked(const std::string& name, std::shared_ptr<BusMgr>& manager);
  void AddInterfaceBus(const std::string& name, const std::shared_ptr<BusMgr>& manager);
  void AddUniqueIdBus(const std::string& uniqueId, const std::shared_ptr<BusMgr>& manager);
  // Returns the key the bus ends up under (the adapter's unique id, normally).
  std::string AddDevNameBus(const std::string& devName, std::shared_ptr<BusMgr>& manager);
  bool HandleLostBus(const std::string& key, std::shared_ptr<BusMgr>& manager);
  void ReleaseAdapterBus(const std::string& uniqueId, const std::string& oldInterfaceName, SocketCANBus& bus);
  void BumpCounter() { busSetCounter_.fetch_add(1, std::memory_order_acq_rel); }

  const uint64_t instanceId_;
  const int firstPassWaitMs_;
  std::set<std::string, std::less<>> requestedInterfaceNames_;
  std::map<std::string, Alias, std::less<>> aliases_;
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> buses_;
  HavrelAdapterList adapters_;
  mutable std::shared_mutex engineLock_;
  std::atomic<bool> firstPass_{true};
  std::atomic<bool> stopped_{false};
  std::atomic<uint32_t> busSetCounter_{0};
};

}  // namespace kyvo::vireon::platform::can
