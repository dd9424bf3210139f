/*
 * Each bus query asks the tools library afresh by the stored name; no answer is kept.
 */
#include "hardware/can_bus.h"

#include <ostream>

#include "platform/can/canbus_exports.h"

namespace kyvo::vireon6 {

namespace can = vireon::platform::can;

bool CANBus::IsNetworkFD() const { return can::CANbus_GetNetworkType(name_.c_str()) == 2; }

CANBusStatus CANBus::GetStatus() const {
  CANBusStatus record;
  int status = 0;
  can::CANbus_GetStatus(record.busUtilization, record.busOffCount, record.txFullCount, record.rec, record.tec, status,
                        name_.c_str(), true);
  // Every nonzero code collapses into InvalidNetwork: 0 gives OK, while -1 and 5 look the same to
  // the caller.
  record.status = status == 0 ? vireon::StatusCode::OK : vireon::StatusCode::InvalidNetwork;
  return record;
}

std::ostream& operator<<(std::ostream& os, const CANBus& bus) { return os << bus.GetName(); }

}  // namespace kyvo::vireon6
