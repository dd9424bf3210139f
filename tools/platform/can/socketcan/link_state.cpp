/*
 * Asks the kernel over a route socket about one link and copies a single CAN field out of the
 * answer. The three public getters differ only in the LinkField they give LinkQuery, which sends
 * the built request and feeds received datagrams to ParseLinkDatagram until one finishes the
 * search or receiving stops. The parser indexes attributes one nesting level at a time. Its spans
 * point into the receive buffer, so they must not be used after the next receive.
 */
#include "platform/can/socketcan/link_state.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>

namespace kyvo::vireon::platform::can {
namespace {

// Attribute types above this are not indexed.
constexpr unsigned kMaxIndexedType = 61;

// A borrowed view. Null data means the attribute is absent; an attribute without payload is
// present with size 0.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool present() const { return data != nullptr; }
};

struct AttributeIndex {
  Span byType[kMaxIndexedType + 1];
};

// Indexes the route attributes of one area by type; the walk stops at the first attribute
// that does not fit.
void IndexAttributes(Span area, AttributeIndex& index) {
  index = {};
  size_t offset = 0;
  while (area.size - offset >= sizeof(rtattr)) {
    rtattr header{};
    std::memcpy(&header, area.data + offset, sizeof header);
    // A length below the 4-byte header would make the payload size wrap, and a length of 0 would
    // never advance the walk.
    if (header.rta_len < sizeof header || header.rta_len > area.size - offset) break;
    if (header.rta_type <= kMaxIndexedType) {
      // A type that occurs twice keeps its last occurrence.
      index.byType[header.rta_type] = {area.data + offset + RTA_LENGTH(0), header.rta_len - RTA_LENGTH(0)};
    }
    offset += RTA_ALIGN(header.rta_len);
    // Alignment can step past the end: a 5-byte attribute in a 5-byte area moves the offset to 8,
    // and 5 - 8 would wrap to a huge size in the loop condition.
    if (offset > area.size) break;
  }
}

// Works with or without a terminating null in the attribute: "can0" matches a payload of 4 or 5
// bytes, but not "can01".
bool NameEquals(Span attribute, const char* name) {
  if (!attribute.present()) return false;
  const size_t length = strnlen(reinterpret_cast<const char*>(attribute.data), attribute.size);
  return length == std::strlen(name) && std::memcmp(attribute.data, name, length) == 0;
}

size_t FieldSize(LinkField field) {
  switch (field) {
    case LinkField::State:
      return sizeof(uint32_t);
    case LinkField::ErrorCounters:
      return sizeof(can_berr_counter);
    case LinkField::DeviceStatistics:
      return sizeof(can_device_stats);
  }
  return 0;
}

// Copies the field from the answer's attributes; 0 when it was there.
int TakeField(const AttributeIndex& link, LinkField field, void* out) {
  const Span linkInfo = link.byType[IFLA_LINKINFO];
  if (!linkInfo.present()) return -1;
  AttributeIndex info;
  IndexAttributes(linkInfo, info);
  Span value;
  // Device statistics sit directly inside the link info, while the state and error counters are
  // one level deeper, inside its data attribute.
  if (field == LinkField::DeviceStatistics) {
    value = info.byType[IFLA_INFO_XSTATS];
  } else {
    const Span data = info.byType[IFLA_INFO_DATA];
    if (!data.present()) return -1;
    AttributeIndex can;
    IndexAttributes(data, can);
    value = can.byType[field == LinkField::State ? IFLA_CAN_STATE : IFLA_CAN_BERR_COUNTER];
  }
  const size_t size = FieldSize(field);
  // A longer value is accepted and only its first bytes are copied; a shorter one fails with the
  // output untouched.
  if (!value.present() || value.size < size) return -1;
  std::memcpy(out, value.data, size);
  return 0;
}

int LinkQuery(OsCalls& calls, const char* interfaceName, LinkField field, void* out) {
  // The name must leave room for its terminator: with IFNAMSIZ at 16, 15 characters pass and 16
  // are refused.
  if (interfaceName == nullptr || out == nullptr || interfaceName[0] == '\0' ||
      strnlen(interfaceName, IFNAMSIZ) >= IFNAMSIZ) {
    return -1;
  }
  const int fd = calls.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (fd < 0) return -1;
  // Every return after the socket is opened goes through this, so the descriptor is closed exactly
  // once.
  const auto closeAndReturn = [&](int result) {
    calls.Close(fd);
    return result;
  };

  const int bufferSize = 32768;
  calls.SetSockOpt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  calls.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (calls.Bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return closeAndReturn(-1);
  socklen_t localLength = sizeof local;
  if (calls.GetSockName(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      localLength != sizeof local || local.nl_family != AF_NETLINK) {
    return closeAndReturn(-1);
  }

  const unsigned index = calls.IfNameToIndex(interfaceName);
  // Index 0 must not reach BuildLinkRequest, which would turn it into a dump of every link.
  if (index == 0) return closeAndReturn(-1);
  uint8_t request[kLinkRequestSize];
  BuildLinkRequest(static_cast<int>(index), request);
  if (calls.Send(fd, request, sizeof request, MSG_DONTWAIT) < 0) return closeAndReturn(-1);

  int result = -1;
  alignas(nlmsghdr) uint8_t buffer[8192];
  alignas(cmsghdr) uint8_t control[64];
  for (;;) {
    sockaddr_nl source{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The kernel handles a route request during the send, so the answer is already queued here.
    // Not waiting means an empty queue ends the loop instead of blocking the caller.
    const ssize_t received = calls.RecvMsg(fd, &message, MSG_DONTWAIT);
    if (received <= 0) break;
    // A cut-off datagram could lack the wanted attribute, so the whole query fails rather than
    // parsing part of it.
    if (message.msg_namelen != sizeof source || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
      result = -1;
      break;
    }
    const LinkParseResult parsed =
        ParseLinkDatagram(buffer, static_cast<size_t>(received), interfaceName, field, out);
    // A datagram without the interface's answer leaves -1 here, so running out of datagrams
    // afterwards reports failure.
    result = parsed.result;
    if (parsed.finished) break;
  }
  return closeAndReturn(result);
}

}  // namespace

void BuildLinkRequest(int interfaceIndex, uint8_t (&request)[kLinkRequestSize]) {
  nlmsghdr header{};
  header.nlmsg_len = kLinkRequestSize;
  header.nlmsg_type = RTM_GETLINK;
  header.nlmsg_flags = interfaceIndex != 0 ? NLM_F_REQUEST : (NLM_F_REQUEST | NLM_F_DUMP);
  ifinfomsg info{};
  info.ifi_family = AF_PACKET;
  info.ifi_index = interfaceIndex;
  // Two 16-byte structures fill the 32 bytes exactly, with no padding left unset.
  static_assert(sizeof header + sizeof info == kLinkRequestSize);
  std::memcpy(request, &header, sizeof header);
  std::memcpy(request + sizeof header, &info, sizeof info);
}

LinkParseResult ParseLinkDatagram(const uint8_t* datagram, size_t length, const char* interfaceName, LinkField field,
                                  void* out) {
  LinkParseResult parsed;
  if (datagram == nullptr || interfaceName == nullptr || out == nullptr) return parsed;
  size_t offset = 0;
  while (length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, datagram + offset, sizeof header);
    // The length must cover the header and stay within the datagram, or the attribute size and the
    // next offset would be wrong.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - offset) break;
    if (header.nlmsg_type == NLMSG_DONE) {
      parsed.finished = true;
      return parsed;
    }
    if (header.nlmsg_type == RTM_NEWLINK && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
      // The attributes start after the 16-byte header and the 16-byte ifinfomsg, at byte 32 of the
      // message.
      const size_t attributes = NLMSG_LENGTH(sizeof(ifinfomsg));
      AttributeIndex link;
      IndexAttributes({datagram + offset + attributes, header.nlmsg_len - attributes}, link);
      if (NameEquals(link.byType[IFLA_IFNAME], interfaceName)) {
        // The search ends at the matching name even when the field is missing; the result is then
        // -1, as for an interface that is not CAN.
        parsed.finished = true;
        parsed.result = TakeField(link, field, out);
        return parsed;
      }
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
    // As in the attribute walk, stepping past the end must stop here before the unsigned
    // subtraction wraps.
    if (offset > length) break;
  }
  return parsed;
}

int GetLinkState(const char* interfaceName, uint32_t* state, OsCalls& calls) {
  return LinkQuery(calls, interfaceName, LinkField::State, state);
}

int GetBusErrorCounters(const char* interfaceName, can_berr_counter* counters, OsCalls& calls) {
  return LinkQuery(calls, interfaceName, LinkField::ErrorCounters, counters);
}

int GetDeviceStatistics(const char* interfaceName, can_device_stats* statistics, OsCalls& calls) {
  return LinkQuery(calls, interfaceName, LinkField::DeviceStatistics, statistics);
}

}  // namespace kyvo::vireon::platform::can
