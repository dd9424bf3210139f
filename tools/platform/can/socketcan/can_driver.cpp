/*
 * Converts between the caller's frame records and the kernel's CAN socket records, and does all
 * its I/O through the bus passed to each call. Sending validates first, then picks the classic or
 * FD record size from the bus's state. Receiving tells the two apart by the size each read
 * returns, and only its first read may wait.
 */
#include "platform/can/socketcan/can_driver.h"

#include <linux/can.h>

#include <algorithm>
#include <cstring>

#include "platform/can/socketcan/bus_messages.h"
#include "platform/time_source.h"
#include "platform/can/socketcan/socketcan_bus.h"

namespace kyvo::vireon::platform::can {

CANDriver& CANDriver::GetInstance() {
  // Never destroyed: bus managers may still send while statics are torn down.
  static CANDriver* const instance = new CANDriver();
  return *instance;
}

StatusCode CANDriver::GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status, SocketCANBus* bus) {
  if (bus == nullptr) {
    status = -1;
    return -1;
  }
  // The bus's figure is scaled down by 100, so 50 becomes 0.5.
  utilization = static_cast<float>(bus->GetBusUtilization()) / 100.0f;
  status = bus->GetStatistics(&busOffCount, &txFullCount, &rxErrorCount, &txErrorCount);
  return status;
}

StatusCode CANDriver::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) {
  if (bus == nullptr) return -1;
  if (!IsValidArbId(arbId) || length > CANFD_MAX_DLEN || (data == nullptr && length > 0)) {
    return StatusCode::InvalidParamValue;
  }
  // An empty optional counts as not FD, so a 12-byte frame is refused until the bus reports FD.
  const std::optional<bool> fd = bus->IsFD();
  const bool sendFd = fd.has_value() && *fd;
  if (!sendFd && length > CAN_MAX_DLEN) return StatusCode::InvalidParamValue;

  // The classic and FD records place id, length and data at the same offsets, so one zeroed
  // canfd_frame serves both: passing CAN_MTU (16 bytes) sends just the classic part, CANFD_MTU
  // (72) the whole.
  canfd_frame frame{};
  frame.can_id = arbId | CAN_EFF_FLAG;
  frame.len = length;
  if (length > 0) std::memcpy(frame.data, data, length);
  if (sendFd) frame.flags = CANFD_BRS;
  const size_t size = sendFd ? CANFD_MTU : CAN_MTU;
  return bus->Write(&frame, size) == static_cast<int>(size) ? StatusCode::OK : StatusCode(-1);
}

StatusCode CANDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                                    SocketCANBus* bus) {
  if (bus == nullptr || count == nullptr || (frames == nullptr && capacity > 0)) return -1;
  *count = 0;
  if (capacity == 0) return StatusCode::OK;
  canfd_frame record{};
  // At most `capacity` reads: records that are not data frames use a read but no slot.
  for (uint32_t reads = 0; reads < capacity; ++reads) {
    uint64_t hwStampUs = 0;
    const int read = bus->Read(&record, sizeof record, &hwStampUs, timeoutMs);
    const uint64_t now = static_cast<uint64_t>(vireon6::utils::GetTimeNs()) / 1000u;
    if (hwStampUs == 0) hwStampUs = now;
    // A remote request (or an error report) has a length but no data: taken as a data frame
    // it would replace the last frame of its id with zeros.
    if ((read == CANFD_MTU || read == CAN_MTU) && (record.can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0) {
      timeoutMs = 0;
      continue;
    }
    // The slot is claimed only when the count rises below, so a read that ends the loop leaves it
    // uncounted.
    canframe_t& frame = frames[*count];
    uint8_t room;
    if (read == CANFD_MTU) {
      frame.kind = (record.flags & CANFD_BRS) != 0 ? 3 : 1;
      room = CANFD_MAX_DLEN;
    } else if (read == CAN_MTU) {
      frame.kind = 0;
      room = CAN_MAX_DLEN;
    } else {
      // Any other read result ends the batch; frames already stored are still returned with OK.
      break;
    }
    frame.arbId = record.can_id & CAN_EFF_MASK;
    // Capping by record kind matters because the record is reused between reads: a classic record
    // claiming 12 bytes is cut to 8, so bytes left from an earlier FD frame are not copied.
    frame.len = std::min(record.len, room);
    std::memcpy(frame.data, record.data, frame.len);
    std::memset(frame.data + frame.len, 0, sizeof frame.data - frame.len);
    frame.hwTimestampUs = hwStampUs;
    frame.rxTimestampUs = now;
    ++*count;
    timeoutMs = 0;
  }
  return *count > 0 ? StatusCode::OK : StatusCode(1);
}

bool CANDriver::CanWakeReceiver(SocketCANBus* bus) { return bus != nullptr && bus->CanWakeReader(); }

void CANDriver::WakeReceiver(SocketCANBus* bus) {
  if (bus != nullptr) bus->WakeReader();
}

}  // namespace kyvo::vireon::platform::can
