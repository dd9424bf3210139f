#pragma once
// The builds of the motor controller's firmware model. The legacy motor controller and the
// legacy follower run one firmware: the follower is that firmware built for a device without
// a sensor port and with its own device type, status frames and bus-voltage input. A device's
// state block names its build; the model asks the selected block's build wherever the two
// differ, so everything they share is written once.
#include <cstddef>
#include <cstdint>
#include <span>

#include "legacy_firmware/firmware_identity.h"

namespace kyvo::simdevices::ferrikb {

// Fills the payload of one status frame (8 bytes, zeroed first); returns the length to send
// (0: nothing this time).
using StatusBuilder = uint8_t (*)(uint8_t* out);

struct StatusEntry {
  uint32_t baseId;  // with the build's device type; the device number is OR-ed in
  uint8_t defaultPeriod;
  StatusBuilder build;
};

struct FirmwareVariant {
  legacy::LegacyModel model;
  // The device-type byte (bits 24-28) of every id the device sends or owns.
  uint8_t deviceType;
  // Quadrature, analog and pulse-width inputs, tachometer and the attached-IMU link.
  bool sensorPort;
  // A stored sensor-selection nibble n selects the sensor kind (n - offset) mod 16.
  uint8_t sensorCodeOffset;
  // The status frames, lowest slot first (at most kStatusEntries).
  std::span<const StatusEntry> statusTable;
  // Byte 2 of the answer of diagnostic service 187.
  uint8_t serviceBBCode;
  // The bus-voltage measurement of the millisecond service; null: the motor controller's
  // supply measurement.
  void (*measureBus)();
  // Boot step after the stored-block check; null: nothing more to load.
  void (*loadBusCalibration)(bool valid, const uint8_t* block);
};

// The legacy motor controller's build.
const FirmwareVariant& MotorControllerVariant();

namespace SimFirmware {

// The build of the selected device.
const FirmwareVariant& Variant();
// `id` (a motor-controller id, device type 2) with the selected device's device type.
uint32_t OwnId(uint32_t id);

}  // namespace SimFirmware
}  // namespace kyvo::simdevices::ferrikb
