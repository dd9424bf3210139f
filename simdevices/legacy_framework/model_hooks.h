#pragma once
// The LegacyFirmwareModel of a legacy plug-in whose state block `State` derives from
// SimDeviceHeader and holds the device-id handshake as `renumber`. `Steps` supplies the
// model's own steps as static functions:
//   void Fresh(State&)                      a new or powered-on block's set-up
//   void Start(State&, uint16_t number)     selects, boots and starts the device
//   void Tick(State&, uint16_t dtMs)        selects and runs one firmware pass
// and `SetPhysics` and `GetPhysics` are its physics-value calls (they select the device).
#include <cstdint>
#include <string_view>

#include "legacy_firmware/id_handshake.h"
#include "legacy_framework/sim_device_registry.h"

namespace kyvo::simdevices::legacy {

template <class State, class Steps, int32_t (*SetPhysics)(State&, std::string_view, double),
          int32_t (*GetPhysics)(State&, std::string_view, double*)>
struct ModelHooks {
  static State& Of(SimDeviceHeader& h) { return static_cast<State&>(h); }
  static const State& Of(const SimDeviceHeader& h) { return static_cast<const State&>(h); }

  static LegacyFirmwareModel::StatePtr NewState() {
    auto* state = new State{};
    state->size = sizeof(State);
    Steps::Fresh(*state);
    return {state, [](SimDeviceHeader* h) { delete static_cast<State*>(h); }};
  }

  // Back to the block at creation, keeping the framework's header.
  static void PowerOn(SimDeviceHeader& h) {
    const SimDeviceHeader header = h;
    Of(h) = State{};
    h = header;
    h.lastError = 0;
    h.listenIds.fill(kNoListenId);
    Steps::Fresh(Of(h));
  }

  static void Start(SimDeviceHeader& h, uint16_t deviceNumber) { Steps::Start(Of(h), deviceNumber); }
  static void Tick(SimDeviceHeader& h, uint16_t dtMs) { Steps::Tick(Of(h), dtMs); }
  static int32_t Set(SimDeviceHeader& h, std::string_view name, double value) {
    return SetPhysics(Of(h), name, value);
  }
  static int32_t Get(SimDeviceHeader& h, std::string_view name, double* value) {
    return GetPhysics(Of(h), name, value);
  }

  // Its number, or the new number its handshake has granted but not adopted yet.
  static bool AnswersTo(const SimDeviceHeader& h, uint32_t deviceField) {
    const State& s = Of(h);
    if (deviceField == (s.deviceNumber & 0x3Fu)) return true;
    return s.renumber.state == IdHandshake::kGranted && deviceField == s.renumber.ClaimedNumber();
  }

  static constexpr LegacyFirmwareModel kHooks{&NewState, &PowerOn, &Start, &Tick, &Set, &Get, &AnswersTo};

  // The state block of a device of `registry`, or null.
  static State* Find(const SimDeviceRegistry& registry, uint32_t deviceId) {
    SimDeviceHeader* h = registry.Find(deviceId);
    return h == nullptr ? nullptr : &Of(*h);
  }
};

}  // namespace kyvo::simdevices::legacy
