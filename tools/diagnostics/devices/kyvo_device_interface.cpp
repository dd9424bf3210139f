/*
 * Keeps the diagnostics server's view of the devices on the CAN buses. A worker thread steps one
 * DynIdServer for each bus it has seen, and the forwarders let other threads query or wait on
 * those servers by bus name. Preparing a device operation looks up the address through a server,
 * binds a transport to it and then pings. Device records live in store_ under the recursive
 * device-list mutex, while the server map has its own mutex, held just for lookups and inserts.
 */
#include "diagnostics/devices/kyvo_device_interface.h"

#include <chrono>
#include <cstring>

#include "diagnostics/devices/device_codes.h"
#include "diagnostics/devices/reply_flags.h"
#include "diagnostics/server/version_files.h"
#include "platform/can/canbus_exports.h"
#include "platform/threading/thread_name.h"

namespace kyvo::vireon::diagnostics {

namespace {

// The firmware update's progress, for the whole process.
std::atomic<int32_t> g_firmwareUpdatePercent{0};

// Both reply flags must be set, so a device that has sent information but no status stays off the
// list, as does one with key 0 or with either phrase in its version text.
bool Listable(const DeviceDescriptor& d) {
  constexpr uint32_t kNeeded = reply_flags::kInformation | reply_flags::kStatus;
  return std::strstr(d.firmwareVersion, "stopped responding") == nullptr &&
         std::strstr(d.firmwareVersion, "stale") == nullptr && (d.replyFlags & kNeeded) == kNeeded && d.key != 0;
}

}  // namespace

// The thread starts in the body, once all members are constructed, because its loop uses the stop
// event, the mutex and the store.
KyvoDeviceInterface::KyvoDeviceInterface() : versionFileDirectory_(kVersionFileDirectory) {
  worker_ = std::thread([this] { WorkerMain(); });
}

KyvoDeviceInterface::~KyvoDeviceInterface() { Stop(); }

// The signal must precede the join, which would otherwise wait for a loop that does not end. The
// mutex keeps two callers from joining the same thread; the later one finds it no longer joinable.
void KyvoDeviceInterface::Stop() {
  yieldRequest_.store(true);
  std::lock_guard<std::mutex> lock(threadMutex_);
  stopEvent_.Signal();
  if (worker_.joinable()) worker_.join();
}

void KyvoDeviceInterface::WorkerMain() {
  threading::SetCurrentThreadName("diag-backend");
  while (!stopEvent_.WaitForSignal(kWorkerTickMs)) TickOnce();
}

// Pointers are gathered under the map mutex and used after its release, so a slow step does not
// hold up lookups from other threads. A bus that drops out of the list keeps its server and is
// still stepped.
void KyvoDeviceInterface::TickOnce() {
  const std::vector<std::string> buses = platform::can::GetCANbusList();
  std::vector<DynIdServer*> servers;
  {
    std::lock_guard<std::mutex> lock(serverMapMutex_);
    for (const std::string& bus : buses) {
      auto& server = store_.dynIdServers[bus];
      if (!server) server = std::make_unique<DynIdServer>(bus);
    }
    // Servers are never removed while the back end lives, so the pointers stay valid.
    for (auto& [name, server] : store_.dynIdServers) servers.push_back(server.get());
  }
  for (DynIdServer* server : servers) {
    server->Step();
    server->ReceiveFrames();
  }
}

DynIdServer* KyvoDeviceInterface::FindDynIdServer(const std::string& bus) {
  std::lock_guard<std::mutex> lock(serverMapMutex_);
  const auto it = store_.dynIdServers.find(bus);
  return it == store_.dynIdServers.end() ? nullptr : it->second.get();
}

// FindDynIdServer has released the map mutex by the time f runs, so a wait inside f does not keep
// the map locked. For an unknown bus f is not called, and the forwarders below do nothing or
// return their preset result.
bool KyvoDeviceInterface::WithServer(const std::string& bus, const std::function<void(DynIdServer&)>& f) {
  DynIdServer* server = FindDynIdServer(bus);
  if (server == nullptr) return false;
  f(*server);
  return true;
}

void KyvoDeviceInterface::Rekey(const std::string& bus, uint32_t oldReal, uint32_t dynamicCode, uint32_t newReal) {
  WithServer(bus, [&](DynIdServer& s) { s.Rekey(oldReal, dynamicCode, newReal); });
}
void KyvoDeviceInterface::ClearCycleDone(const std::string& bus) {
  WithServer(bus, [](DynIdServer& s) { s.ClearCycleDone(); });
}
void KyvoDeviceInterface::ArmReattach(const std::string& bus, uint32_t realCode) {
  WithServer(bus, [&](DynIdServer& s) { s.ArmReattach(realCode); });
}
void KyvoDeviceInterface::RequestInfoRefresh(const std::string& bus, bool force) {
  WithServer(bus, [&](DynIdServer& s) { s.RequestInfoRefresh(force); });
}
void KyvoDeviceInterface::RequestRediscover(const std::string& bus, bool force) {
  WithServer(bus, [&](DynIdServer& s) { s.RequestRediscover(force); });
}
// An unknown bus gives 0 and leaves address as the caller set it.
uint32_t KyvoDeviceInterface::LookupByReal(const std::string& bus, uint32_t key, uint32_t& address) {
  uint32_t count = 0;
  WithServer(bus, [&](DynIdServer& s) { count = s.LookupByReal(key, address); });
  return count;
}
uint32_t KyvoDeviceInterface::CountForReal(const std::string& bus, uint32_t key) {
  uint32_t address = 0;
  return LookupByReal(bus, key, address);
}
bool KyvoDeviceInterface::LookupByDynamic(const std::string& bus, uint32_t code, uint32_t& key) {
  bool found = false;
  WithServer(bus, [&](DynIdServer& s) { found = s.LookupByDynamic(code, key) != 0; });
  return found;
}
// Returns -1 without waiting when the bus has no server.
int32_t KyvoDeviceInterface::WaitCycleDone(const std::string& bus, int ms, const threading::ManualEvent* cancel) {
  int32_t result = -1;
  WithServer(bus, [&](DynIdServer& s) { result = s.WaitCycleDone(ms, cancel); });
  return result;
}
int32_t KyvoDeviceInterface::WaitReattach(const std::string& bus, int ms, uint32_t& code,
                                          const threading::ManualEvent* cancel) {
  int32_t result = -1;
  WithServer(bus, [&](DynIdServer& s) { result = s.WaitReattach(ms, code, cancel); });
  return result;
}
bool KyvoDeviceInterface::IsSettled(const std::string& bus) {
  bool settled = false;
  WithServer(bus, [&](DynIdServer& s) { settled = s.IsSettled(); });
  return settled;
}

// The version files are written on each call, from the filtered list, under the same lock that
// guards their directory.
int64_t KyvoDeviceInterface::CopyDeviceList(std::vector<DeviceDescriptor>& out) {
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  out.clear();
  for (const auto& [bus, devices] : store_.deviceMaps) {
    for (const auto& [key, record] : devices) {
      if (Listable(record->descriptor)) out.push_back(record->descriptor);
    }
  }
  WriteVersionIniFiles(versionFilesWritten_, out.data(), out.size(), versionFileDirectory_);
  return static_cast<int64_t>(out.size());
}

void KyvoDeviceInterface::SetVersionFileDirectory(std::string directory) {
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  versionFileDirectory_ = std::move(directory);
}

// The percentage is reported as 0 unless busy was seen set, so a value left over from a finished
// update does not show.
void KyvoDeviceInterface::GetFirmwareUpdateProgress(int32_t& percent, bool& busy) const {
  busy = busy_.load() != 0;
  percent = busy ? g_firmwareUpdatePercent.load() : 0;
}

void KyvoDeviceInterface::SetFirmwareUpdateProgress(int32_t percent) { g_firmwareUpdatePercent.store(percent); }

// The callback captures this, so the task must not outlive the back end that made it.
platform::can::IsoTask KyvoDeviceInterface::MakeTask(int32_t servicePeriodUs) {
  return platform::can::IsoTask(servicePeriodUs, [this](const char* bus, uint32_t id, uint8_t* data,
                                                        uint64_t length) { ReplyStore(bus, id, data, length); });
}

// The lookup comes first because BindTransport derives its ids from d->address, which the lookup
// can update. idShared is set before the ping and so holds even when the ping fails; a null
// descriptor returns without touching it.
StatusCode KyvoDeviceInterface::PrepareDeviceTransport(DevIsoTask& task, bool* idShared) {
  DeviceDescriptor* d = task.Descriptor();
  if (d == nullptr) return StatusCode::EcuIsNotPresent;
  const uint32_t count = LookupByReal(d->busName, d->key, d->address);
  if (idShared != nullptr) *idShared = count > 1;
  BindTransport(task, -1);
  // A ping given up at the server's stop says nothing of the device.
  const StatusCode ping = task.SendByte(0xBB, reply_flags::kStatus, 20, true);
  return ping == StatusCode::OK || task.GaveUp() ? ping : StatusCode(StatusCode::EcuIsNotPresent);
}

// Every binding hands over the same receive buffer, so two transfers must not overlap.
void KyvoDeviceInterface::BindTransport(DevIsoTask& task, int16_t option) {
  const DeviceDescriptor* d = task.Descriptor();
  if (d == nullptr) return;
  const uint32_t a = d->address;
  uint32_t tx = 0, rx = 0, second = 0;
  if (codes::ClassOf(a) == codes::kLegacyAddress) {
    tx = codes::WithoutIndex(a) | 0x100;  // API index 4
    rx = codes::WithoutIndex(a) | 0x140;  // API index 5
    second = (a & 0xE0FBFC00u) | 0x4013Fu;
  } else {
    tx = codes::WithoutIndex(a);
    rx = tx | 0x40;  // API index 1
    // Bits 24 to 28 are cleared and the low six become 0x3F whatever the device number: 0x02040C05
    // is masked to 0xC00 and gives 0x40C3F.
    second = (a & 0xE0FBFC00u) | 0x4003Fu;
  }
  // A negative option takes the shared stMin; otherwise only the low byte counts, so 0x105 gives
  // 5.
  const uint8_t stMin = option < 0 ? store_.stMin : static_cast<uint8_t>(option & 0xFF);
  task.Transport() = platform::can::Iso15765(d->busName, store_.receiveBuffer.data(), store_.receiveBuffer.size(),
                                             second, rx, tx, stMin, 0x4F000, 0xFFF000);
}

void KyvoDeviceInterface::ResetEnumerationPacing() {
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  store_.stMin = 0;
  store_.pacingDelayUs = 0;
  for (auto& [bus, devices] : store_.deviceMaps) {
    for (auto& [key, record] : devices) {
      DeviceDescriptor& d = record->descriptor;
      // Only the two lowest marks are cleared; the others survive the reset.
      if (codes::IsMakers(d.key) && (d.replyFlags & reply_flags::kReachedThroughOther) != 0) d.probeMarks &= ~3u;
    }
  }
}

void KyvoDeviceInterface::PaceEnumeration() {
  if (store_.pacingDelayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(store_.pacingDelayUs));
}

// The address is used for a new record only; an existing one keeps its own. The store owns the
// record, so the returned pointer is good only until the record is removed.
DeviceRecord* KyvoDeviceInterface::FindOrCreateDeviceRecord(const std::string& bus, uint32_t key, uint32_t address) {
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  DeviceStore::DeviceMap& devices = store_.deviceMaps[bus];
  auto& record = devices[key];
  if (!record) {
    record = std::make_unique<DeviceRecord>();
    record->serial = store_.nextSerial.fetch_add(1);
    record->descriptor.key = key;
    record->descriptor.address = address;
    CopyText(record->descriptor.busName, bus.c_str());
  }
  return record.get();
}

DeviceRecord* KyvoDeviceInterface::FindAttachedRecord(const std::string& bus, uint32_t legacyKey) {
  if (codes::ClassOf(legacyKey) != codes::kLegacyKey) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  const auto devices = store_.deviceMaps.find(bus);
  if (devices == store_.deviceMaps.end()) return nullptr;
  // The same key under the current class index names the attached device. find is used rather than
  // the subscript so that a miss adds no empty entry.
  const auto it = devices->second.find(codes::WithClassIndex(legacyKey, codes::kCurrentKey));
  return it == devices->second.end() ? nullptr : it->second.get();
}

}  // namespace kyvo::vireon::diagnostics
