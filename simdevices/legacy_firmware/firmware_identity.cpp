/*
 * Looks up each model's device type and identity bytes in a constant table and builds the identity
 * answer from them. Write must run before Answer, or the record part is still zeros.
 */
#include "legacy_firmware/firmware_identity.h"

#include <algorithm>

namespace kyvo::simdevices::legacy {
namespace {

#define LEGACY_UNPACK(...) {__VA_ARGS__}
struct ModelRow {
  uint8_t deviceType;
  std::array<uint8_t, FirmwareIdentity::kRecordSize> identity;
};
constexpr ModelRow kModels[] = {
#define LEGACY_MODEL(name, deviceType, identity) {deviceType, LEGACY_UNPACK identity},
#include "legacy_firmware/legacy_models_table.def"
#undef LEGACY_MODEL
};
#undef LEGACY_UNPACK

// The table and the LegacyModel enum are generated from the same list, so the enum value is the
// row index.
const ModelRow& RowOf(LegacyModel model) { return kModels[static_cast<size_t>(model)]; }

}  // namespace

uint8_t DeviceTypeOf(LegacyModel model) { return RowOf(model).deviceType; }

void FirmwareIdentity::Write() { record_ = RowOf(model_).identity; }

const uint16_t* FirmwareIdentity::VersionWord() {
  version_ = kVersionWord;
  return &version_;
}

std::array<uint8_t, 2 + FirmwareIdentity::kRecordSize> FirmwareIdentity::Answer() {
  const uint16_t version = *VersionWord();
  std::array<uint8_t, 2 + kRecordSize> out{};
  // The version word 0x0016 goes out as 0x16, 0x00.
  out[0] = static_cast<uint8_t>(version & 0xFF);
  out[1] = static_cast<uint8_t>(version >> 8);
  std::copy(record_.begin(), record_.end(), out.begin() + 2);
  return out;
}

}  // namespace kyvo::simdevices::legacy
