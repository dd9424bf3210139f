#pragma once
// A tiny device-model plug-in for the simulation tests and benchmarks. Each instantiation
// (EchoPlugin<0>, EchoPlugin<1>, ...) is one plug-in library with its own devices.
//
// An echo device:
//  - answers a robot frame RequestId(n) at once with ReplyId(n) and the same payload;
//  - sends StatusId(n) from every Update: 16 bytes, [0..1] dt, [2..5] update count (LE);
//  - runs the library's update hook, when set, in every Update (a test reads there what the
//    engine publishes to the device models it steps);
//  - records the frames other devices sent it (DeviceFrameIn) and the robot frames the
//    library was offered (RobotFrameIn);
//  - knows one physics value, "Value"; a get of another name sets its last error to 1201,
//    a set of another name returns 1201 and leaves the last error as it was.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sim/sim_plugin_interface.h"

namespace kyvo::test {

inline constexpr uint32_t kEchoRequestBase = 0x0A0A0000;
inline constexpr uint32_t kEchoReplyBase = 0x0A0B0000;
inline constexpr uint32_t kEchoStatusBase = 0x0A0C0000;
inline constexpr uint32_t EchoRequestId(uint32_t n) { return kEchoRequestBase | n; }
inline constexpr uint32_t EchoReplyId(uint32_t n) { return kEchoReplyBase | n; }
inline constexpr uint32_t EchoStatusId(uint32_t n) { return kEchoStatusBase | n; }

struct EchoFrame {
  uint32_t arbId = 0;
  std::vector<uint8_t> data;
  uint32_t deviceId = 0;  // DeviceFrameIn only
};

struct EchoDevice {
  int32_t id = 0;
  int starts = 0;
  uint32_t updates = 0;
  uint16_t lastDt = 0;
  std::vector<uint16_t> dts;
  // What the update hook recorded per Update: the engine's step part {step, done, ms}.
  std::vector<std::array<uint16_t, 3>> parts;
  double value = 0;
  int32_t lastError = 0;
  std::vector<EchoFrame> deviceFrames;
};

template <int Tag>
class EchoPlugin {
 public:
  struct State {
    _SimLibInterface_t host{};
    int inits = 0;
    std::map<int32_t, std::unique_ptr<EchoDevice>> devices;
    EchoDevice* current = nullptr;
    // Robot frames may come from the bus threads while the test reads them.
    std::mutex robotFramesMutex;
    std::vector<EchoFrame> robotFrames;
    bool recordRobotFrames = true;
    bool recordDeviceFrames = true;
    uint64_t deviceFramesIn = 0;
    int32_t robotFrameResult = 0;
    int32_t createResult = 0;
    int32_t startResult = 0;
    bool sendStatus = true;
    // More frames a device sends from every Update: id, data and length (kind CAN FD).
    std::map<int32_t, std::vector<EchoFrame>> extraFrames;
    // Wanted ids per device; a device absent here answers "not supported" and the engine
    // falls back to the filter.
    std::map<int32_t, std::vector<uint32_t>> wanted;
    std::unordered_set<uint32_t> filterIds;
    uint32_t filterMask = 0;
    int filterQueries = 0;
    // Sent back from DeviceFrameIn (a plug-in may answer a device frame at once).
    bool answerDeviceFrames = false;
    // Leaves Update out of the table (a partly filled table).
    bool holeInTable = false;
    // Run by every Update with the device and the dt it was given.
    void (*onUpdate)(EchoDevice& device, uint16_t dtMs) = nullptr;
    // Run by every RobotFrameIn with the frame's id (a test reads there what the engine
    // publishes to the device models about the frame).
    void (*onRobotFrame)(uint32_t arbId) = nullptr;
  };

  // Never destroyed, as a plug-in library outlives the engine that calls it: a program
  // that returns from main while the engine still steps must not free it under the engine.
  static State& S() {
    static State* const state = new State();
    return *state;
  }
  static void ResetState() {
    State& s = S();
    std::lock_guard lock(s.robotFramesMutex);
    s.host = {};
    s.inits = 0;
    s.devices.clear();
    s.current = nullptr;
    s.robotFrames.clear();
    s.recordRobotFrames = true;
    s.recordDeviceFrames = true;
    s.deviceFramesIn = 0;
    s.robotFrameResult = 0;
    s.createResult = 0;
    s.startResult = 0;
    s.sendStatus = true;
    s.extraFrames.clear();
    s.wanted.clear();
    s.filterIds.clear();
    s.filterMask = 0;
    s.filterQueries = 0;
    s.answerDeviceFrames = false;
    s.holeInTable = false;
    s.onUpdate = nullptr;
    s.onRobotFrame = nullptr;
  }
  // The robot frames with this id seen so far.
  static std::vector<EchoFrame> RobotFramesWithId(uint32_t arbId) {
    std::lock_guard lock(S().robotFramesMutex);
    std::vector<EchoFrame> out;
    for (const EchoFrame& f : S().robotFrames) {
      if (f.arbId == arbId) out.push_back(f);
    }
    return out;
  }
  static EchoDevice* Device(int32_t id) {
    const auto it = S().devices.find(id);
    return it == S().devices.end() ? nullptr : it->second.get();
  }

  static int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    State& s = S();
    s.host = host;
    ++s.inits;
    api.Create = &Create;
    api.Start = &Start;
    api.Update = s.holeInTable ? nullptr : &Update;
    api.Reserved = &Reserved;
    api.SetPhysicsInput = &SetPhysicsInput;
    api.GetPhysicsValue = &GetPhysicsValue;
    api.GetLastError = &GetLastError;
    api.RobotFrameIn = &RobotFrameIn;
    api.DeviceFrameIn = &DeviceFrameIn;
    api.GetWantedArbIds = &GetWantedArbIds;
    api.GetArbIdFilter = &GetArbIdFilter;
    return 0;
  }

 private:
  // The handle is the device itself; the engine passes back only handles it was given.
  static EchoDevice* Select(void* handle) {
    auto* d = static_cast<EchoDevice*>(handle);
    if (d != nullptr) S().current = d;
    return d;
  }

  static int32_t Create(int32_t deviceId, void** handle) {
    State& s = S();
    if (s.createResult != 0) return s.createResult;
    if (deviceId < 0 || deviceId > 62 || s.devices.count(deviceId) != 0) return 1202;
    auto device = std::make_unique<EchoDevice>();
    device->id = deviceId;
    *handle = device.get();
    s.devices[deviceId] = std::move(device);
    return 0;
  }
  static int32_t Start(void* handle, uint32_t*) {
    EchoDevice* d = Select(handle);
    if (d == nullptr) return 1200;
    if (S().startResult != 0) return S().startResult;
    ++d->starts;
    return 0;
  }
  static int32_t Update(void* handle, uint16_t dtMs) {
    EchoDevice* d = Select(handle);
    if (d == nullptr) return 1200;
    ++d->updates;
    d->lastDt = dtMs;
    if (d->dts.size() < 4096) d->dts.push_back(dtMs);
    if (S().onUpdate != nullptr) S().onUpdate(*d, dtMs);
    if (S().sendStatus) {
      uint8_t payload[16] = {};
      payload[0] = static_cast<uint8_t>(dtMs);
      payload[1] = static_cast<uint8_t>(dtMs >> 8);
      std::memcpy(payload + 2, &d->updates, sizeof(d->updates));
      (void)S().host.SendFrame(EchoStatusId(static_cast<uint32_t>(d->id)), sizeof(payload), payload, 1);
    }
    const auto extra = S().extraFrames.find(d->id);
    if (extra != S().extraFrames.end()) {
      for (const EchoFrame& f : extra->second) {
        (void)S().host.SendFrame(f.arbId, static_cast<uint32_t>(f.data.size()), f.data.data(), 1);
      }
    }
    return 0;
  }
  static int32_t Reserved() { return 0; }
  static int32_t SetPhysicsInput(void* handle, size_t length, const char* name, double value) {
    EchoDevice* d = Select(handle);
    if (d == nullptr) return 1200;
    if (std::string_view(name, length) != "Value") return 1201;
    d->value = value;
    d->lastError = 0;
    return 0;
  }
  static int32_t GetPhysicsValue(void* handle, size_t length, const char* name, double* value) {
    EchoDevice* d = Select(handle);
    if (d == nullptr) return 1200;
    if (std::string_view(name, length) != "Value") {
      d->lastError = 1201;
      return 1201;
    }
    *value = d->value;
    d->lastError = 0;
    return 0;
  }
  static int32_t GetLastError() { return S().current != nullptr ? S().current->lastError : 0; }
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    State& s = S();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (s.recordRobotFrames) {
      std::lock_guard lock(s.robotFramesMutex);
      s.robotFrames.push_back({arbId, std::vector<uint8_t>(bytes, bytes + length), 0});
    }
    if (s.onRobotFrame != nullptr) s.onRobotFrame(arbId);
    if ((arbId & 0xFFFFFFC0u) == kEchoRequestBase) {
      const int32_t n = static_cast<int32_t>(arbId & 0x3F);
      if (s.devices.count(n) != 0) (void)s.host.SendFrame(EchoReplyId(static_cast<uint32_t>(n)), length, data, 0);
    }
    return s.robotFrameResult;
  }
  static int32_t DeviceFrameIn(uint32_t arbId, uint32_t length, const void* data, uint32_t deviceId) {
    State& s = S();
    EchoDevice* d = Device(static_cast<int32_t>(deviceId));
    if (d == nullptr) return 0;
    ++s.deviceFramesIn;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (s.recordDeviceFrames) d->deviceFrames.push_back({arbId, std::vector<uint8_t>(bytes, bytes + length), deviceId});
    if (s.answerDeviceFrames) (void)s.host.SendFrame(EchoReplyId(deviceId), length, data, 0);
    return 0;
  }
  static int32_t GetWantedArbIds(void* handle, std::vector<uint32_t>* ids) {
    EchoDevice* d = Select(handle);
    if (d == nullptr) return 1200;
    const auto it = S().wanted.find(d->id);
    if (it == S().wanted.end()) return -10005;
    ids->insert(ids->end(), it->second.begin(), it->second.end());
    return 0;
  }
  static int32_t GetArbIdFilter(void*, std::unordered_set<uint32_t>* ids, uint32_t* mask) {
    State& s = S();
    ++s.filterQueries;
    if (s.filterIds.empty()) return -10005;
    *ids = s.filterIds;
    *mask = s.filterMask;
    return 0;
  }
};

}  // namespace kyvo::test
