#pragma once
// The diagnostics server's device back end: one record per device found on any bus, one
// dynamic-id server per bus stepped by a 20 ms worker, the enumeration passes the server's
// state thread runs, the list copy behind "getdevices" and the version files, and the
// transfer binding that the enumeration and every device operation share. Everything that
// talks to a device holds the recursive device-list mutex, so transfers never overlap.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/device_record.h"
#include "diagnostics/devices/dyn_id_server.h"
#include "platform/export.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

class KYVO_EXPORT KyvoDeviceInterface {
 public:
  // Devices of the maker one enumeration pass handles; the service period of its transfers.
  static constexpr uint32_t kEnumerationBudget = 4;
  static constexpr int32_t kServicePeriodUs = 3000;
  static constexpr int kWorkerTickMs = 20;

  KyvoDeviceInterface();
  ~KyvoDeviceInterface();
  KyvoDeviceInterface(const KyvoDeviceInterface&) = delete;
  KyvoDeviceInterface& operator=(const KyvoDeviceInterface&) = delete;

  // Ends the worker (a second call finds it ended).
  void Stop();
  // The server's stop, for the one-device operations: once it is signalled, an operation not yet
  // begun answers -800 at once and one under way gives up where it waits for the device, with
  // -800 from that wait. Null (the default) for none; borrowed, it must outlive the back end.
  void SetOperationStop(const threading::ManualEvent* stop) { operationStop_.store(stop); }
  const threading::ManualEvent* OperationStop() const { return operationStop_.load(); }

  // One enumeration pass; the number of records on all buses, or -800 when `cancel` was
  // signalled during the pass.
  int64_t GetNumberOfDevices(const threading::ManualEvent& cancel);
  // The listed devices of every bus (bus name order, then key order); writes the version
  // files. The number listed.
  int64_t CopyDeviceList(std::vector<DeviceDescriptor>& out);
  // Where the version files go (the default is "/tmp/frc_versions/"); for tests.
  void SetVersionFileDirectory(std::string directory);
  uint32_t VersionFilesWritten() const { return versionFilesWritten_.load(); }

  void GetFirmwareUpdateProgress(int32_t& percent, bool& busy) const;
  // Written only by the firmware update.
  void SetFirmwareUpdateProgress(int32_t percent);

  // The open-and-ping step of every device operation: 0 or -102.
  StatusCode PrepareDeviceTransport(DevIsoTask& task, bool* idShared = nullptr);
  // Binds the task's transport to its device's address and bus.
  void BindTransport(DevIsoTask& task, int16_t option);
  void ResetEnumerationPacing();
  void PaceEnumeration();
  DeviceRecord* FindOrCreateDeviceRecord(const std::string& bus, uint32_t key, uint32_t address);
  DeviceRecord* FindAttachedRecord(const std::string& bus, uint32_t legacyKey);

  // Per-bus forwarders to the bus's dynamic-id server.
  void Rekey(const std::string& bus, uint32_t oldReal, uint32_t dynamicCode, uint32_t newReal);
  void ClearCycleDone(const std::string& bus);
  void ArmReattach(const std::string& bus, uint32_t realCode);
  void RequestInfoRefresh(const std::string& bus, bool force);
  void RequestRediscover(const std::string& bus, bool force);
  uint32_t LookupByReal(const std::string& bus, uint32_t key, uint32_t& address);
  uint32_t CountForReal(const std::string& bus, uint32_t key);
  bool LookupByDynamic(const std::string& bus, uint32_t code, uint32_t& key);
  int32_t WaitCycleDone(const std::string& bus, int ms, const threading::ManualEvent* cancel = nullptr);
  int32_t WaitReattach(const std::string& bus, int ms, uint32_t& code, const threading::ManualEvent* cancel = nullptr);
  bool IsSettled(const std::string& bus);

  // The receive callback of every transfer the back end opens.
  void ReplyStore(const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length);

  // For the device operations: the frame's shared state.
  std::recursive_mutex& DeviceListMutex() { return deviceListMutex_; }
  DeviceStore& Store() { return store_; }
  std::atomic<bool>& YieldRequest() { return yieldRequest_; }
  std::atomic<uint8_t>& BusyFlag() { return busy_; }
  // A task whose replies go to ReplyStore.
  platform::can::IsoTask MakeTask(int32_t servicePeriodUs);

  // One-device operations (identity_operations.cpp, config_block_transfer.cpp). Each runs in
  // the operation frame (operation_frame.h) on the caller's thread. AssignDeviceID and
  // SaveDeviceName overwrite the caller's descriptor with the device's new one on success.
  StatusCode BlinkDevice(const DeviceDescriptor& device);
  // The largest number a device can be given (63 is no device number).
  static constexpr unsigned kMaxNewId = 62;
  StatusCode AssignDeviceID(DeviceDescriptor& device, unsigned newId);
  StatusCode SaveDeviceName(DeviceDescriptor& device, const char* name);
  StatusCode FactoryDefault(const DeviceDescriptor& device);
  StatusCode EnterCalibration(const DeviceDescriptor& device);
  // Writes a configuration block and reads back what the device then holds.
  StatusCode SaveConfigParameters(const DeviceDescriptor& device, const ConfigByteArray& block,
                                  ConfigByteArray& readBack);
  StatusCode GetConfigParameters(const DeviceDescriptor& device, ConfigByteArray& block);
  // Flashes the device with a firmware file (firmware_update.cpp). The file is checked whole
  // before anything is sent; `errorText` is empty after a clean update, else the device's
  // display name and the status name. When `cancel` is signalled the update gives up where it
  // waits (for an answer, a restart, a pause) with -800.
  StatusCode UpdateFirmware(const DeviceDescriptor& device, const uint8_t* data, size_t size, std::string& errorText,
                            const threading::ManualEvent& cancel);
  // The legacy text self-test report of the device (selftest_operations.cpp); the report is
  // written whatever the result once the device was found.
  StatusCode RunSelfTest(const DeviceDescriptor& device, std::string& report);
  // The self-test values of a current-generation device.
  StatusCode GetSelfTestElements(const DeviceDescriptor& device, std::vector<_ConfigAllElement>& elements);

  // For tests: the server of a bus, or null; one worker tick on the calling thread.
  DynIdServer* FindDynIdServer(const std::string& bus);
  void TickOnce();

 private:
  void WorkerMain();
  // Pieces of the enumeration pass.
  int32_t ProbeBus(platform::can::IsoTask& task, const std::string& bus, const threading::ManualEvent& cancel);
  int32_t EnumerateBus(platform::can::IsoTask& task, const std::string& bus, uint64_t start, int32_t& budget,
                       uint64_t& handled, const threading::ManualEvent& cancel);
  int32_t ReadDeviceInformation(DevIsoTask& task, const threading::ManualEvent& cancel);
  void ReadStatusText(DevIsoTask& task);
  int32_t ReadDeviceName(DevIsoTask& task, const threading::ManualEvent& cancel);
  int32_t LinkAttachedDevice(platform::can::IsoTask& task, const DeviceDescriptor& device, const std::string& bus,
                             bool attached, const threading::ManualEvent& cancel);
  // Judges the records in [first, last): the number of records removed.
  uint64_t PruneStaleDevices(DeviceStore::DeviceMap& devices, DeviceStore::DeviceMap::iterator first,
                             DeviceStore::DeviceMap::iterator last);
  void StoreDeviceInformation(DeviceRecord* record, const std::string& bus, uint32_t arbId, const uint8_t* data,
                              uint64_t length);
  void SetLegacyNames(DeviceRecord& record, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Runs f with the bus's server under the server-map mutex; false without a server.
  bool WithServer(const std::string& bus, const std::function<void(DynIdServer&)>& f);

  // The configuration read's rate rule: the times of the last two reads (steady clock, ns).
  struct ConfigReadRing {
    std::mutex mutex;
    int64_t times[2] = {};
    uint32_t writeIndex = 0;
    uint32_t readIndex = 0;
    uint32_t fill = 0;
  } configReads_;
  std::atomic<uint8_t> busy_{0};
  // Claimed by an update before it takes the device-list mutex, so two updates that pass the
  // busy check together never both run.
  std::atomic<bool> updateClaimed_{false};
  DeviceStore store_;
  uint64_t enumerationPosition_ = 0;
  std::string enumerationBus_;
  bool enumerationAtEnd_ = true;
  std::atomic<bool> yieldRequest_{false};
  threading::ManualEvent stopEvent_;
  std::atomic<const threading::ManualEvent*> operationStop_{nullptr};
  std::mutex threadMutex_;
  std::recursive_mutex deviceListMutex_;
  std::mutex serverMapMutex_;
  std::atomic<uint32_t> versionFilesWritten_{0};
  std::string versionFileDirectory_;
  std::thread worker_;
};

// Texts and checks the back end derives for a device.
void SetDisplayName(DeviceRecord& record);
bool IsFirmwareTooOldForQ(const DeviceRecord& record);

}  // namespace kyvo::vireon::diagnostics
