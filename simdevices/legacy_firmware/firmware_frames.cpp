/*
 * Implements the transmit queue as a ring: a frame is filled in at the write index and counts as
 * queued only after TxCommit, while Pop releases the oldest.
 */
#include "legacy_firmware/firmware_frames.h"

#include <algorithm>

namespace kyvo::simdevices::legacy {

FirmwareFrame& FirmwareTransmitQueue::TxSlot() {
  FirmwareFrame& slot = entries_[writeIndex_];
  slot = FirmwareFrame{};
  return slot;
}

void FirmwareTransmitQueue::TxCommit() {
  if (TxFull()) return;
  writeIndex_ = static_cast<uint16_t>((writeIndex_ + 1) % kCapacity);
  ++count_;
}

bool FirmwareTransmitQueue::Queue(uint32_t arbId, const uint8_t* data, uint8_t length) {
  if (TxFull()) return false;
  FirmwareFrame& slot = TxSlot();
  slot.arbId = arbId;
  // Lengths above 8 are cut to the size of the data array; null data leaves zeros.
  slot.length = std::min<uint8_t>(length, 8);
  if (data != nullptr) std::copy(data, data + slot.length, slot.data.begin());
  TxCommit();
  return true;
}

void FirmwareTransmitQueue::Pop() {
  if (count_ == 0) return;
  readIndex_ = static_cast<uint16_t>((readIndex_ + 1) % kCapacity);
  --count_;
}

}  // namespace kyvo::simdevices::legacy
