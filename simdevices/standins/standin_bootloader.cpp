// What a stand-in device answers to a firmware update: it restarts into its bootloader when
// asked (and comes back under a new dynamic id), reports that its application does not run,
// erases, takes sectors, tells whether the image it holds is valid, and restarts into the new
// application. The image counts as valid once it was erased and at least one sector written.
// In its bootloader the device runs no application: its output rests, and it takes no frame of
// the robot program and sends none of its status frames. The application comes back through a
// start, as after power-on (the program sees the reset), with what the device stores kept.
#include <utility>
#include <vector>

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

bool StandinDevice::HoldsApplication() const noexcept {
  return boot_.erased ? !boot_.sectors.empty() : boot_.applicationValid;
}

void StandinDevice::Restart(bool intoBootloader) {
  boot_.erased = false;
  ++boot_.restarts;
  if (!intoBootloader) {
    // The answer goes out first; the start would drop the transfer that carries it.
    boot_.applicationStartDue = true;
    return;
  }
  boot_.inBootloader = true;
  // The application stops: no enable, no request, nothing driven (a follower of the device
  // rests at once), and the reported output at rest.
  robotEnabled_ = false;
  enableAgeMs_ = kEnableTimeoutMs + 1;
  held_.clear();
  heldTaken_ = 0;
  control_ = AppliedControl{};
  orchestraTone_ = false;
  appliedDrive_ = Drive{};
  followerDrive_ = Drive{};
  if (traits_->motor) StepMotor(0, 0);
  DeriveSensorSignals(0);
  dynId_.Start();
}

void StandinDevice::StartApplication() {
  std::map<uint16_t, int32_t> configs = std::move(configs_);
  const uint32_t number = number_;
  std::string name = std::move(name_);
  // The firmware restarts, not the world around it: the magnet, the target, the battery, the
  // switches and the turning rotor are where they were, so what the simulation gave the device's
  // inputs stays given (less what one-value writes had added, which the restart forgets).
  std::vector<std::pair<uint16_t, double>> given;
  for (const PhysicsName& p : traits_->physics) {
    if (p.op == PhysicsOp::Set || p.op == PhysicsOp::SetGet || p.op == PhysicsOp::Add) {
      given.emplace_back(p.spn, signals_.Get(p.spn) - Offset(p.spn));
    }
  }
  const Rotor rotor = rotor_;
  const SensorState sensor = sensor_;
  const bool forwardPin = limits_.forwardPin;
  const bool reversePin = limits_.reversePin;
  Start();
  for (const auto& [spn, value] : given) signals_.Set(spn, value + Offset(spn));
  rotor_ = rotor;
  // The feedback counts from where the rotor is now, as it did from the first position given.
  if (rotor_.positionGiven) PlaceRotor(feedback_, Polarity() * rotor_.position);
  sensor_.inputs = sensor.inputs;
  sensor_.keptLevel = sensor.keptLevel;
  sensor_.detected = sensor.detected;
  limits_.forwardPin = forwardPin;
  limits_.reversePin = reversePin;
  boot_.inBootloader = false;
  boot_.applicationStartDue = false;
  configs_ = std::move(configs);
  number_ = number;
  dynId_.SetNumber(number_);
  name_ = std::move(name);
  ConfigurationChanged();
  DeriveSensorSignals(0);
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
      boot_.applicationValid = HoldsApplication();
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
      if (!boot_.applicationStartDue) Restart(false);
      return {0xF8};
    default:
      return {kNegative, code, kServiceNotSupported};
  }
}

}  // namespace kyvo::simdevices::standins
