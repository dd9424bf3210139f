#pragma once
#include <cstdint>

namespace kyvo::vireon::platform::can {

// One CAN or CAN FD frame as the kit passes it around.
struct canframe_t {
  uint32_t arbId = 0;          // 29-bit identifier without flag bits
  uint64_t hwTimestampUs = 0;  // interface's receive stamp, or the receive time when it gives none
  uint64_t rxTimestampUs = 0;  // receive time on the monotonic clock
  uint8_t data[64] = {};       // the first `len` bytes are valid
  uint32_t kind = 0;           // 0 classic, 1 CAN FD, 3 CAN FD with bit-rate switching (bit 0: FD)
  uint8_t len = 0;
};

enum class CANFrameKind : uint32_t { Classic = 0, FD = 1, FDBitRateSwitch = 3 };

// How a network name identifies a bus.
enum class CANbusUIDType : int32_t { Unresolved = 0, InterfaceName = 1, UniqueId = 2, DevName = 3 };

// Largest payload of a CAN FD frame and of a classic frame.
inline constexpr uint8_t kMaxFdPayload = 64;
inline constexpr uint8_t kMaxClassicPayload = 8;

// Largest arbitration id: 29 bits. Higher bits would reach the wire as the flag bits of
// the socket layer (error, remote, extended frame), so no frame with them is sent.
inline constexpr uint32_t kMaxArbId = 0x1FFFFFFFu;
constexpr bool IsValidArbId(uint32_t arbId) noexcept { return arbId <= kMaxArbId; }

}  // namespace kyvo::vireon::platform::can
