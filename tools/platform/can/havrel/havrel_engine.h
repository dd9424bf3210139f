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
#include "platform/threading/pi_mutex.h"
#include "platform/threading/sharded_rw_lock.h"

namespace kyvo::vireon::platform::can {

// The process-wide registry of CAN buses of the hardware build: which bus manager serves a
// network name, and which buses there are. Behind that it finds the USB adapters in the
// USB device tree, brings up a bus for each, lets callers name a bus by interface name,
// adapter unique id or adapter device name, and every 100 ms checks every bus,
// reconnecting or re-binding the ones that went away.
//
// Look-ups read a view of the tables that the engine rebuilds whenever it changes them
// (each change also moves the bus-set counter on, which only ever grows). Readers hold the
// view's reader lock only to find a name and take a reference to its manager, so they do
// not wait while the engine holds its own lock to connect buses or start managers. The
// view belongs to the engine alone: nothing is kept per thread (per-thread objects with
// destructors would keep the library loaded after dlclose), and once Shutdown has dropped a
// manager only callers that still hold it keep it alive.
class HavrelEngine final : public threading::AbstractThreadedTask {
 public:
  static constexpr int kPeriodMs = 100;
  // How long a bus made before the first adapter pass may wait for its bring-up.
  static constexpr int kFirstPassWaitMs = 5000;
  // Passes (about 5 s) after which the bus of a name that nothing answers is dropped when
  // nobody has looked it up and it holds nothing; a later look-up makes it anew.
  static constexpr int kUnusedPassesBeforeDrop = 50;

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
  // Shutdown every other name gets a new manager without a bus.
  // A look-up counts as a use of the bus unless told otherwise: the heartbeat's scheduler
  // polls must not keep the bus of a name that nothing answers alive on their own.
  enum class Use { Counted, NotCounted };
  std::shared_ptr<BusMgr> GetBus(std::string_view name, bool announce, Use use = Use::Counted);
  // Runs `use(manager, context)` with the manager the look-up view has for `name`, under the
  // view's reader lock and without taking a reference, so that a short call from many threads
  // writes nothing they share (a reference count would bounce between their cores). Counts as
  // a use and announces the bus as GetBus does. False, with `use` not run, when the view does
  // not answer the name: the caller then takes GetBus. `use` must not wait and must not call
  // the engine.
  bool WithViewedBus(std::string_view name, bool announce, void (*use)(BusMgr& manager, void* context),
                     void* context) const;
  // The keys of the connected buses, in key order.
  std::vector<std::string> GetCANbusList();
  // The device name of the adapter whose unique id is `name`, else the empty text.
  std::string GetDevName(std::string_view name) const;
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
  struct BusView;

  std::shared_ptr<BusMgr> FindBus(std::string_view name, bool announce);
  std::shared_ptr<BusMgr> FindInView(std::string_view name) const;
  std::shared_ptr<BusMgr> LookupBus(std::string_view name);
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
  // Counts the passes an unresolved bus went unused; true when it is to be dropped.
  bool UnusedTooLong(const std::string& key, BusMgr& manager);
  void ForgetNamesOf(const std::string& key);
  void ReleaseAdapterBus(const std::string& uniqueId, const std::string& oldInterfaceName, SocketCANBus& bus);
  void BumpCounter() { busSetCounter_.fetch_add(1, std::memory_order_acq_rel); }
  // Rebuilds the view from the tables (engine lock held exclusively) and returns the one
  // it replaces, for the caller to drop once the engine lock is released.
  std::unique_ptr<const BusView> PublishLocked();

  const int firstPassWaitMs_;
  std::set<std::string, std::less<>> requestedInterfaceNames_;
  std::map<std::string, Alias, std::less<>> aliases_;
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> buses_;
  // Per key of an unresolved bus: passes in a row it went unused.
  std::map<std::string, int, std::less<>> unusedPasses_;
  HavrelAdapterList adapters_;
  mutable std::shared_mutex engineLock_;
  std::atomic<bool> firstPass_{true};
  std::atomic<bool> stopped_{false};
  std::atomic<uint32_t> busSetCounter_{0};
  // Never null; replaced whole, never changed in place.
  kyvo::ShardedDataRwLock<std::unique_ptr<const BusView>> view_;
};

}  // namespace kyvo::vireon::platform::can
