#pragma once
// The state block of one simulated legacy IMU. Everything the IMU's firmware keeps lives
// here, per device: the status schedule and frame state, the fused heading, the settings
// flags, the active tuning and the accumulated-rotation counters too, so two IMUs of one
// process never share a heading, a period or a control word. Only the constant identity
// record is held once by the plug-in.
#include <array>
#include <cstdint>

#include "legacy_firmware/firmware_frames.h"
#include "legacy_firmware/id_handshake.h"
#include "legacy_firmware/transfer_endpoint.h"
#include "legacy_framework/firmware_can.h"
#include "legacy_framework/sim_device_header.h"

namespace kyvo::simdevices::ostrelimu {

inline constexpr uint8_t kDeviceType = 0x15;
inline constexpr size_t kStatusEntries = 15;
inline constexpr size_t kTuningWords = 9;
inline constexpr size_t kTransferBufferSize = legacy::TransferEndpoint::kRequestCapacity;  // 1537
inline constexpr size_t kResponseBufferSize = 1538;
inline constexpr size_t kCalibrationBlockSize = 312;

// A heading that only starts counting at its first change: the first Add marks it started
// and leaves the sum alone.
struct ImuHeadingAccumulator {
  float reference = 0.0f;  // kept by the record, used by no operation of this model
  float sum = 0.0f;
  uint16_t started = 0;

  float Add(float d);
  // The sum in frame units of 8192 per 360 degrees, cut toward zero, saturating.
  int32_t ToFrameUnits() const;
};

struct FusedHeadingState {
  float fusedHeading = 0.0f;  // degrees, not wrapped
  uint16_t fuseFlags = 0;
  uint16_t goodCriteriaCnt = 0;
  uint16_t fusionStatus = 0;

  void Reset() { *this = FusedHeadingState{}; }
  void Set(float x) { fusedHeading = x; }
  void Add(float d) { fusedHeading += d; }
};

struct ImuStatusEntry {
  uint8_t counter = 0;   // milliseconds counted since the entry last became due
  uint8_t periodMs = 0;  // 0: off
};

struct ImuStatusSchedule {
  std::array<ImuStatusEntry, kStatusEntries> entries{};
  uint16_t pending = 0;  // bit i: entry i is due
};

struct ImuFrameState {
  static constexpr uint32_t kBootMarker = 0x12345678;
  std::array<uint8_t, 4> controlWord{};
  bool bootSent = false;
  uint32_t bootMarker = 0;
  uint32_t bootCount = 0;
  std::array<uint8_t, 2> versionWord{};  // in the order sent
};

struct SimDeviceState;

// What a reset request or a number change leaves for later passes.
struct ImuDiagnosticState {
  uint32_t requestTxId = 0;
  uint16_t delayedCountdown = 0;
  uint32_t delayedAction = 0;  // 1 or 2
  uint32_t pendingNumber = 0;
  uint16_t pendingCountdown = 0;
  void (*numberChangeAction)(SimDeviceState& s) = nullptr;
};

struct SimDeviceState : legacy::SimDeviceHeader {
  // CAN layer, device-id handshake and transfer endpoints.
  legacy::FirmwareReceiveRing rx;
  legacy::FirmwareTransmitQueue tx;
  legacy::IdHandshake renumber;
  legacy::TransferEndpoint endpoints;
  std::array<uint8_t, kTransferBufferSize> transferBuffer{};
  std::array<uint8_t, kResponseBufferSize> responseBuffer{};
  ImuDiagnosticState diagnostics;
  bool storedBlockValid = false;
  std::array<uint8_t, kCalibrationBlockSize> calibrationBlock{};

  // Status frames and faults.
  ImuStatusSchedule schedule;
  ImuFrameState frames;
  uint16_t faults = 0;
  uint16_t stickyFaults = 0;
  uint16_t faultWordC = 0;
  uint16_t faultWordD = 0;

  // Operating state and clock.
  int32_t stateCode = 0;
  uint16_t msCounter = 0;
  uint16_t uptimeSeconds = 0;
  int32_t temperatureCalibration = 0;

  // Headings and parameters.
  bool ostrelAttached = false;
  ImuHeadingAccumulator yaw;
  ImuHeadingAccumulator accumulatorB;
  ImuHeadingAccumulator accumulatorC;
  float rawHeading = 0.0f;
  float compassHeading = 0.0f;
  FusedHeadingState fused;
  uint8_t calibrationBits = 0;
  uint8_t calibrationMode = 0;
  uint8_t settingsFlags = 0;
  std::array<uint16_t, kTuningWords> storedTuning{};
  std::array<uint16_t, kTuningWords> activeTuning{};
  std::array<int32_t, 3> accumCounts{};
  float accumScale = 0.0f;  // degrees per count; nothing sets it
};

}  // namespace kyvo::simdevices::ostrelimu
