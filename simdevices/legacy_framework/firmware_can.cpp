/*
 * Carries CAN frames between the plug-in framework and the firmware's rings, and works out whom a
 * received frame addresses. PumpCan empties the transmit queue into the device's sender, then
 * fills the receive ring through Push. Records leave the ring oldest first through Pop, and
 * ClassifyFrame judges one record without changing any state.
 */
#include "legacy_framework/firmware_can.h"

#include <algorithm>

namespace kyvo::simdevices::legacy {

void FirmwareReceiveRing::Pop() {
  if (count == 0) return;
  readIndex = readIndex == kCapacity - 1 ? 0 : readIndex + 1;
  --count;
}

bool FirmwareReceiveRing::Push(uint32_t arbId, uint32_t length, const uint8_t* data) {
  if (count >= kCapacity) return false;
  FwRxRecord& record = records[static_cast<size_t>(writeIndex)];
  record = FwRxRecord{};
  record.frame.arbId = arbId;
  record.flags = 1;
  // The length is kept as reported (a CAN FD frame keeps its full length); only eight data
  // bytes are stored.
  record.frame.length = static_cast<uint8_t>(std::min<uint32_t>(length, 0xFF));
  const auto copied = static_cast<size_t>(std::min<uint32_t>(length, 8));
  if (data != nullptr) std::copy(data, data + copied, record.frame.data.begin());
  writeIndex = writeIndex == kCapacity - 1 ? 0 : writeIndex + 1;
  ++count;
  ++receivedTotal;
  return true;
}

void PumpCan(SimDeviceHeader& device, FirmwareTransmitQueue& tx, FirmwareReceiveRing& rx) {
  while (tx.Count() != 0 && device.sendFrame != nullptr) {
    const FirmwareFrame& frame = tx.Front();
    if (device.sendFrame(frame.arbId, frame.length, frame.data.data(), 0) != 0) break;
    tx.Pop();
  }
  // Room is checked before receive is called, because receive takes the frame off the framework's
  // queue: a frame fetched while the ring is full would be lost.
  while (rx.count < FirmwareReceiveRing::kCapacity && device.receive != nullptr) {
    uint32_t arbId = 0;
    uint32_t length = 0;
    uint8_t buffer[8] = {};
    if (device.receive(&device, &arbId, &length, buffer, sizeof buffer) != 0) break;
    rx.Push(arbId, length, buffer);
  }
}

uint8_t ClassifyFrame(const FwRxRecord& record, uint8_t ownType, uint16_t ownNumber, bool pendingValid,
                      uint16_t pendingNumber) {
  if ((record.flags & 3) != 1) return kFrameNotForUs;
  const uint32_t arbId = record.frame.arbId;
  if (arbId == 0) return kFrameIdZero;
  const uint32_t type = DeviceTypeOf(arbId);
  if (ManufacturerOf(arbId) != kManufacturer || (type != 0 && type != ownType)) {
    return kFrameNotForUs;
  }
  const uint32_t number = DeviceNumberOf(arbId);
  if (number == kBroadcastDevice) return kFrameBroadcast;
  // The two numbers are tested independently: with own number 5 and pending number 9 a frame for 9
  // gives 8, and if both were 5 it would give 4 | 8 = 12.
  uint8_t kind = number == ownNumber ? kFrameOwnNumber : kFrameNotForUs;
  if (pendingValid && number == pendingNumber) kind |= kFramePendingNumber;
  return kind;
}

}  // namespace kyvo::simdevices::legacy
