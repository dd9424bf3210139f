#include "imu_plugin.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

SimDeviceState& State(legacy::SimDeviceHeader& h) { return static_cast<SimDeviceState&>(h); }
const SimDeviceState& State(const legacy::SimDeviceHeader& h) { return static_cast<const SimDeviceState&>(h); }

void Fresh(SimDeviceState& s) { ImuStatusSchedules::Init(s.schedule); }

legacy::LegacyFirmwareModel::StatePtr NewState() {
  auto* state = new SimDeviceState{};
  state->size = sizeof(SimDeviceState);
  Fresh(*state);
  return {state, [](legacy::SimDeviceHeader* h) { delete static_cast<SimDeviceState*>(h); }};
}

void PowerOn(legacy::SimDeviceHeader& h) {
  const legacy::SimDeviceHeader header = h;
  State(h) = SimDeviceState{};
  static_cast<legacy::SimDeviceHeader&>(h) = header;
  h.lastError = 0;
  h.listenIds.fill(legacy::kNoListenId);
  Fresh(State(h));
}

void Start(legacy::SimDeviceHeader& h, uint16_t deviceNumber) {
  ImuFirmware::Boot(State(h));
  ImuFirmware::Start(State(h), deviceNumber);
}

void Tick(legacy::SimDeviceHeader& h, uint16_t dtMs) { ImuFirmware::Tick(State(h), dtMs); }

int32_t Set(legacy::SimDeviceHeader& h, std::string_view name, double value) {
  return SetPhysicsInput(State(h), name, value);
}

int32_t Get(legacy::SimDeviceHeader& h, std::string_view name, double* value) {
  return GetPhysicsValue(State(h), name, value);
}

bool AnswersTo(const legacy::SimDeviceHeader& h, uint32_t deviceField) {
  const SimDeviceState& s = State(h);
  if (deviceField == (s.deviceNumber & 0x3Fu)) return true;
  return s.renumber.state == legacy::IdHandshake::kGranted && deviceField == s.renumber.ClaimedNumber();
}

constexpr legacy::LegacyFirmwareModel kHooks{&NewState, &PowerOn, &Start, &Tick, &Set, &Get, &AnswersTo};

}  // namespace

const legacy::LegacyFirmwareModel& OstrelImuModel::Hooks() { return kHooks; }

SimDeviceState* FindOstrelImuDevice(uint32_t deviceId) {
  legacy::SimDeviceHeader* h = OstrelImuPlugin::Registry().Find(deviceId);
  return h == nullptr ? nullptr : &State(*h);
}

}  // namespace kyvo::simdevices::ostrelimu
