/*
 * Checks the netlink queries that read a CAN interface's state, error counters and device
 * statistics, from the request bytes through the parser to the complete exchange. A small builder
 * assembles the answers byte by byte, so that lengths, types and nesting can be made wrong on
 * purpose. The parser tests work on those buffers alone, without a socket. The last two tests run
 * the public queries, once against the running kernel and once against the virtual network.
 * Throughout, a failed query must leave the caller's output as it was.
 */
#include "platform/can/socketcan/link_state.h"

#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/can/socketcan/virtual_can.h"

namespace kyvo::vireon::platform::can {
namespace {

// Builds netlink datagrams by hand, including broken ones.
class Datagram {
 public:
  // Starts a message; returns its offset for Finish().
  size_t Begin(uint16_t type) {
    // Messages and attributes are referred to by offset, not by pointer, because the vector may
    // move its storage as it grows.
    const size_t at = bytes_.size();
    bytes_.resize(at + NLMSG_HDRLEN, 0);
    // The type sits at offset 4 of the netlink header, behind the 32-bit length, which stays 0
    // until Finish knows the size.
    std::memcpy(bytes_.data() + at + 4, &type, sizeof type);
    // A link message has a fixed ifinfomsg between its header and the first attribute; other types
    // get the bare header.
    if (type == RTM_NEWLINK) bytes_.resize(bytes_.size() + sizeof(ifinfomsg), 0);
    return at;
  }
  // Writes the length before padding, so the padding is not counted. Everything appended since
  // Begin belongs to the message.
  void Finish(size_t at, int lengthAdjust = 0) {
    const uint32_t length = static_cast<uint32_t>(static_cast<int>(bytes_.size() - at) + lengthAdjust);
    std::memcpy(bytes_.data() + at, &length, sizeof length);
    bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
  }
  // Payload sizes need no alignment: "can0" with its terminator is 5 bytes, which gives a length
  // of 4 + 5 = 9 and takes up 12 bytes after Close. lengthAdjust changes only the length that is
  // claimed, not the bytes present.
  void Attr(uint16_t type, const void* payload, size_t size, int lengthAdjust = 0) {
    const size_t at = Open(type);
    const auto* p = static_cast<const uint8_t*>(payload);
    bytes_.insert(bytes_.end(), p, p + size);
    Close(at, lengthAdjust);
  }
  void Name(const std::string& name) { Attr(IFLA_IFNAME, name.c_str(), name.size() + 1); }
  // Leaves the length at 0 for Close. Attributes added before that Close become its children, so
  // nests must be closed from the inside out.
  size_t Open(uint16_t type) {
    const size_t at = bytes_.size();
    rtattr header{0, type};
    const auto* p = reinterpret_cast<const uint8_t*>(&header);
    bytes_.insert(bytes_.end(), p, p + sizeof header);
    return at;
  }
  // Counts the header and the children with their padding, but not its own trailing padding, which
  // only brings the next attribute to a 4-byte boundary.
  void Close(size_t at, int lengthAdjust = 0) {
    const auto length = static_cast<unsigned short>(static_cast<int>(bytes_.size() - at) + lengthAdjust);
    std::memcpy(bytes_.data() + at, &length, sizeof length);
    bytes_.resize(RTA_ALIGN(bytes_.size()), 0);
  }
  // A whole CAN link answer for `name`.
  void CanLink(const std::string& name, uint32_t state, can_berr_counter counters, can_device_stats stats,
               bool withData = true, bool withStats = true) {
    const size_t m = Begin(RTM_NEWLINK);
    const uint32_t mtu = 72;
    // Placed ahead of the name, so the parser has to step over an attribute it does not need.
    Attr(IFLA_MTU, &mtu, sizeof mtu);
    Name(name);
    const size_t info = Open(IFLA_LINKINFO);
    Attr(IFLA_INFO_KIND, "can", 4);
    if (withData) {
      const size_t data = Open(IFLA_INFO_DATA);
      Attr(IFLA_CAN_STATE, &state, sizeof state);
      Attr(IFLA_CAN_BERR_COUNTER, &counters, sizeof counters);
      Close(data);
    }
    // The statistics are a sibling of IFLA_INFO_DATA inside the link info, not a child, so either
    // can be present without the other.
    if (withStats) Attr(IFLA_INFO_XSTATS, &stats, sizeof stats);
    Close(info);
    Finish(m);
  }
  void Done() { Finish(Begin(NLMSG_DONE)); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr can_berr_counter kCounters{17, 42};  // tx 17, rx 42
// Six different values, so a mixed-up field shows; bus_off is the fourth member and therefore 4.
constexpr can_device_stats kStats{1, 2, 3, 4, 5, 6};

TEST(LinkRequest, IsTheFixedRtmGetlinkRecord) {
  uint8_t request[kLinkRequestSize];
  BuildLinkRequest(7, request);
  // In little-endian order: length 32 (a 16-byte header and a 16-byte ifinfomsg), type 18 for
  // RTM_GETLINK, and flag 1 for a plain request. The second half holds family 17, AF_PACKET, and
  // the interface index 7.
  const uint8_t expected[kLinkRequestSize] = {32, 0, 0, 0, 18, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              17, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(request, expected, sizeof expected));
  // Index 0 names no interface, so the request turns into a dump of all links.
  BuildLinkRequest(0, request);
  EXPECT_EQ(0x01, request[6]);
  EXPECT_EQ(0x03, request[7]);  // NLM_F_REQUEST | NLM_F_DUMP without a named interface
}

TEST(LinkParser, ReadsEachFieldFromACanAnswer) {
  Datagram d;
  d.CanLink("can0", CAN_STATE_ERROR_PASSIVE, kCounters, kStats);
  uint32_t state = 0;
  can_berr_counter counters{};
  can_device_stats stats{};
  // The output pointer is untyped, so its target must suit the field: uint32_t for State,
  // can_berr_counter for ErrorCounters, can_device_stats for DeviceStatistics. Parsing consumes
  // nothing, so one datagram serves all three calls.
  auto r = ParseLinkDatagram(d.bytes().data(), d.bytes().size(), "can0", LinkField::State, &state);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(uint32_t{CAN_STATE_ERROR_PASSIVE}, state);
  r = ParseLinkDatagram(d.bytes().data(), d.bytes().size(), "can0", LinkField::ErrorCounters, &counters);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(17, counters.txerr);
  EXPECT_EQ(42, counters.rxerr);
  r = ParseLinkDatagram(d.bytes().data(), d.bytes().size(), "can0", LinkField::DeviceStatistics, &stats);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(0, std::memcmp(&stats, &kStats, sizeof stats));
}

TEST(LinkParser, SkipsOtherNamesAndTypesInOneDatagram) {
  Datagram d;
  d.Finish(d.Begin(NLMSG_NOOP));
  // Carries counters of 1, so taking the first CAN link instead of the named one would give 1
  // rather than 42.
  d.CanLink("can1", 1, {1, 1}, {});
  d.CanLink("can0", 2, kCounters, kStats);
  can_berr_counter counters{};
  const auto r = ParseLinkDatagram(d.bytes().data(), d.bytes().size(), "can0", LinkField::ErrorCounters, &counters);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(42, counters.rxerr);
}

// Each case: a datagram and what the parser must make of it for the field.
TEST(LinkParser, BrokenAndIncompleteDatagrams) {
  // finished is true once the named link or the end of the dump has been seen, even if the wanted
  // field is missing. It is false when the datagram settled nothing, so that the answer may still
  // come in another one.
  struct Case {
    const char* what;
    LinkField field;
    bool finished;
    int result;
    void (*build)(Datagram&);
  };
  const Case cases[] = {
      {"only another interface", LinkField::State, false, -1,
       [](Datagram& d) { d.CanLink("can1", 0, kCounters, kStats); }},
      {"a prefix of the name", LinkField::State, false, -1,
       [](Datagram& d) { d.CanLink("can", 0, kCounters, kStats); }},
      {"a longer name", LinkField::State, false, -1,
       [](Datagram& d) { d.CanLink("can00", 0, kCounters, kStats); }},
      {"done", LinkField::State, true, -1, [](Datagram& d) { d.Done(); }},
      {"other name then done", LinkField::State, true, -1,
       [](Datagram& d) {
         d.CanLink("vcan9", 0, kCounters, kStats);
         d.Done();
       }},
      {"no IFLA_INFO_DATA", LinkField::State, true, -1,
       [](Datagram& d) { d.CanLink("can0", 0, kCounters, kStats, false, true); }},
      {"no IFLA_INFO_DATA, statistics still there", LinkField::DeviceStatistics, true, 0,
       [](Datagram& d) { d.CanLink("can0", 0, kCounters, kStats, false, true); }},
      {"no statistics", LinkField::DeviceStatistics, true, -1,
       [](Datagram& d) { d.CanLink("can0", 0, kCounters, kStats, true, false); }},
      {"not a CAN link (no IFLA_LINKINFO)", LinkField::ErrorCounters, true, -1,
       [](Datagram& d) {
         // The name matches, so the search is over, but there is no link info to read and the
         // result stays -1.
         const size_t m = d.Begin(RTM_NEWLINK);
         d.Name("can0");
         d.Finish(m);
       }},
      {"message longer than the datagram", LinkField::State, false, -1,
       [](Datagram& d) {
         d.CanLink("can0", 0, kCounters, kStats);
         // Cuts into the statistics at the end. The state attribute is still complete, yet the
         // message must be refused as a whole because its header claims 8 bytes more than there
         // are.
         d.bytes().resize(d.bytes().size() - 8);
       }},
      {"header cut short", LinkField::State, false, -1,
       [](Datagram& d) {
         d.CanLink("can0", 0, kCounters, kStats);
         d.bytes().resize(10);
       }},
      {"message length below the header", LinkField::State, false, -1,
       [](Datagram& d) {
         const size_t m = d.Begin(RTM_NEWLINK);
         d.Name("can0");
         d.Finish(m);
         // Overwrites the finished length with 8, less than the 16-byte header itself.
         const uint32_t bad = 8;
         std::memcpy(d.bytes().data(), &bad, sizeof bad);
       }},
      {"RTM_NEWLINK without room for ifinfomsg", LinkField::State, false, -1,
       [](Datagram& d) {
         // Begun as another type so that Begin adds no ifinfomsg; changing the type afterwards
         // leaves a link message of 16 bytes.
         const size_t m = d.Begin(NLMSG_NOOP);
         d.Finish(m);
         const uint16_t type = RTM_NEWLINK;
         std::memcpy(d.bytes().data() + 4, &type, sizeof type);
       }},
      {"attribute longer than its message", LinkField::State, false, -1,
       [](Datagram& d) {
         const size_t m = d.Begin(RTM_NEWLINK);
         // Claims 4 + 5 + 200 = 209 bytes in a message of 44. The name cannot be trusted to match,
         // so the link does not count as found.
         d.Attr(IFLA_IFNAME, "can0", 5, 200);
         d.Finish(m);
       }},
      {"state attribute of two bytes", LinkField::State, true, -1,
       [](Datagram& d) {
         const size_t m = d.Begin(RTM_NEWLINK);
         d.Name("can0");
         const size_t info = d.Open(IFLA_LINKINFO);
         const size_t data = d.Open(IFLA_INFO_DATA);
         // Two bytes where the state needs four: reading it anyway would take in the padding.
         const uint16_t shortState = 1;
         d.Attr(IFLA_CAN_STATE, &shortState, sizeof shortState);
         d.Close(data);
         d.Close(info);
         d.Finish(m);
       }},
      {"nest overrunning its parent", LinkField::State, true, -1,
       [](Datagram& d) {
         const size_t m = d.Begin(RTM_NEWLINK);
         d.Name("can0");
         const size_t info = d.Open(IFLA_LINKINFO);
         const uint32_t state = 1;
         const size_t data = d.Open(IFLA_INFO_DATA);
         d.Attr(IFLA_CAN_STATE, &state, sizeof state);
         // The nest really holds 12 bytes and claims 76. The state attribute inside is intact but
         // must not be reached through a broken parent.
         d.Close(data, 64);  // claims more than the link info holds
         d.Close(info);
         d.Finish(m);
       }},
      {"name without terminator", LinkField::State, true, 0,
       [](Datagram& d) {
         const size_t m = d.Begin(RTM_NEWLINK);
         // Four bytes without the closing zero still match "can0", so the comparison has to be
         // bounded by the attribute's length.
         d.Attr(IFLA_IFNAME, "can0", 4);
         const size_t info = d.Open(IFLA_LINKINFO);
         const size_t data = d.Open(IFLA_INFO_DATA);
         const uint32_t state = 3;
         d.Attr(IFLA_CAN_STATE, &state, sizeof state);
         d.Close(data);
         d.Close(info);
         d.Finish(m);
       }},
      {"empty", LinkField::State, false, -1, [](Datagram&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Datagram d;
    c.build(d);
    // Large enough for the biggest of the three fields. The 0xEE pattern makes a write on a failed
    // parse visible.
    uint8_t out[sizeof(can_device_stats)];
    std::memset(out, 0xEE, sizeof out);
    const auto r = ParseLinkDatagram(d.bytes().data(), d.bytes().size(), "can0", c.field, out);
    EXPECT_EQ(c.finished, r.finished);
    EXPECT_EQ(c.result, r.result);
    if (c.result != 0) {
      for (uint8_t b : out) ASSERT_EQ(0xEE, b) << "output written on failure";
    }
  }
}

// Against the kernel here: loopback is a link, but not a CAN link.
TEST(LinkQueryKernel, NonCanInterfaceFails) {
  // Uses real system calls, so the values set beforehand show whether a failed query touched its
  // output.
  OsCalls& kernel = LinuxOsCalls();
  uint32_t state = 0xDEAD;
  can_berr_counter counters{0xAB, 0xCD};
  can_device_stats stats{};
  stats.bus_off = 0xBEEF;
  EXPECT_EQ(-1, GetLinkState("lo", &state, kernel));
  EXPECT_EQ(-1, GetBusErrorCounters("lo", &counters, kernel));
  EXPECT_EQ(-1, GetDeviceStatistics("lo", &stats, kernel));
  EXPECT_EQ(0xDEADu, state);
  EXPECT_EQ(0xAB, counters.txerr);
  EXPECT_EQ(0xBEEFu, stats.bus_off);
  // Refused names: an interface that does not exist, an empty name, one of 29 characters where
  // Linux allows 15, and null. A null output is refused as well.
  EXPECT_EQ(-1, GetLinkState("nosuchif0", &state, kernel));
  EXPECT_EQ(-1, GetLinkState("", &state, kernel));
  EXPECT_EQ(-1, GetLinkState("a-name-far-too-long-for-linux", &state, kernel));
  EXPECT_EQ(-1, GetLinkState(nullptr, &state, kernel));
  EXPECT_EQ(-1, GetLinkState("lo", nullptr, kernel));
}

// The whole exchange (socket, bind, request, receive, parse) on the virtual network.
TEST(LinkQueryVirtual, ReadsTheInterfaceLinkAttributes) {
  VirtualCanNetwork network;
  ASSERT_GT(network.AddInterface("can0"), 0);
  ASSERT_GT(network.AddInterface("eth9"), 0);
  VirtualCanNetwork::LinkInfo link;
  link.state = CAN_STATE_BUS_OFF;
  link.errorCounters = kCounters;
  link.statistics = kStats;
  ASSERT_TRUE(network.SetLinkInfo("can0", link));
  // An interface that exists but is not CAN, in contrast to gone0 below, which was never added;
  // both make a query fail.
  ASSERT_TRUE(network.SetLinkInfo("eth9", VirtualCanNetwork::LinkInfo{false}));

  uint32_t state = 0;
  can_berr_counter counters{};
  can_device_stats stats{};
  EXPECT_EQ(0, GetLinkState("can0", &state, network));
  EXPECT_EQ(uint32_t{CAN_STATE_BUS_OFF}, state);
  EXPECT_EQ(0, GetBusErrorCounters("can0", &counters, network));
  EXPECT_EQ(42, counters.rxerr);
  EXPECT_EQ(0, GetDeviceStatistics("can0", &stats, network));
  EXPECT_EQ(4u, stats.bus_off);
  EXPECT_EQ(-1, GetLinkState("eth9", &state, network));
  EXPECT_EQ(-1, GetDeviceStatistics("gone0", &stats, network));
  // Counted after the failed queries too, so the error paths must close their sockets as well.
  EXPECT_EQ(0u, network.OpenSocketCount()) << "each query closes its socket";
}

}  // namespace
}  // namespace kyvo::vireon::platform::can
