// The follower's twelve status frames: the motor controller's frames with device type 1,
// except for those that carry sensor-port or supply readings.
#include <algorithm>
#include <array>

#include "gandelb_plugin.h"
#include "sim_firmware.h"
#include "status_builders.h"

namespace kyvo::simdevices::gandelb {
namespace {

using ferrikb::StatusEntry;
using ferrikb::SimFirmware::Current;
using namespace ferrikb::SimFirmware::StatusBuilders;

constexpr uint8_t kLimitBits = 0xC0;          // byte 3: the two limit-switch inputs
constexpr uint8_t kCurrentLimitingBit = 0x20;  // byte 5

bool ConfigBit(unsigned bit) { return ((Current().sensorSelect.configFlags >> bit) & 1u) != 0; }

// The general status: no limit switches (both read open) and no current limiter.
uint8_t BuildFollowerGeneral(uint8_t* out) {
  const uint8_t length = BuildGeneral(out);
  out[3] = static_cast<uint8_t>(out[3] | kLimitBits);
  out[5] = static_cast<uint8_t>(out[5] & ~kCurrentLimitingBit);
  return length;
}

// The bus-voltage status byte and the primary sensor kind; no analog sensor, no temperature.
uint8_t BuildSupply(uint8_t* out) {
  const ferrikb::SimDeviceState& s = Current();
  out[0] = static_cast<uint8_t>(std::min<uint16_t>(s.timed.busVoltageByte, 255));
  out[1] = static_cast<uint8_t>((s.sensorSelect.selection & 0x0Fu) | (ConfigBit(3) ? 0x10u : 0u) |
                                (ConfigBit(2) ? 0x20u : 0u) | (ConfigBit(14) ? 0x40u : 0u));
  return 8;
}

// Only the averaged raw bus voltage.
uint8_t BuildBusRaw(uint8_t* out) {
  const uint32_t bus = Current().timed.busVoltageRaw & 0x3FFu;
  out[4] = static_cast<uint8_t>(bus >> 8);
  out[5] = static_cast<uint8_t>(bus);
  return 8;
}

constexpr std::array<StatusEntry, 12> kFollowerStatus = {{
    {0x010401C0, 10, &BuildFollowerGeneral},
    {0x01041440, 20, &BuildFeedback},
    {0x010414C0, 160, &BuildSupply},
    {0x01041540, 0, &BuildBusRaw},
    {0x01041580, 0, &BuildStore},
    {0x01041600, 0, &BuildProfileBuffer},
    {0x01041640, 0, &BuildProfileStatus0},
    {0x010416C0, 160, &BuildAuxFeedback},
    {0x01041700, 160, &BuildLoop0},
    {0x01041740, 250, &BuildLoop1},
    {0x01041780, 160, &BuildVersion},
    {0x01041C00, 0, &BuildProfileStatus1},
}};

}  // namespace

const ferrikb::FirmwareVariant& FollowerVariant() {
  static constexpr ferrikb::FirmwareVariant kBuild{legacy::LegacyModel::GandelB, 0x01, false, 2, kFollowerStatus,
                                                   0x63, &BusVoltage::Measure, &BusVoltage::LoadCalibration};
  return kBuild;
}

}  // namespace kyvo::simdevices::gandelb
