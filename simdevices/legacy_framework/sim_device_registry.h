#pragma once
// The host framework of a legacy device-model plug-in: the registry of its simulated devices
// (ids 0 to 62), one queue of received frames per device, the routing of frames to devices,
// the selection of the device a call is for, and the plug-in's table of entry points. The
// firmware model behind it is reached through LegacyFirmwareModel; LegacyPlugin<Model> turns a model
// into the eleven entry points of one plug-in library.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "legacy_framework/sim_device_header.h"
#include "sim/sim_plugin_interface.h"

namespace kyvo::simdevices::legacy {

// One frame waiting for a device's firmware.
struct SimRxFrame {
  std::array<uint8_t, 64> data{};
  uint32_t length = 0;  // at most 64
  uint32_t arbId = 0;
};

// What the framework needs of a firmware model.
struct LegacyFirmwareModel {
  using StatePtr = std::unique_ptr<SimDeviceHeader, void (*)(SimDeviceHeader*)>;
  // A zero-filled state block with its size word set.
  StatePtr (*newState)();
  // Puts a block back to its state at creation, keeping the header (a device started again).
  void (*powerOn)(SimDeviceHeader& device);
  // Selects the device, boots its firmware and starts it with the device number.
  void (*start)(SimDeviceHeader& device, uint16_t deviceNumber);
  // Selects the device and runs one firmware pass.
  void (*tick)(SimDeviceHeader& device, uint16_t dtMs);
  // Selects the device and sets or reads a named physics value (Set leaves lastError alone,
  // Get records its result there).
  int32_t (*setPhysicsInput)(SimDeviceHeader& device, std::string_view name, double value);
  int32_t (*getPhysicsValue)(SimDeviceHeader& device, std::string_view name, double* value);
  // True when a frame whose device field (id & 0x3F) is `deviceField` is for this device:
  // its present number, or the new number it has confirmed but not adopted yet.
  bool (*answersTo)(const SimDeviceHeader& device, uint32_t deviceField);
};

class SimDeviceRegistry {
 public:
  static constexpr uint32_t kMaxDeviceId = 62;
  // Frames a device's queue holds at most; beyond it the oldest are dropped and counted.
  static constexpr size_t kQueueLimit = 2000;

  SimDeviceRegistry(const LegacyFirmwareModel& model, SimReceiveFn receive) : model_(model), receive_(receive) {}

  // Keeps the host's callbacks for the devices created from now on.
  void SetHost(const _SimLibInterface_t& host);

  // Null for an id above 62 (negative ids too) or one that exists.
  SimDeviceHeader* NewDevice(uint32_t id);

  int32_t Create(int32_t deviceId, void** handle);
  int32_t Start(void* handle);
  int32_t Update(void* handle, uint16_t dtMs);
  int32_t SetPhysicsInput(void* handle, size_t nameLength, const char* name, double value);
  int32_t GetPhysicsValue(void* handle, size_t nameLength, const char* name, double* value);
  int32_t GetLastError() const;
  int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data);
  int32_t DeviceFrameIn(uint32_t arbId, uint32_t length, const void* data, uint32_t deviceId);
  int32_t GetWantedArbIds(void* handle, std::vector<uint32_t>* ids);
  // The receive callback behind every device's `receive`.
  int32_t ReceiveFrame(SimDeviceHeader* device, uint32_t* arbId, uint32_t* length, void* destination,
                       int32_t destinationLength);

  // Frames queued for, and dropped from the queue of, a device (0 for an unknown id).
  size_t QueuedFrames(uint32_t deviceId) const;
  uint64_t DroppedFrames(uint32_t deviceId) const;
  // The state block of a device, or null.
  SimDeviceHeader* Find(uint32_t deviceId) const;

 private:
  struct Device {
    LegacyFirmwareModel::StatePtr state{nullptr, nullptr};
    uint32_t id = 0;
    std::deque<SimRxFrame> queue;
    uint64_t dropped = 0;
  };

  Device* Lookup(void* handle);  // registry mutex held
  // The device of a handle, made the current one; null for an unknown handle.
  SimDeviceHeader* SelectDevice(void* handle);
  void Enqueue(Device& device, const SimRxFrame& frame);  // registry mutex held

  const LegacyFirmwareModel& model_;
  const SimReceiveFn receive_;
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Device> devices_;
  std::unordered_map<const void*, uint32_t> handles_;
  SimSendFrameFn sendFrame_ = nullptr;
  SimLogFn log_ = nullptr;
  // The device the latest Start, Update or physics call addressed: GetLastError reads it.
  SimDeviceHeader* current_ = nullptr;
};

// The entry points of one plug-in library over a firmware model. Model provides
// `static const LegacyFirmwareModel& Hooks()`. Each instantiation has its own registry.
template <class Model>
struct LegacyPlugin {
  static SimDeviceRegistry& Registry() {
    // Never destroyed: the simulation engine may step devices while static objects are torn
    // down at exit.
    static SimDeviceRegistry* const registry = new SimDeviceRegistry(Model::Hooks(), &ReceiveFrame);
    return *registry;
  }

  static int32_t Create(int32_t deviceId, void** handle) { return Registry().Create(deviceId, handle); }
  static int32_t Start(void* handle, uint32_t*) { return Registry().Start(handle); }
  static int32_t Update(void* handle, uint16_t dtMs) { return Registry().Update(handle, dtMs); }
  static int32_t Reserved() { return 0; }
  static int32_t SetPhysicsInput(void* handle, size_t nameLength, const char* name, double value) {
    return Registry().SetPhysicsInput(handle, nameLength, name, value);
  }
  static int32_t GetPhysicsValue(void* handle, size_t nameLength, const char* name, double* value) {
    return Registry().GetPhysicsValue(handle, nameLength, name, value);
  }
  static int32_t GetLastError() { return Registry().GetLastError(); }
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    return Registry().RobotFrameIn(arbId, length, data);
  }
  static int32_t DeviceFrameIn(uint32_t arbId, uint32_t length, const void* data, uint32_t deviceId) {
    return Registry().DeviceFrameIn(arbId, length, data, deviceId);
  }
  static int32_t GetWantedArbIds(void* handle, std::vector<uint32_t>* ids) {
    return Registry().GetWantedArbIds(handle, ids);
  }
  // Foreign frames are delivered only by the ids each device asks for.
  static int32_t GetArbIdFilter(void*, std::unordered_set<uint32_t>*, uint32_t*) { return -10005; }
  static int32_t ReceiveFrame(SimDeviceHeader* device, uint32_t* arbId, uint32_t* length, void* destination,
                              int32_t destinationLength) {
    return Registry().ReceiveFrame(device, arbId, length, destination, destinationLength);
  }

  // The body of the plug-in's export: fills the table and keeps the host's callbacks.
  static int32_t InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    Registry().SetHost(host);
    api = _SimApiInterface_t{&Create,          &Start,        &Update,          &Reserved,
                             &SetPhysicsInput, &GetPhysicsValue, &GetLastError, &RobotFrameIn,
                             &DeviceFrameIn,   &GetWantedArbIds, &GetArbIdFilter};
    return 0;
  }
};

}  // namespace kyvo::simdevices::legacy
