// The plug-in side of the stand-in devices: the exports of device kinds 4 to 10, each with its
// own table of devices, all on the same generic device model. Every entry point runs under the
// simulation engine's lock, so the tables need no lock of their own; nothing throws across.
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "platform/status_code.h"
#include "sim/sim_plugin_interface.h"
#include "never_destroyed.h"
#include "standin_device.h"
#include "standin_lookup.h"

namespace kyvo::simdevices::standins {

namespace {

using vireon::StatusCode;

// Device numbers on the bus.
constexpr int32_t kMaxDeviceId = 62;

struct Device {
  StandinDevice model;
  int32_t lastError = 0;
};

struct Library {
  int32_t (*send)(uint32_t, uint32_t, const void*, uint32_t) = nullptr;
  std::map<int32_t, std::unique_ptr<Device>> devices;
  std::set<const void*> handles;  // the devices' addresses, to check a handle the engine passes
  Device* current = nullptr;      // the device the latest per-device call addressed
};

template <int32_t Kind>
struct Plugin {
  static Library& Lib() {
    static NeverDestroyed<Library> library;
    return library.Get();
  }

  static Device* Find(void* handle) {
    if (!Lib().handles.contains(handle)) return nullptr;
    return Lib().current = static_cast<Device*>(handle);
  }

  static int32_t Create(int32_t deviceId, void** handle) {
    if (handle == nullptr) return StatusCode::InvalidParamValue;
    if (deviceId < 0 || deviceId > kMaxDeviceId) return StatusCode::SimDeviceAlreadyExists;
    try {
      auto it = Lib().devices.find(deviceId);
      // A device the engine forgot is still held here: it is handed out again, and the
      // engine's Start brings it back to its power-on state.
      if (it == Lib().devices.end()) {
        const auto number = static_cast<uint32_t>(deviceId);
        auto device = std::make_unique<Device>(Device{StandinDevice(*FindModelTraits(Kind), number)});
        it = Lib().devices.emplace(deviceId, std::move(device)).first;
        Lib().handles.insert(it->second.get());
      }
      *handle = it->second.get();
      Lib().current = it->second.get();
      return StatusCode::OK;
    } catch (...) {
      return StatusCode::GeneralError;
    }
  }

  static int32_t Start(void* handle, uint32_t*) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    d->model.Start();
    return d->lastError = StatusCode::OK;
  }

  static int32_t Update(void* handle, uint16_t dtMs) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    d->model.Update(dtMs, Lib().send);
    return StatusCode::OK;
  }

  static int32_t Reserved() { return StatusCode::OK; }

  static int32_t SetPhysicsInput(void* handle, size_t nameLength, const char* name, double value) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    if (name == nullptr && nameLength != 0) return d->lastError = StatusCode::SimPhysicsTypeNotSupported;
    return d->lastError = d->model.SetPhysicsInput(std::string_view(name, nameLength), value);
  }

  static int32_t GetPhysicsValue(void* handle, size_t nameLength, const char* name, double* value) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    if ((name == nullptr && nameLength != 0) || value == nullptr) {
      return d->lastError = StatusCode::SimPhysicsTypeNotSupported;
    }
    return d->lastError = d->model.GetPhysicsValue(std::string_view(name, nameLength), value);
  }

  static int32_t GetLastError() { return Lib().current == nullptr ? 0 : Lib().current->lastError; }

  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    if (length > 64 || (data == nullptr && length != 0)) return StatusCode::OK;
    for (auto& [id, device] : Lib().devices) {
      device->model.RobotFrame(arbId, length, static_cast<const uint8_t*>(data), Lib().send);
    }
    return StatusCode::OK;
  }

  // The stand-ins take nothing from other simulated devices.
  static int32_t DeviceFrameIn(uint32_t, uint32_t, const void*, uint32_t) { return StatusCode::OK; }
  static int32_t GetWantedArbIds(void* handle, std::vector<uint32_t>*) {
    return Find(handle) == nullptr ? StatusCode::SimDeviceNotFound : StatusCode::OK;
  }
  static int32_t GetArbIdFilter(void*, std::unordered_set<uint32_t>*, uint32_t*) { return StatusCode::NotSupported; }

  static int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    Lib().send = host.SendFrame;
    BindSimApi<Plugin>(api);
    return StatusCode::OK;
  }
};

template <int32_t Kind>
const StandinDevice* Held(int32_t deviceId) {
  const auto& devices = Plugin<Kind>::Lib().devices;
  const auto it = devices.find(deviceId);
  return it == devices.end() ? nullptr : &it->second->model;
}

}  // namespace

const StandinDevice* FindStandinDevice(int32_t kind, int32_t deviceId) noexcept {
  switch (kind) {
    case 4: return Held<4>(deviceId);
    case 5: return Held<5>(deviceId);
    case 6: return Held<6>(deviceId);
    case 7: return Held<7>(deviceId);
    case 8: return Held<8>(deviceId);
    case 9: return Held<9>(deviceId);
    case 10: return Held<10>(deviceId);
    default: return nullptr;
  }
}

}  // namespace kyvo::simdevices::standins

#define KYVO_STANDIN_EXPORT(kind, exportName)                                                 \
  int32_t exportName(const _SimLibInterface_t& host, _SimApiInterface_t& api) {               \
    return kyvo::simdevices::standins::Plugin<kind>::Init(host, api);                          \
  }
KYVO_STANDIN_EXPORT(4, SIMULATION_NOVA_FerrikQ_InitLibrary)
KYVO_STANDIN_EXPORT(5, SIMULATION_NOVA_Rotalis_InitLibrary)
KYVO_STANDIN_EXPORT(6, SIMULATION_NOVA_Ostrel2_InitLibrary)
KYVO_STANDIN_EXPORT(7, SIMULATION_NOVA_FerrikQE_InitLibrary)
KYVO_STANDIN_EXPORT(8, SIMULATION_NOVA_Farsel_InitLibrary)
KYVO_STANDIN_EXPORT(9, SIMULATION_NOVA_Pindra_InitLibrary)
KYVO_STANDIN_EXPORT(10, SIMULATION_NOVA_Glowen_InitLibrary)
#undef KYVO_STANDIN_EXPORT
