#pragma once
// The firmware side of a legacy device's CAN traffic: the 200-record receive ring that each
// firmware pass drains, the pump that moves frames between the firmware's rings and the plug-in
// framework, and the classification of a received frame by what its id says about the
// addressee. The transmit side is the shared 500-frame FirmwareTransmitQueue.
#include <array>
#include <cstddef>
#include <cstdint>

#include "legacy_firmware/firmware_frames.h"
#include "legacy_framework/sim_device_header.h"

namespace kyvo::simdevices::legacy {

// One received frame: the id, the length the framework reported (up to 64 for a CAN FD
// frame) and the first eight data bytes.
struct FwRxRecord {
  FirmwareFrame frame;
  uint8_t flags = 0;  // bit 0: extended data frame (the pump always sets it)
};

struct FirmwareReceiveRing {
  static constexpr int32_t kCapacity = 200;

  int32_t writeIndex = 0;
  int32_t readIndex = 0;
  int32_t count = 0;
  int32_t receivedTotal = 0;  // records the pump ever stored
  std::array<FwRxRecord, kCapacity> records{};

  uint16_t Count() const { return static_cast<uint16_t>(count); }
  // The oldest record; valid only while Count() is not 0.
  const FwRxRecord& Head() const { return records[static_cast<size_t>(readIndex)]; }
  void Pop();
  // Stores a frame as the newest record; false when the ring is full.
  bool Push(uint32_t arbId, uint32_t length, const uint8_t* data);
};

// Addressing kinds of a received frame (a mask).
enum FrameKind : uint8_t {
  kFrameNotForUs = 0,
  kFrameIdZero = 1,
  kFrameBroadcast = 2,  // device number 63
  kFrameOwnNumber = 4,
  kFramePendingNumber = 8,  // the confirmed new number of a renumbering
};

// Moves frames both ways: first the transmit queue, oldest first, to the device's frame
// sender until it refuses one (that frame stays at the head); then frames the framework holds
// for the device into the receive ring until none is left or the ring holds 200.
void PumpCan(SimDeviceHeader& device, FirmwareTransmitQueue& tx, FirmwareReceiveRing& rx);

// What a frame is to a device of device type `ownType` with number `ownNumber`; while a new
// number is confirmed (`pendingValid`), frames for `pendingNumber` also count.
uint8_t ClassifyFrame(const FwRxRecord& record, uint8_t ownType, uint16_t ownNumber, bool pendingValid,
                      uint16_t pendingNumber);

}  // namespace kyvo::simdevices::legacy
