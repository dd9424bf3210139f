#pragma once
#include <linux/can.h>
#include <linux/can/netlink.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/can/socketcan/os_calls.h"

namespace kyvo::vireon::platform::can {

// An in-process CAN network with SocketCAN semantics, for tests and for examples on
// machines without CAN. Select it with SelectOsCalls(&network); buses made afterwards use
// it. Each socket is an eventfd that is readable while frames are queued, so poll() and
// time-outs behave as on a kernel socket.
//
// What it models: named interfaces with an index (never reused), an up flag, an MTU of 16
// or 72 and an 8-byte hardware address; interfaces added and removed at run time;
// frames delivered to every other socket bound to the same interface but never back to
// the sender; the kernel's refusals (EINVAL for a CAN FD frame on an MTU-16 interface or
// on a socket without CAN FD frames, ENOBUFS while the transmit queue is full, ENETDOWN
// while the interface is down, ENXIO from a socket that is not bound or whose interface
// is gone, which also reports ENODEV once on its next read); receive time stamps as
// SCM_TIMESTAMPING with a raw hardware stamp a test sets; the two device-private
// requests through a handler; and rtnetlink RTM_GETLINK answers with the CAN link
// attributes a test sets.
class VirtualCanNetwork final : public OsCalls {
 public:
  // CAN link attributes an RTM_GETLINK answer reports for an interface.
  struct LinkInfo {
    bool isCan = true;  // false: the answer carries no CAN link information, like a non-CAN interface
    uint32_t state = CAN_STATE_ERROR_ACTIVE;
    can_berr_counter errorCounters{};
    can_device_stats statistics{};
  };
  // Answers SIOCDEVPRIVATE + 2 and + 3; `data` is the request's ifr_data. Returns 0 or an
  // errno value.
  using PrivateRequestHandler = std::function<int(unsigned long request, void* data)>;

  static constexpr size_t kReceiveQueueFrames = 1024;  // per socket; further frames are dropped

  VirtualCanNetwork();
  ~VirtualCanNetwork() override;
  VirtualCanNetwork(const VirtualCanNetwork&) = delete;
  VirtualCanNetwork& operator=(const VirtualCanNetwork&) = delete;

  // Adds an interface; returns its index, or -1 when the name is taken, longer than 15
  // characters or the MTU is neither 16 nor 72.
  int AddInterface(const std::string& name, int mtu = CANFD_MTU, const std::array<uint8_t, 8>& hardwareAddress = {},
                   bool up = true);
  // Unplugs an interface: sockets bound to it report ENODEV once and receive nothing more.
  bool RemoveInterface(const std::string& name);
  bool SetUp(const std::string& name, bool up);
  bool SetMtu(const std::string& name, int mtu);
  bool SetTransmitQueueFull(const std::string& name, bool full);
  // The raw hardware stamp attached to frames received on the interface from now on;
  // 0: the interface attaches none.
  bool SetHardwareStamp(const std::string& name, uint64_t stampNs);
  bool SetLinkInfo(const std::string& name, const LinkInfo& info);
  bool SetPrivateRequestHandler(const std::string& name, PrivateRequestHandler handler);

  // Sockets open on the network (tests check that nothing leaks).
  size_t OpenSocketCount() const;
  // Frames a socket dropped because its receive queue was full.
  uint64_t DroppedFrames(int fd) const;

  // OsCalls
  int Socket(int domain, int type, int protocol) override;
  int Close(int fd) override;
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override;
  int Bind(int fd, const sockaddr* address, socklen_t length) override;
  int GetSockName(int fd, sockaddr* address, socklen_t* length) override;
  int Ioctl(int fd, unsigned long request, ifreq* request_data) override;
  ssize_t Send(int fd, const void* data, size_t length, int flags) override;
  ssize_t RecvMsg(int fd, msghdr* message, int flags) override;
  unsigned IfNameToIndex(const char* name) override;
  std::vector<std::string> InterfaceNames() override;

 private:
  struct Interface;
  struct VSocket;
  Interface* FindLocked(const std::string& name);
  Interface* FindLocked(int index);
  bool Modify(const std::string& name, const std::function<void(Interface&)>& change);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Interface>> interfaces_;
  std::map<int, std::unique_ptr<VSocket>> sockets_;
  int nextIndex_ = 1;
};

// A test device on the virtual network: one raw socket with CAN FD frames enabled, bound
// to one interface.
class VirtualCanPeer {
 public:
  VirtualCanPeer(OsCalls& calls, const std::string& interfaceName);
  ~VirtualCanPeer();
  VirtualCanPeer(const VirtualCanPeer&) = delete;
  VirtualCanPeer& operator=(const VirtualCanPeer&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends one frame: a classic frame (16 bytes) unless `fd` is set, then a CAN FD frame
  // (72 bytes) with CANFD_BRS when `brs` is set. The id is sent with CAN_EFF_FLAG. Returns
  // the send result (bytes or -1 with errno).
  ssize_t Send(uint32_t arbId, const uint8_t* data, uint8_t length, bool fd = false, bool brs = false);
  // Receives one frame within the time-out; returns the bytes read (16 or 72), or -1.
  ssize_t Receive(canfd_frame& frame, int timeoutMs);

 private:
  OsCalls& calls_;
  int fd_ = -1;
};

}  // namespace kyvo::vireon::platform::can
