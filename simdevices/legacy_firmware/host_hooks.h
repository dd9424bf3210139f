#pragma once
// The legacy firmware's hardware hooks as the host runs them: there is no flash, no delayed
// reset and no measuring hardware, so the hooks do nothing or answer as if no hardware were
// there. The services that call them therefore succeed without any lasting effect beyond the
// device's state block.
#include <cstddef>
#include <cstdint>

namespace kyvo::simdevices::legacy::host_hooks {

inline constexpr uint16_t kStoredBlockMarker = 0xBEEF;

inline void FlashRead(uint32_t /*address*/, void* /*out*/, size_t /*length*/) {}
inline void FlashErase(uint32_t /*address*/, size_t /*length*/) {}
inline void FlashProgram(uint32_t /*address*/, const void* /*data*/, size_t /*length*/) {}
// The two actions a delayed service request runs when its countdown ends.
inline void DelayedResetAction() {}
inline void DelayedBootloaderAction() {}
// The per-pass hardware service slot of the firmware pass.
inline void PassHook() {}
// Block check of a stored block; there is no checksum hardware on the host.
inline uint16_t BlockChecksum(const void* /*block*/, size_t /*length*/) { return 0; }
// Hardware state: never the answer (2) that lets a pending device-number change go ahead.
inline uint8_t HardwareState() { return 0; }
// Hardware reading: 0 means "no reading", so the values stay untouched.
inline uint8_t HardwareReading(int32_t* /*first*/, int32_t* /*second*/) { return 0; }

// Marks a stored block valid: the marker word, then the block check, both in the host's byte
// order. Nothing is written to a block shorter than the two words.
inline void WriteBlockMarker(uint8_t* block, size_t length) {
  if (block == nullptr || length < 4) return;
  const uint16_t check = BlockChecksum(block, length);
  block[0] = static_cast<uint8_t>(kStoredBlockMarker & 0xFF);
  block[1] = static_cast<uint8_t>(kStoredBlockMarker >> 8);
  block[2] = static_cast<uint8_t>(check & 0xFF);
  block[3] = static_cast<uint8_t>(check >> 8);
}

// True when a stored block is long enough, starts with the marker and passes its check.
inline bool CheckStoredBlock(const uint8_t* block, size_t length) {
  if (block == nullptr || length <= 3) return false;
  const auto marker = static_cast<uint16_t>(block[0] | block[1] << 8);
  return marker == kStoredBlockMarker && BlockChecksum(block, length) == 0;
}

}  // namespace kyvo::simdevices::legacy::host_hooks
