#include "platform/can/havrel/havrel_engine.h"

#include <algorithm>
#include <mutex>

#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"

namespace kyvo::vireon::platform::can {
namespace {

std::atomic<HavrelEngine*> g_instance{nullptr};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What the kernel accepts as a network interface name.
bool IsInterfaceNameSyntax(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r') || c == '\0';
  });
}

bool IsUniqueIdSyntax(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), IsHexDigit);
}

// Whether the name could be the device name of an adapter: short enough for the field the
// serial number's text lands in, and no control characters.
bool IsDevNameSyntax(std::string_view name) {
  if (name.empty() || name.size() >= sizeof(HavrelAdapterInfo::devName)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// What look-ups see of the tables.
struct HavrelEngine::BusView {
  using Entry = std::pair<std::string, std::shared_ptr<BusMgr>>;
  // Every name a look-up can answer from here, in name order: each alias of a registered
  // bus, except interface names no caller has asked for yet (the first look-up of such a
  // name records it among the requested interface names).
  std::vector<Entry> names;
  // The keys of the connected buses, in key order.
  std::vector<std::string> list;

  const std::shared_ptr<BusMgr>* Find(std::string_view name) const {
    // A program's few names are compared one by one, length first (one text comparison for
    // the name that matches); a long list is searched in order.
    constexpr size_t kComparedOneByOne = 8;
    if (names.size() <= kComparedOneByOne) {
      for (const Entry& entry : names) {
        if (entry.first == name) return &entry.second;
      }
      return nullptr;
    }
    const auto it = std::lower_bound(names.begin(), names.end(), name,
                                     [](const Entry& entry, std::string_view key) { return entry.first < key; });
    return it != names.end() && it->first == name ? &it->second : nullptr;
  }
};

HavrelEngine& HavrelEngine::GetInstance() {
  // Never destroyed: a call during process exit finds a stopped engine, not a freed one.
  static HavrelEngine* const engine = [] {
    auto* made = new HavrelEngine();
    g_instance.store(made, std::memory_order_release);
    return made;
  }();
  return *engine;
}

HavrelEngine* HavrelEngine::GetInstanceIfCreated() { return g_instance.load(std::memory_order_acquire); }

HavrelEngine::HavrelEngine(std::string usbRoot, int firstPassWaitMs)
    : AbstractThreadedTask("KYVO:HVEngine", kPeriodMs),
      firstPassWaitMs_(firstPassWaitMs),
      adapters_(std::move(usbRoot)),
      view_(std::make_unique<const BusView>()) {}

HavrelEngine::~HavrelEngine() { Shutdown(); }

StatusCode HavrelEngine::ValidateNetworkName(std::string_view name) const {
  if (IsInterfaceNameSyntax(name) || IsUniqueIdSyntax(name)) return StatusCode::OK;
  if (!name.empty() && adapters_.FindInfoByDevName(std::string(name))) return StatusCode::OK;
  return StatusCode::InvalidNetwork;
}

size_t HavrelEngine::RegisteredBusCount() const {
  std::shared_lock lock(engineLock_);
  return buses_.size();
}

std::string HavrelEngine::GetDevName(std::string_view name) const {
  // Only a unique id (32 hexadecimal digits) can name an adapter here; every signal read asks
  // this of its bus, so other names must not take the adapter list's lock.
  if (name.size() != 32) return {};
  const std::optional<HavrelAdapterInfo> info = adapters_.FindInfo(std::string(name));
  return info ? std::string(info->devName) : std::string();
}

std::shared_ptr<BusMgr> HavrelEngine::MakeManager(std::unique_ptr<SocketCANBus> bus) const {
  // A bus that is not connected to anything gets its threads when it connects (OnLoop).
  const bool connected = bus != nullptr && bus->GetConnectionKind() != CANbusUIDType::Unresolved;
  return std::make_shared<BusMgr>(std::move(bus), &CANDriver::GetInstance(), BusMgr::FdQuery{},
                                  connected ? BusMgr::Threads::Start : BusMgr::Threads::Deferred);
}

std::shared_ptr<BusMgr> HavrelEngine::MakeBusLessManager() {
  return std::make_shared<BusMgr>(BusMgr::NoBus(), &CANDriver::GetInstance());
}

std::shared_ptr<BusMgr> HavrelEngine::FindLocked(std::string_view name, CANbusUIDType* kind) const {
  const auto alias = aliases_.find(name);
  if (alias == aliases_.end()) return nullptr;
  const auto bus = buses_.find(alias->second.key);
  if (bus == buses_.end()) return nullptr;
  if (kind != nullptr) *kind = alias->second.kind;
  return bus->second;
}

// ---------------------------------------------------------------------------------------
// Look-ups

std::shared_ptr<BusMgr> HavrelEngine::GetBus(std::string_view name, bool announce, Use use) {
  if (std::shared_ptr<BusMgr> manager = FindBus(name, announce)) {
    if (use == Use::Counted) manager->NoteUse();
    return manager;
  }
  if (stopped_.load()) {
    if (ValidateNetworkName(name) != StatusCode::OK) return nullptr;
    return MakeBusLessManager();
  }
  return CreateBus(std::string(name), announce);
}

namespace {

void Announce(BusMgr& manager, bool announce) {
  SocketCANBus* bus = manager.GetBus();
  if (announce && bus != nullptr && !bus->GetAnnounce()) bus->SetAnnounce(true);
}

}  // namespace

std::shared_ptr<BusMgr> HavrelEngine::FindBus(std::string_view name, bool announce) {
  std::shared_ptr<BusMgr> manager = FindInView(name);
  if (!manager) manager = LookupBus(name);
  if (manager) Announce(*manager, announce);
  return manager;
}

bool HavrelEngine::WithViewedBus(std::string_view name, bool announce, void (*use)(BusMgr&, void*),
                                 void* context) const {
  const auto view = view_.Read();
  const std::shared_ptr<BusMgr>* found = (*view)->Find(name);
  if (found == nullptr) return false;
  BusMgr& manager = **found;
  Announce(manager, announce);
  manager.NoteUse();
  use(manager, context);
  return true;
}

std::shared_ptr<BusMgr> HavrelEngine::FindInView(std::string_view name) const {
  const auto view = view_.Read();
  const std::shared_ptr<BusMgr>* found = (*view)->Find(name);
  return found != nullptr ? *found : nullptr;
}

// A name the view does not answer: one that nothing is registered for (null), or an
// interface name asked for the first time, which is recorded and from then on in the view.
std::shared_ptr<BusMgr> HavrelEngine::LookupBus(std::string_view name) {
  std::shared_ptr<BusMgr> manager;
  {
    std::shared_lock lock(engineLock_);
    CANbusUIDType kind = CANbusUIDType::Unresolved;
    manager = FindLocked(name, &kind);
    if (!manager || kind != CANbusUIDType::InterfaceName || requestedInterfaceNames_.count(name) != 0) {
      return manager;
    }
  }
  std::unique_ptr<const BusView> replaced;  // dropped after the lock is released
  std::unique_lock lock(engineLock_);
  requestedInterfaceNames_.emplace(name);
  replaced = PublishLocked();
  return manager;
}

std::shared_ptr<BusMgr> HavrelEngine::CreateBus(const std::string& name, bool announce) {
  // A name that can name nothing gets nothing: no bus, no threads, no table entry to retry,
  // and not even a look at the USB tree when its form alone rules it out.
  if (!IsInterfaceNameSyntax(name) && !IsUniqueIdSyntax(name) && !IsDevNameSyntax(name)) return nullptr;
  adapters_.Scan();
  if (ValidateNetworkName(name) != StatusCode::OK) return nullptr;

  auto bus = std::make_unique<SocketCANBus>(name, announce);
  bus->Connect(adapters_);
  // Until the first adapter pass is over, a new bus may wait for its bring-up. The wait
  // holds no engine lock, so other callers (the heartbeat among them) and the engine's own
  // pass are not held up by it.
  if (firstPass_.load() && !bus->IsUp()) bus->WaitForBringUp(firstPassWaitMs_);
  std::shared_ptr<BusMgr> manager = MakeManager(std::move(bus));

  std::shared_ptr<BusMgr> unused;             // dropped after the lock is released
  std::unique_ptr<const BusView> replaced;  // likewise
  {
    std::unique_lock lock(engineLock_);
    if (stopped_.load()) {
      unused = std::exchange(manager, MakeBusLessManager());
    } else if (std::shared_ptr<BusMgr> existing = FindLocked(name)) {
      // Another caller registered the name while this one was connecting.
      unused = std::exchange(manager, existing);
    } else {
      RegisterLocked(name, manager);
      BumpCounter();
      replaced = PublishLocked();
    }
  }
  return manager;
}

std::vector<std::string> HavrelEngine::GetCANbusList() { return (*view_.Read())->list; }

std::unique_ptr<const HavrelEngine::BusView> HavrelEngine::PublishLocked() {
  auto view = std::make_unique<BusView>();
  for (const auto& [name, alias] : aliases_) {
    if (alias.kind == CANbusUIDType::InterfaceName && requestedInterfaceNames_.count(name) == 0) continue;
    const auto bus = buses_.find(alias.key);
    if (bus != buses_.end()) view->names.emplace_back(name, bus->second);  // in name order, as the aliases
  }
  // Taken with the view: a bus that loses its connection without a change of the tables
  // stays listed until the next change.
  for (const auto& [key, manager] : buses_) {
    const SocketCANBus* bus = manager->GetBus();
    if (bus != nullptr && bus->GetConnectionKind() != CANbusUIDType::Unresolved) view->list.push_back(key);
  }
  std::unique_ptr<const BusView> replaced = std::move(view);
  std::swap(*view_.Write(), replaced);
  return replaced;
}

// ---------------------------------------------------------------------------------------
// Registration

void HavrelEngine::RegisterLocked(const std::string& name, std::shared_ptr<BusMgr>& manager) {
  switch (manager->GetBus()->GetConnectionKind()) {
    case CANbusUIDType::InterfaceName:
      AddInterfaceBus(name, manager);
      break;
    case CANbusUIDType::UniqueId:
      AddUniqueIdBus(name, manager);
      break;
    case CANbusUIDType::DevName: {
      const std::string key = AddDevNameBus(name, manager);
      aliases_[name] = Alias{CANbusUIDType::DevName, key};
      break;
    }
    case CANbusUIDType::Unresolved:
      aliases_[name] = Alias{CANbusUIDType::Unresolved, name};
      buses_[name] = manager;
      break;
  }
}

void HavrelEngine::AddInterfaceBus(const std::string& name, const std::shared_ptr<BusMgr>& manager) {
  requestedInterfaceNames_.insert(name);
  aliases_[name] = Alias{CANbusUIDType::InterfaceName, name};
  buses_[name] = manager;
}

void HavrelEngine::AddUniqueIdBus(const std::string& uniqueId, const std::shared_ptr<BusMgr>& manager) {
  aliases_[uniqueId] = Alias{CANbusUIDType::UniqueId, uniqueId};
  buses_[uniqueId] = manager;

  // The engine's own scan may have swapped the adapter out since the bus connected; the
  // device name is then aliased on a later registration.
  if (const std::optional<HavrelAdapterInfo> info = adapters_.FindInfo(uniqueId); info && info->devName[0] != '\0') {
    aliases_[info->devName] = Alias{CANbusUIDType::DevName, uniqueId};
  }
  SocketCANBus* bus = manager->GetBus();
  const std::string interfaceName = bus != nullptr ? bus->GetInterfaceName() : std::string();
  if (interfaceName.empty()) return;
  aliases_[interfaceName] = Alias{CANbusUIDType::InterfaceName, uniqueId};

  // A plain bus opened on the adapter's interface before the adapter was known (or while
  // it was away) hands its periodic frames over and goes.
  const auto plain = buses_.find(interfaceName);
  if (plain == buses_.end() || plain->second == manager) return;
  manager->AddPeriodicMessages(plain->second->GetPeriodicMessages());
  if (SocketCANBus* plainBus = plain->second->GetBus()) {
    plainBus->SetAnnounce(false);
    plainBus->Connect(adapters_);
  }
  buses_.erase(plain);
}

std::string HavrelEngine::AddDevNameBus(const std::string& devName, std::shared_ptr<BusMgr>& manager) {
  const std::optional<HavrelAdapterInfo> info = adapters_.FindInfoByDevName(devName);
  if (!info) {
    // The adapter left the list between the bus's connect and now: keep the bus under the
    // name it was asked for; a later pass registers it again.
    buses_[devName] = manager;
    return devName;
  }
  const std::string uniqueId = info->uniqueId;
  const bool announce = manager->GetBus() != nullptr && manager->GetBus()->GetAnnounce();

  if (std::shared_ptr<BusMgr> existing = FindLocked(uniqueId)) {
    if (existing != manager) {
      existing->AddPeriodicMessages(manager->GetPeriodicMessages());
      manager = existing;
    }
    if (announce && manager->GetBus() != nullptr) manager->GetBus()->SetAnnounce(true);
    return uniqueId;
  }

  // Adapter buses are named by their unique id, so that they reconnect by it.
  manager.reset();
  auto bus = std::make_unique<SocketCANBus>(uniqueId, false);
  bus->Connect(adapters_);
  if (announce) bus->SetAnnounce(true);
  manager = MakeManager(std::move(bus));
  AddUniqueIdBus(uniqueId, manager);
  return uniqueId;
}

// ---------------------------------------------------------------------------------------
// The periodic pass

void HavrelEngine::OnLoop() {
  adapters_.Scan();
  for (const HavrelAdapterInfo& info : adapters_.Snapshot()) (void)GetBus(info.uniqueId, false);
  firstPass_.store(false);

  std::vector<std::string> lost;
  {
    std::shared_lock lock(engineLock_);
    for (const auto& [key, manager] : buses_) {
      SocketCANBus* bus = manager->GetBus();
      if (bus != nullptr && bus->CheckConnected()) {
        manager->StartThreads();  // a bus connected since the last pass
        bus->CheckNetworkUp();
      } else {
        lost.push_back(key);
      }
    }
  }
  if (lost.empty()) return;

  std::vector<std::shared_ptr<BusMgr>> dropped;  // destroyed after the lock is released
  std::unique_ptr<const BusView> replaced;       // likewise
  std::unique_lock lock(engineLock_);
  const uint32_t counter = GetBusSetCounter();
  for (const std::string& key : lost) {
    const auto entry = buses_.find(key);
    if (entry == buses_.end()) continue;
    std::shared_ptr<BusMgr> manager = entry->second;
    if (HandleLostBus(key, manager)) {
      const auto old = buses_.find(key);
      if (old != buses_.end()) {
        dropped.push_back(std::move(old->second));
        buses_.erase(old);
      }
      unusedPasses_.erase(key);
      BumpCounter();
    } else if (UnusedTooLong(key, *manager)) {
      const auto unused = buses_.find(key);
      if (unused != buses_.end()) {
        dropped.push_back(std::move(unused->second));
        buses_.erase(unused);
      }
      ForgetNamesOf(key);
      BumpCounter();
    }
  }
  // Most passes only retry buses that stay away; the view changes only with the tables.
  if (GetBusSetCounter() != counter) replaced = PublishLocked();
  lock.unlock();
}

bool HavrelEngine::UnusedTooLong(const std::string& key, BusMgr& manager) {
  const SocketCANBus* bus = manager.GetBus();
  if (bus == nullptr || bus->GetConnectionKind() != CANbusUIDType::Unresolved || manager.TakeUse()) {
    unusedPasses_.erase(key);
    return false;
  }
  if (++unusedPasses_[key] < kUnusedPassesBeforeDrop || !manager.HoldsNothing()) return false;
  unusedPasses_.erase(key);
  return true;
}

void HavrelEngine::ForgetNamesOf(const std::string& key) {
  std::erase_if(aliases_, [&](const auto& entry) {
    const bool gone = entry.second.key == key;
    if (gone) requestedInterfaceNames_.erase(entry.first);
    return gone;
  });
}

bool HavrelEngine::HandleLostBus(const std::string& key, std::shared_ptr<BusMgr>& manager) {
  SocketCANBus* bus = manager->GetBus();
  if (bus == nullptr) return false;
  if (bus->GetConnectionKind() == CANbusUIDType::UniqueId) {
    const std::string oldInterfaceName = bus->GetInterfaceName();
    if (bus->Connect(adapters_) == 0) return false;
    // The adapter is gone: its bus stays registered under its id and is retried, without
    // its periodic frames (their owners register them again when they see the reset).
    ReleaseAdapterBus(key, oldInterfaceName, *bus);
    manager->ClearPeriodicMessages();
    return false;
  }
  if (bus->Connect(adapters_) != 0) return false;
  manager->StartThreads();
  switch (bus->GetConnectionKind()) {
    case CANbusUIDType::InterfaceName:
      AddInterfaceBus(key, manager);
      break;
    case CANbusUIDType::UniqueId:
      AddUniqueIdBus(key, manager);
      break;
    case CANbusUIDType::DevName: {
      const std::string newKey = AddDevNameBus(key, manager);
      BumpCounter();
      return newKey != key;
    }
    case CANbusUIDType::Unresolved:
      break;
  }
  BumpCounter();
  return false;
}

void HavrelEngine::ReleaseAdapterBus(const std::string& uniqueId, const std::string& oldInterfaceName,
                                     SocketCANBus& bus) {
  bus.SetAnnounce(false);
  std::erase_if(aliases_, [&](const auto& entry) {
    return entry.second.key == uniqueId && entry.second.kind != CANbusUIDType::UniqueId;
  });
  // A caller that used the adapter's interface name as a plain name keeps a plain bus for it.
  if (!oldInterfaceName.empty() && requestedInterfaceNames_.count(oldInterfaceName) != 0) {
    auto plain = std::make_unique<SocketCANBus>(oldInterfaceName, false);
    plain->Connect(adapters_);
    aliases_[oldInterfaceName] = Alias{CANbusUIDType::InterfaceName, oldInterfaceName};
    buses_[oldInterfaceName] = MakeManager(std::move(plain));
  }
  BumpCounter();
}

// ---------------------------------------------------------------------------------------

void HavrelEngine::Shutdown() {
  stopped_.store(true);
  Stop();
  // Each manager stops its threads as it goes, once the view no longer holds it either.
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> dropped;
  std::unique_ptr<const BusView> replaced;
  {
    std::unique_lock lock(engineLock_);
    dropped.swap(buses_);
    unusedPasses_.clear();
    // The counter only grows: a value seen before the shutdown never comes back.
    BumpCounter();
    replaced = PublishLocked();
  }
}

}  // namespace kyvo::vireon::platform::can
