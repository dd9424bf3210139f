#pragma once
// The identity record a legacy device reports, and the device kinds that share the firmware
// services. One record per plug-in: every boot writes the same constant bytes, so the devices
// of one plug-in share it safely.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kyvo::simdevices::legacy {

enum class LegacyModel : uint8_t {
#define LEGACY_MODEL(name, deviceType, identity) name,
#include "legacy_firmware/legacy_models_table.def"
#undef LEGACY_MODEL
};

// The device-type byte (bits 24-28 of the arbitration id) of a model.
uint8_t DeviceTypeOf(LegacyModel model);

class FirmwareIdentity {
 public:
  static constexpr uint16_t kVersionWord = 0x0016;
  static constexpr size_t kRecordSize = 20;

  explicit FirmwareIdentity(LegacyModel model) : model_(model) {}

  // Boot step: writes the model's record.
  void Write();
  // Stores the version word and returns its address; the status and identity code read it
  // right after.
  const uint16_t* VersionWord();
  const std::array<uint8_t, kRecordSize>& Record() const { return record_; }
  // The identity answer of the diagnostic service after its service byte: the version word,
  // low byte first, then the record.
  std::array<uint8_t, 2 + kRecordSize> Answer();

 private:
  LegacyModel model_;
  std::array<uint8_t, kRecordSize> record_{};
  uint16_t version_ = 0;
};

}  // namespace kyvo::simdevices::legacy
