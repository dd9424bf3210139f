// What a stand-in device answers to a firmware update: it restarts into its bootloader when
// asked (and comes back under a new dynamic id), reports that its application does not run,
// erases, takes sectors, tells whether the image it holds is valid, and restarts into the new
// application. The image counts as valid once it was erased and at least one sector written.
#include "standin_device.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace {

constexpr uint8_t kEnterBootloader = 0xB9;
constexpr uint8_t kVersionQuery = 0xB5;
constexpr uint8_t kErase = 0xB7;
constexpr uint8_t kSector = 0xB1;
constexpr uint8_t kRunApplication = 0xB8;
constexpr uint8_t kConditionsNotCorrect = 0x22;
// The oldest application version the bootloader takes (high byte, low byte).
constexpr uint8_t kMinimumAppHigh = 0;
constexpr uint8_t kMinimumAppLow = 0;
constexpr size_t kSectorHeader = 5;  // B1 and the big-endian target address

}  // namespace

void StandinDevice::Restart(bool intoBootloader) {
  boot_.inBootloader = intoBootloader;
  boot_.erased = false;
  ++boot_.restarts;
  dynId_.Start();
}

std::vector<uint8_t> StandinDevice::HandleBootloaderMessage(const std::vector<uint8_t>& request) {
  if (request.empty()) return {};
  const uint8_t code = request[0];
  if (!boot_.inBootloader) {
    if (code != kEnterBootloader) return {};
    // The answer goes out on the current address before the device restarts.
    Restart(true);
    return {0xF9};
  }
  switch (code) {
    case kPresence:
    case kInformation:
      // The bootloader answers these as the application does, so a device left in its
      // bootloader is still found and listed (and can be flashed again).
      return {};
    case kEnterBootloader:
      return {0xF9};
    case kStatus:
      return {0xFB, 0x00};  // the application does not run
    case kVersionQuery:
      if (boot_.erased) boot_.applicationValid = !boot_.sectors.empty();
      return {0xF5, static_cast<uint8_t>(boot_.applicationValid ? 1 : 0), kMinimumAppHigh, kMinimumAppLow};
    case kErase:
      boot_.sectors.clear();
      boot_.erased = true;
      boot_.applicationValid = false;
      ++boot_.erases;
      return {0xF7};
    case kSector: {
      if (!boot_.erased) return {kNegative, kSector, kConditionsNotCorrect};
      if (request.size() <= kSectorHeader) return {kNegative, kSector, kBadLength};
      const uint32_t address = static_cast<uint32_t>(request[1]) << 24 | static_cast<uint32_t>(request[2]) << 16 |
                               static_cast<uint32_t>(request[3]) << 8 | request[4];
      boot_.sectors[address].assign(request.begin() + kSectorHeader, request.end());
      return {0xF1};
    }
    case kRunApplication:
      if (!boot_.applicationValid) return {kNegative, kRunApplication, kConditionsNotCorrect};
      Restart(false);
      return {0xF8};
    default:
      return {kNegative, code, kServiceNotSupported};
  }
}

}  // namespace kyvo::simdevices::standins
