// The plug-in side of the stand-in devices: the exports of device kinds 4 to 10, each with its
// own table of devices, all on the same generic device model. Every entry point runs under the
// simulation engine's lock, so the tables need no lock of their own; nothing throws across.
#include <array>
#include <bit>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "platform/status_code.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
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
  int32_t id = 0;
  StandinDevice::ListenFields listening{};  // as entered in the library's listener masks
  uint64_t round = 0;                       // the engine step that stepped it last (0: off the bus)
  bool yielded = false;                     // off the bus until its next step or start
};

// The engine's steps as the stand-ins see them, over every stand-in model: each step updates
// every device the engine holds once, so a device updated a second time begins the next step.
// The engine forgets a device it destroys without a word to the plug-in; a device it did not
// step in the latest step is no longer on the bus and must not answer what the robot sends
// (a forgotten device of another model with the same number would answer in place of the new
// one). A device started since the latest step is on the bus; its start takes every other
// device that answers to its frames (same device type and number) off the bus until that one's
// next step, so a device forgotten when no other stand-in was left to step does not answer for
// it, and one the engine still holds is back within a step. A device taken off keeps its round:
// stepped first of all, it still starts the new step, or it would lag the others by one step
// for good and never answer again.
struct StepRounds {
  uint64_t current = 1;
  void Started(Device& d) const {
    d.round = current;
    d.yielded = false;
  }
  void Stepped(Device& d) {
    if (d.round == current) ++current;
    d.round = current;
    d.yielded = false;
  }
  // A part of an engine step begins a round of its own, whichever device it steps first (one made
  // during a stall joins the step at a later part); the devices it steps are on the bus.
  void NewRound() { ++current; }
  void SteppedInRound(Device& d) const {
    d.round = current;
    d.yielded = false;
  }
  static void Yield(Device& d) { d.yielded = true; }
  bool OnBus(const Device& d) const { return d.round == current && !d.yielded; }
};

// Every plug-in entry point runs under the engine's lock.
StepRounds& Rounds() {
  static NeverDestroyed<StepRounds> rounds;
  return rounds.Get();
}

// The part of an engine step the stand-ins last ran (its end on the engine's clock and its start
// in the step): the first update of another part begins it.
struct PartSeen {
  int64_t endNs = 0;
  uint16_t doneMs = 0;
};
PartSeen& LastPart() {
  static NeverDestroyed<PartSeen> part;
  return part.Get();
}

// Before the first device runs a part of an engine step, every device of every stand-in model that
// runs in the step takes the robot frames it held for the part.
void TakeHeldFramesOfEveryModel(const StandinDevice::StepPart& part);

struct Library {
  int32_t (*send)(uint32_t, uint32_t, const void*, uint32_t) = nullptr;
  std::map<int32_t, std::unique_ptr<Device>> devices;
  std::set<const void*> handles;  // the devices' addresses, to check a handle the engine passes
  Device* current = nullptr;      // the device the latest per-device call addressed
  // A robot frame addressed by device field goes only to the devices listening on that field:
  // per field, a mask of device ids (bit n: device id n). Kept up to date after every call
  // into a device, since a frame or a step may renumber it or grant it a dynamic id.
  std::array<Device*, kMaxDeviceId + 1> byId{};
  std::array<uint64_t, 64> listeners{};
  // The devices that hold each device number now, as a mask of device ids (renumbering moves a
  // device's bit): how another device finds the one its configuration names.
  std::array<uint64_t, 64> numbered{};
};

// Enters a device's present listening fields in the masks, in place of the ones it had.
void Relisten(Library& lib, Device& d) {
  const StandinDevice::ListenFields now = d.model.Listening();
  if (now == d.listening) return;
  const uint64_t bit = uint64_t{1} << d.id;
  for (const int32_t field : {d.listening.number, d.listening.dynamicId}) {
    if (field >= 0) lib.listeners[static_cast<size_t>(field)] &= ~bit;
  }
  for (const int32_t field : {now.number, now.dynamicId}) {
    if (field >= 0) lib.listeners[static_cast<size_t>(field)] |= bit;
  }
  if (d.listening.number >= 0) lib.numbered[static_cast<size_t>(d.listening.number)] &= ~bit;
  if (now.number >= 0) lib.numbered[static_cast<size_t>(now.number)] |= bit;
  d.listening = now;
}

// A device of any stand-in model by kind and number (every plug-in runs under the engine's lock).
const StandinDevice* AnyPeer(int32_t kind, uint32_t number);

// Takes the devices of every stand-in model that answer to the frames of `device type, number`
// off the bus until their next step, but `starting`.
void YieldNumber(uint8_t deviceType, int32_t number, const Device* starting);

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
        auto device = std::make_unique<Device>(Device{StandinDevice(*FindModelTraits(Kind), number), 0, deviceId});
        it = Lib().devices.emplace(deviceId, std::move(device)).first;
        Lib().handles.insert(it->second.get());
        Lib().byId[static_cast<size_t>(deviceId)] = it->second.get();
        it->second->model.SetPeerLookup(&AnyPeer);
        Relisten(Lib(), *it->second);
      }
      *handle = it->second.get();
      Lib().current = it->second.get();
      return StatusCode::OK;
    } catch (...) {
      return StatusCode::GeneralError;
    }
  }

  // The device of this model that holds device number `number` now, as its status frames reach
  // the others on the bus (the number it was made with counts only while it keeps it). Of
  // several with one number, the one with the lowest device id that the engine still steps: a
  // device the engine destroyed keeps its number here but is off the bus.
  static const StandinDevice* Peer(uint32_t number) {
    if (number >= Lib().numbered.size()) return nullptr;
    const uint64_t holders = Lib().numbered[number];
    if (holders == 0) return nullptr;
    const auto device = [](uint64_t mask) { return &Lib().byId[static_cast<size_t>(std::countr_zero(mask))]->model; };
    if ((holders & (holders - 1)) == 0) return device(holders);
    const int64_t now = vireon6::utils::GetTimeNs();
    for (uint64_t mask = holders; mask != 0; mask &= mask - 1) {
      if (device(mask)->Stepped(now)) return device(mask);
    }
    return device(holders);
  }

  static int32_t Start(void* handle, uint32_t*) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    d->model.Start();
    YieldNumber(static_cast<uint8_t>(FindModelTraits(Kind)->modelCode & 0xFFu), d->model.Listening().number, d);
    Rounds().Started(*d);
    // The start is heard as it happens, not at the first step: a device object that starts
    // its device hears that start before its constructor returns.
    d->model.SendStartFrame(Lib().send);
    Relisten(Lib(), *d);
    return d->lastError = StatusCode::OK;
  }

  // The devices the engine stepped through the previous part, or started since.
  static void TakeHeldFramesBefore(const StandinDevice::StepPart& part) {
    for (auto& [id, device] : Lib().devices) {
      if (device->round != Rounds().current) continue;
      device->model.TakeHeldFramesBefore(part);
      Relisten(Lib(), *device);
    }
  }

  static void Yield(uint8_t deviceType, int32_t number, const Device* starting) {
    if ((FindModelTraits(Kind)->modelCode & 0xFFu) != deviceType || number < 0) return;
    for (auto& [id, device] : Lib().devices) {
      if (device.get() != starting && device->listening.number == number) StepRounds::Yield(*device);
    }
  }

  static int32_t Update(void* handle, uint16_t dtMs) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    // A late engine step comes in parts, every device through each in turn: the device runs the
    // part's milliseconds and makes up the step's frames as for the whole step.
    const vireon::platform::SimStepPart p = vireon::platform::SimEngine::StepPartOf(dtMs);
    const StandinDevice::StepPart part{p.stepMs, p.doneMs, p.ms, p.endNs};
    PartSeen& seen = LastPart();
    if (part.endNs == 0) {
      Rounds().Stepped(*d);  // called outside an engine step
    } else {
      if (part.endNs != seen.endNs || part.doneMs != seen.doneMs) {
        seen = {part.endNs, part.doneMs};
        TakeHeldFramesOfEveryModel(part);
        Rounds().NewRound();
      }
      Rounds().SteppedInRound(*d);
    }
    d->model.Update(part, Lib().send);
    Relisten(Lib(), *d);
    return StatusCode::OK;
  }

  static int32_t Reserved() { return StatusCode::OK; }

  static int32_t SetPhysicsInput(void* handle, size_t nameLength, const char* name, double value) {
    Device* d = Find(handle);
    if (d == nullptr) return StatusCode::SimDeviceNotFound;
    if (name == nullptr && nameLength != 0) return d->lastError = StatusCode::SimPhysicsTypeNotSupported;
    // Set while the engine was behind, the input is held for the part of the step it came in.
    const uint16_t arrivalMs = vireon::platform::SimEngine::ArrivalMsOf();
    return d->lastError = d->model.SetPhysicsInput(std::string_view(name, nameLength), value, arrivalMs);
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

  // Devices take a frame in the order of their ids, whichever way it is addressed.
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    if (length > 64 || (data == nullptr && length != 0)) return StatusCode::OK;
    Library& lib = Lib();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Where the frame falls in the engine's next step, should the engine be behind.
    const uint16_t arrivalMs = vireon::platform::SimEngine::ArrivalMsOf();
    switch (StandinDevice::ReachOf(*FindModelTraits(Kind), arbId)) {
      case StandinDevice::Reach::None:
        break;
      case StandinDevice::Reach::Every:
        for (auto& [id, device] : lib.devices) {
          if (!Rounds().OnBus(*device)) continue;
          device->model.RobotFrame(arbId, length, bytes, lib.send, arrivalMs);
          Relisten(lib, *device);
        }
        break;
      case StandinDevice::Reach::ByField:
        // The devices listening when the frame came: one the frame makes listen takes the next.
        for (uint64_t mask = lib.listeners[arbId & 0x3Fu]; mask != 0; mask &= mask - 1) {
          Device& device = *lib.byId[static_cast<size_t>(std::countr_zero(mask))];
          if (!Rounds().OnBus(device)) continue;
          device.model.RobotFrame(arbId, length, bytes, lib.send, arrivalMs);
          Relisten(lib, device);
        }
        break;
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
    // The engine loads the library when it holds none of its devices (its first device, or the
    // first after the engine was cleared): every device held here is off the bus until started.
    for (auto& [id, device] : Lib().devices) device->round = 0;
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

void TakeHeldFramesOfEveryModel(const StandinDevice::StepPart& part) {
  Plugin<4>::TakeHeldFramesBefore(part);
  Plugin<5>::TakeHeldFramesBefore(part);
  Plugin<6>::TakeHeldFramesBefore(part);
  Plugin<7>::TakeHeldFramesBefore(part);
  Plugin<8>::TakeHeldFramesBefore(part);
  Plugin<9>::TakeHeldFramesBefore(part);
  Plugin<10>::TakeHeldFramesBefore(part);
}

void YieldNumber(uint8_t deviceType, int32_t number, const Device* starting) {
  Plugin<4>::Yield(deviceType, number, starting);
  Plugin<5>::Yield(deviceType, number, starting);
  Plugin<6>::Yield(deviceType, number, starting);
  Plugin<7>::Yield(deviceType, number, starting);
  Plugin<8>::Yield(deviceType, number, starting);
  Plugin<9>::Yield(deviceType, number, starting);
  Plugin<10>::Yield(deviceType, number, starting);
}

const StandinDevice* AnyPeer(int32_t kind, uint32_t number) {
  switch (kind) {
    case 4: return Plugin<4>::Peer(number);
    case 5: return Plugin<5>::Peer(number);
    case 6: return Plugin<6>::Peer(number);
    case 7: return Plugin<7>::Peer(number);
    case 8: return Plugin<8>::Peer(number);
    case 9: return Plugin<9>::Peer(number);
    case 10: return Plugin<10>::Peer(number);
    default: return nullptr;
  }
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
