#pragma once
#include <linux/can/netlink.h>

#include <cstddef>
#include <cstdint>

#include "platform/can/socketcan/os_calls.h"

// The small rtnetlink client the bus statistics need: one RTM_GETLINK request for a named
// CAN interface and the controller state, error counters or device statistics from the
// RTM_NEWLINK answer. Split into a request builder, a pure parser of one received
// datagram, and the socket exchange that joins them.
namespace kyvo::vireon::platform::can {

enum class LinkField {
  State,             // IFLA_CAN_STATE: u32
  ErrorCounters,     // IFLA_CAN_BERR_COUNTER: struct can_berr_counter
  DeviceStatistics,  // IFLA_INFO_XSTATS: struct can_device_stats
};

inline constexpr size_t kLinkRequestSize = 32;

// The RTM_GETLINK request for one interface index (a dump of every link when it is 0).
void BuildLinkRequest(int interfaceIndex, uint8_t (&request)[kLinkRequestSize]);

struct LinkParseResult {
  bool finished = false;  // the datagram held the answer for the interface, or NLMSG_DONE
  int result = -1;        // 0 when the field was found and copied to the output
};

// Walks one received datagram. Copies the field (4, 4 or 24 bytes) to `out` only when the
// RTM_NEWLINK message for `interfaceName` carries it whole; messages for other names and
// of other types are skipped, and anything truncated or malformed is ignored.
LinkParseResult ParseLinkDatagram(const uint8_t* datagram, size_t length, const char* interfaceName, LinkField field,
                                  void* out);

// Each opens and closes its own route socket; 0 on success, -1 on any failure (no such
// interface, not a CAN interface, the kernel did not answer).
int GetLinkState(const char* interfaceName, uint32_t* state, OsCalls& calls = CurrentOsCalls());
int GetBusErrorCounters(const char* interfaceName, can_berr_counter* counters, OsCalls& calls = CurrentOsCalls());
int GetDeviceStatistics(const char* interfaceName, can_device_stats* statistics, OsCalls& calls = CurrentOsCalls());

}  // namespace kyvo::vireon::platform::can
