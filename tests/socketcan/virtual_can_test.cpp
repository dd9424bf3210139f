/*
 * Drives a virtual CAN network through peers and through its socket-style calls, checking return
 * values, errno and poll readiness. Each test builds its own network and adds interfaces before
 * opening peers on them, so no interface or socket carries over between tests. A successful
 * transfer returns the size of the whole frame struct, 16 bytes for classic and 72 for CAN FD,
 * whatever the payload length.
 */
#include "platform/can/socketcan/virtual_can.h"

#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <linux/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kyvo::vireon::platform::can {
namespace {

// With the default timeout of 0 this only samples the current state; a timeout and a poll error
// both give false.
bool Readable(int fd, int timeoutMs = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

TEST(VirtualCan, DeliversToEveryOtherSocketOnTheInterfaceOnly) {
  VirtualCanNetwork net;
  ASSERT_GT(net.AddInterface("can0"), 0);
  ASSERT_GT(net.AddInterface("can1"), 0);
  VirtualCanPeer a(net, "can0"), b(net, "can0"), c(net, "can0"), other(net, "can1");
  ASSERT_TRUE(a.IsOpen() && b.IsOpen() && c.IsOpen() && other.IsOpen());
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(16, a.Send(0x123, data, 3));
  canfd_frame f{};
  for (VirtualCanPeer* p : {&b, &c}) {
    ASSERT_EQ(16, p->Receive(f, 100));
    // Send was given the bare 0x123, and the frame arrives as 0x80000123, marked as an extended
    // id.
    EXPECT_EQ(0x123u | CAN_EFF_FLAG, f.can_id);
    EXPECT_EQ(3, f.len);
    EXPECT_EQ(0, std::memcmp(f.data, data, 3));
  }
  EXPECT_FALSE(Readable(a.fd())) << "no echo to the sender";
  EXPECT_FALSE(Readable(other.fd())) << "another interface";
  EXPECT_FALSE(Readable(b.fd())) << "one frame, one read";
}

TEST(VirtualCan, RefusesWhatTheKernelRefuses) {
  VirtualCanNetwork net;
  ASSERT_GT(net.AddInterface("can0", CAN_MTU), 0);
  ASSERT_GT(net.AddInterface("can1", CANFD_MTU), 0);
  VirtualCanPeer classic(net, "can0"), fd(net, "can1"), fdRx(net, "can1");
  const uint8_t data[64] = {};
  errno = 0;
  // Eight bytes would fit a classic frame, so the refusal comes from the CAN FD flag alone.
  EXPECT_EQ(-1, classic.Send(1, data, 8, true));
  EXPECT_EQ(EINVAL, errno) << "CAN FD frame on an MTU-16 interface";
  EXPECT_EQ(-1, classic.Send(1, data, 9));
  EXPECT_EQ(EINVAL, errno) << "classic frame longer than 8";
  // One byte past the CAN FD maximum of 64, and past the end of data, so the length has to be
  // refused before the payload is read.
  EXPECT_EQ(-1, fd.Send(1, data, 65, true));
  EXPECT_EQ(EINVAL, errno);

  // A socket without CAN FD frames neither sends nor receives them.
  const int plain = net.Socket(PF_CAN, SOCK_RAW, CAN_RAW);
  ifreq r{};
  std::strcpy(r.ifr_name, "can1");
  // Bind takes an interface index, so the name is resolved first.
  ASSERT_EQ(0, net.Ioctl(plain, SIOCGIFINDEX, &r));
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = r.ifr_ifindex;
  ASSERT_EQ(0, net.Bind(plain, reinterpret_cast<sockaddr*>(&address), sizeof address));
  canfd_frame frame{};
  EXPECT_EQ(-1, net.Send(plain, &frame, CANFD_MTU, 0));
  EXPECT_EQ(EINVAL, errno);
  // Twelve payload bytes still count as 72; the last argument asks for the bit rate switch, seen
  // below as CANFD_BRS.
  ASSERT_EQ(72, fd.Send(1, data, 12, true, true));
  EXPECT_FALSE(Readable(plain));
  canfd_frame got{};
  // Proves the frame was delivered on can1, so the silence of the plain socket above means it was
  // filtered out.
  ASSERT_EQ(72, fdRx.Receive(got, 100));
  EXPECT_EQ(CANFD_BRS, got.flags);
  EXPECT_EQ(-1, net.Send(plain, &frame, 20, 0));
  EXPECT_EQ(EINVAL, errno) << "neither 16 nor 72 bytes";
  net.Close(plain);

  ASSERT_TRUE(net.SetTransmitQueueFull("can1", true));
  EXPECT_EQ(-1, fd.Send(1, data, 8));
  EXPECT_EQ(ENOBUFS, errno);
  // Cleared before the interface goes down, so that ENETDOWN can only come from the down state.
  ASSERT_TRUE(net.SetTransmitQueueFull("can1", false));
  ASSERT_TRUE(net.SetUp("can1", false));
  EXPECT_EQ(-1, fd.Send(1, data, 8));
  EXPECT_EQ(ENETDOWN, errno);
}

TEST(VirtualCan, UnplugReportsEnodevOnceThenSilence) {
  VirtualCanNetwork net;
  ASSERT_GT(net.AddInterface("can0"), 0);
  VirtualCanPeer a(net, "can0"), b(net, "can0");
  ASSERT_TRUE(net.RemoveInterface("can0"));
  ASSERT_TRUE(Readable(b.fd(), 100));
  canfd_frame f{};
  iovec io{&f, sizeof f};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  // Called directly to see the errno; this one read consumes the error, after which the socket is
  // no longer readable.
  EXPECT_EQ(-1, net.RecvMsg(b.fd(), &m, MSG_DONTWAIT));
  EXPECT_EQ(ENODEV, errno);
  EXPECT_FALSE(Readable(b.fd()));
  EXPECT_EQ(-1, a.Send(1, nullptr, 0));
  EXPECT_EQ(ENXIO, errno);
  // Replugged under the same name it is a new interface: old sockets stay unbound.
  const int newIndex = net.AddInterface("can0");
  // Numbering does not start over at 1 for the new interface.
  EXPECT_GT(newIndex, 1);
  VirtualCanPeer c(net, "can0");
  ASSERT_EQ(16, c.Send(1, nullptr, 0));
  EXPECT_FALSE(Readable(b.fd()));
}

TEST(VirtualCan, InterfaceRequests) {
  VirtualCanNetwork net;
  const std::array<uint8_t, 8> hw{1, 2, 3, 4, 5, 6, 7, 8};
  const int index = net.AddInterface("can7", CAN_MTU, hw, false);
  ASSERT_GT(index, 0);
  EXPECT_EQ(-1, net.AddInterface("can7"));
  // Sixteen characters leave no room for the terminator in the 16-byte ifr_name.
  EXPECT_EQ(-1, net.AddInterface("sixteen-chars-xx"));
  EXPECT_EQ(-1, net.AddInterface("can8", 20));
  const int fd = net.Socket(PF_CAN, SOCK_RAW, CAN_RAW);
  ifreq r{};
  std::strcpy(r.ifr_name, "can7");
  ASSERT_EQ(0, net.Ioctl(fd, SIOCGIFINDEX, &r));
  EXPECT_EQ(index, r.ifr_ifindex);
  // The answers share a union inside ifreq, so each is checked before the next call overwrites it;
  // ifr_name lies outside and stays set.
  ASSERT_EQ(0, net.Ioctl(fd, SIOCGIFFLAGS, &r));
  EXPECT_EQ(0, r.ifr_flags & IFF_UP);
  ASSERT_EQ(0, net.Ioctl(fd, SIOCGIFMTU, &r));
  EXPECT_EQ(CAN_MTU, r.ifr_mtu);
  ASSERT_EQ(0, net.Ioctl(fd, SIOCGIFHWADDR, &r));
  EXPECT_EQ(ARPHRD_CAN, r.ifr_hwaddr.sa_family);
  EXPECT_EQ(0, std::memcmp(r.ifr_hwaddr.sa_data, hw.data(), 8));
  EXPECT_EQ(-1, net.Ioctl(fd, SIOCDEVPRIVATE + 3, &r));
  EXPECT_EQ(EOPNOTSUPP, errno);
  std::strcpy(r.ifr_name, "none0");
  EXPECT_EQ(-1, net.Ioctl(fd, SIOCGIFFLAGS, &r));
  EXPECT_EQ(ENODEV, errno);
  EXPECT_EQ(-1, net.Ioctl(-1, SIOCGIFFLAGS, &r));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(index, static_cast<int>(net.IfNameToIndex("can7")));
  EXPECT_EQ(-1, net.Socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(EAFNOSUPPORT, errno);
  EXPECT_EQ(0, net.Close(fd));
  EXPECT_EQ(-1, net.Close(fd));
  EXPECT_EQ(0u, net.OpenSocketCount());
}

TEST(VirtualCan, FullReceiveQueueDropsAndCounts) {
  VirtualCanNetwork net;
  ASSERT_GT(net.AddInterface("can0"), 0);
  VirtualCanPeer tx(net, "can0"), rx(net, "can0");
  // Every send succeeds even once the receiver's queue is full: the loss shows only in the
  // receiver's drop count, here 5.
  for (size_t i = 0; i < VirtualCanNetwork::kReceiveQueueFrames + 5; ++i) ASSERT_EQ(16, tx.Send(1, nullptr, 0));
  EXPECT_EQ(5u, net.DroppedFrames(rx.fd()));
  canfd_frame f{};
  size_t n = 0;
  while (rx.Receive(f, 0) == 16) ++n;
  EXPECT_EQ(VirtualCanNetwork::kReceiveQueueFrames, n);
}

}  // namespace
}  // namespace kyvo::vireon::platform::can
