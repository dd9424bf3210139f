#pragma once
// The frame records of the legacy firmware: a received frame as the firmware's receive ring
// keeps it, and the 500-entry transmit queue whose frames each pass hands to the host's frame
// sender, oldest first. A full queue refuses new frames without an error report, as on the
// device; callers that must not lose a frame check TxFull and try again on the next pass.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::legacy {

// Fields of a legacy 29-bit arbitration id.
inline constexpr uint32_t kManufacturer = 4;
inline constexpr uint32_t kBroadcastDevice = 63;
constexpr uint32_t DeviceTypeOf(uint32_t arbId) { return (arbId >> 24) & 0x1Fu; }
constexpr uint32_t ManufacturerOf(uint32_t arbId) { return (arbId >> 16) & 0xFFu; }
constexpr uint32_t DeviceNumberOf(uint32_t arbId) { return arbId & 0x3Fu; }

struct FirmwareFrame {
  uint32_t arbId = 0;
  uint8_t length = 0;
  std::array<uint8_t, 8> data{};
};

class FirmwareTransmitQueue {
 public:
  static constexpr uint16_t kCapacity = 500;

  bool TxFull() const { return count_ == kCapacity; }
  // The entry at the write index, zeroed; valid only while the queue is not full.
  FirmwareFrame& TxSlot();
  // Makes the slot the newest frame to send.
  void TxCommit();
  // Queues a whole frame; false (and nothing queued) when the queue is full.
  bool Queue(uint32_t arbId, const uint8_t* data, uint8_t length);

  uint16_t Count() const { return count_; }
  // The oldest frame; valid only while Count() is not 0.
  const FirmwareFrame& Front() const { return entries_[readIndex_]; }
  void Pop();

 private:
  std::array<FirmwareFrame, kCapacity> entries_{};
  uint16_t writeIndex_ = 0;
  uint16_t readIndex_ = 0;
  uint16_t count_ = 0;
};

}  // namespace kyvo::simdevices::legacy
