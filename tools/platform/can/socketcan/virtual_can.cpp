/*
 * Plays CAN interfaces and kernel sockets inside the process, behind the same calls the bus makes.
 * Each socket is a real eventfd in semaphore mode: queued frames, netlink answers and pending
 * errors each add a token, so ::poll works on it as on a socket. Send copies a frame into the ring
 * of each matching CAN socket, or answers a link query on a netlink socket, and RecvMsg takes one
 * item and one token. The setters change the state that these calls report, and one mutex guards
 * interfaces and sockets. VirtualCanPeer is a simple sender and receiver built on the OsCalls
 * interface.
 */
#include "platform/can/socketcan/virtual_can.h"

#include <linux/can/raw.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/net_tstamp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace kyvo::vireon::platform::can {

// State of one simulated interface, read and changed under the network's mutex.
struct VirtualCanNetwork::Interface {
  std::string name;
  int index = 0;
  bool up = true;
  // CAN_MTU (16) or CANFD_MTU (72); AddInterface and SetMtu refuse other values. 72-byte frames
  // need the larger one.
  int mtu = CANFD_MTU;
  std::array<uint8_t, 8> hardwareAddress{};
  bool transmitQueueFull = false;
  // Copied into each frame sent on the interface. At zero the stamp slot stays empty, which
  // SocketCANBus::Read takes as no hardware stamp.
  uint64_t hardwareStampNs = 0;
  LinkInfo link;
  PrivateRequestHandler privateHandler;
};

// Named rather than anonymous: VSocket below holds these types as fields, and a class with
// external linkage must not hold a type that has none.
namespace virtual_can_sockets {

// Sized for the larger record, so a ring slot holds either kind; `size` says how many bytes count,
// 16 or 72.
struct QueuedFrame {
  uint8_t bytes[CANFD_MTU];
  uint8_t size;
  uint64_t hardwareStampNs;
  timespec softwareStamp;
};

enum class SocketKind { Can, Netlink };

}  // namespace virtual_can_sockets

using virtual_can_sockets::QueuedFrame;
using virtual_can_sockets::SocketKind;

namespace {

// Lets a call fail as the system calls do, with errno set and -1 returned.
int Fail(int error) {
  errno = error;
  return -1;
}

// In semaphore mode one read takes a single token, so the descriptor stays readable while further
// items wait. It must be paired with taking one item from the socket.
void ConsumeToken(int fd) {
  uint64_t token = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &token, sizeof token);
}

void AddToken(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// Copies a record into the caller's I/O vectors; sets MSG_TRUNC when it did not fit.
size_t Scatter(msghdr* message, const uint8_t* data, size_t size) {
  size_t copied = 0;
  for (size_t i = 0; i < message->msg_iovlen && copied < size; ++i) {
    const size_t n = std::min(size - copied, message->msg_iov[i].iov_len);
    std::memcpy(message->msg_iov[i].iov_base, data + copied, n);
    copied += n;
  }
  // A 72-byte frame read into a 16-byte buffer returns 16 with this flag set. The tail is lost,
  // since RecvMsg has already taken the record off its queue.
  if (copied < size) message->msg_flags |= MSG_TRUNC;
  return copied;
}

// Appends netlink route attributes, padded to 4 bytes, with nests patched on close.
class AttributeWriter {
 public:
  // Holds the vector by reference, so the vector must outlive the writer. Positions are kept as
  // offsets because an insert may move the storage.
  explicit AttributeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint16_t type, const void* payload, size_t size) {
    const size_t at = Begin(type);
    const auto* p = static_cast<const uint8_t*>(payload);
    out_.insert(out_.end(), p, p + size);
    End(at);
  }
  // Writes a header with length 0 and returns its offset. Whatever is appended before the matching
  // End belongs to the attribute, which is how nests are made.
  size_t Begin(uint16_t type) {
    const size_t at = out_.size();
    rtattr header{0, type};
    const auto* p = reinterpret_cast<const uint8_t*>(&header);
    out_.insert(out_.end(), p, p + sizeof header);
    return at;
  }
  // The length is taken before padding: a 5-byte name gives 4 + 5 = 9, and the vector then grows
  // to the next multiple of 4, 12 bytes. Inner attributes must be ended before the outer one, so
  // that its length covers them and their padding.
  void End(size_t at) {
    const auto length = static_cast<unsigned short>(out_.size() - at);
    std::memcpy(out_.data() + at, &length, sizeof length);
    out_.resize(NLMSG_ALIGN(out_.size()), 0);
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

// One simulated socket. CAN sockets use the ring and netlink sockets the datagram queue.
struct VirtualCanNetwork::VSocket {
  SocketKind kind = SocketKind::Can;
  int fd = -1;
  bool bound = false;
  int boundIndex = 0;
  // Off until CAN_RAW_FD_FRAMES is set; without it the socket can neither send nor receive 72-byte
  // frames.
  bool fdFrames = false;
  int timestamping = 0;
  // An errno value that the next RecvMsg reports once and clears.
  int pendingError = 0;
  uint64_t dropped = 0;
  // Received frames in a ring allocated once, so delivery allocates nothing.
  std::vector<QueuedFrame> ring;
  // Index of the oldest frame; the next one goes to (head + queued) % ring.size().
  size_t head = 0;
  size_t queued = 0;
  std::deque<std::vector<uint8_t>> datagrams;
};

VirtualCanNetwork::VirtualCanNetwork() = default;

// Closes the descriptors that callers left open. No other thread may still be using the network.
VirtualCanNetwork::~VirtualCanNetwork() {
  for (auto& [fd, socket] : sockets_) ::close(fd);
}

// The caller holds mutex_, and the returned pointer may be used only while it does, as
// RemoveInterface frees the object.
VirtualCanNetwork::Interface* VirtualCanNetwork::FindLocked(const std::string& name) {
  const auto it = interfaces_.find(name);
  return it == interfaces_.end() ? nullptr : it->second.get();
}

VirtualCanNetwork::Interface* VirtualCanNetwork::FindLocked(int index) {
  for (auto& [name, iface] : interfaces_) {
    if (iface->index == index) return iface.get();
  }
  return nullptr;
}

// Returns the new index, or -1 for an empty name, one over 15 characters, another MTU or a name
// already taken.
int VirtualCanNetwork::AddInterface(const std::string& name, int mtu, const std::array<uint8_t, 8>& hardwareAddress,
                                    bool up) {
  if (name.empty() || name.size() >= IFNAMSIZ || (mtu != CAN_MTU && mtu != CANFD_MTU)) return -1;
  std::lock_guard lock(mutex_);
  if (FindLocked(name) != nullptr) return -1;
  auto iface = std::make_unique<Interface>();
  iface->name = name;
  iface->index = nextIndex_++;
  iface->up = up;
  iface->mtu = mtu;
  iface->hardwareAddress = hardwareAddress;
  // Copied out first because the move on the next line empties iface.
  const int index = iface->index;
  interfaces_.emplace(name, std::move(iface));
  return index;
}

// Sockets bound to the interface lose their binding and get ENODEV as a pending error; sockets
// bound to index 0, meaning all interfaces, are left as they are.
bool VirtualCanNetwork::RemoveInterface(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = interfaces_.find(name);
  if (it == interfaces_.end()) return false;
  const int index = it->second->index;
  interfaces_.erase(it);
  for (auto& [fd, socket] : sockets_) {
    if (socket->kind == SocketKind::Can && socket->bound && socket->boundIndex == index) {
      socket->bound = false;
      socket->boundIndex = 0;
      socket->pendingError = ENODEV;
      // The token ends a poll on the socket, so a waiting reader comes to fetch the error.
      AddToken(fd);
    }
  }
  return true;
}

// Runs `change` with mutex_ held; the reference passed to it must not be kept. False means that
// there is no such interface.
bool VirtualCanNetwork::Modify(const std::string& name, const std::function<void(Interface&)>& change) {
  std::lock_guard lock(mutex_);
  Interface* iface = FindLocked(name);
  if (iface == nullptr) return false;
  change(*iface);
  return true;
}

// Affects later sends, which fail with ENETDOWN; frames already queued remain readable.
bool VirtualCanNetwork::SetUp(const std::string& name, bool up) {
  return Modify(name, [&](Interface& i) { i.up = up; });
}
bool VirtualCanNetwork::SetMtu(const std::string& name, int mtu) {
  if (mtu != CAN_MTU && mtu != CANFD_MTU) return false;
  return Modify(name, [&](Interface& i) { i.mtu = mtu; });
}
// Makes sends fail with ENOBUFS, the error that SocketCANBus::Write counts.
bool VirtualCanNetwork::SetTransmitQueueFull(const std::string& name, bool full) {
  return Modify(name, [&](Interface& i) { i.transmitQueueFull = full; });
}
bool VirtualCanNetwork::SetHardwareStamp(const std::string& name, uint64_t stampNs) {
  return Modify(name, [&](Interface& i) { i.hardwareStampNs = stampNs; });
}
bool VirtualCanNetwork::SetLinkInfo(const std::string& name, const LinkInfo& info) {
  return Modify(name, [&](Interface& i) { i.link = info; });
}
bool VirtualCanNetwork::SetPrivateRequestHandler(const std::string& name, PrivateRequestHandler handler) {
  return Modify(name, [&](Interface& i) { i.privateHandler = std::move(handler); });
}

size_t VirtualCanNetwork::OpenSocketCount() const {
  std::lock_guard lock(mutex_);
  return sockets_.size();
}

// Counts frames lost to a full ring. Closing the socket discards the count, and an unknown
// descriptor gives 0.
uint64_t VirtualCanNetwork::DroppedFrames(int fd) const {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  return it == sockets_.end() ? 0 : it->second->dropped;
}

// Knows raw CAN and route netlink sockets. A different type or protocol in those two families
// gives EPROTONOSUPPORT, another family EAFNOSUPPORT.
int VirtualCanNetwork::Socket(int domain, int type, int protocol) {
  const int baseType = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
  SocketKind kind;
  if (domain == PF_CAN && baseType == SOCK_RAW && protocol == CAN_RAW) {
    kind = SocketKind::Can;
  } else if (domain == AF_NETLINK && baseType == SOCK_RAW && protocol == NETLINK_ROUTE) {
    kind = SocketKind::Netlink;
  } else {
    return Fail(domain == PF_CAN || domain == AF_NETLINK ? EPROTONOSUPPORT : EAFNOSUPPORT);
  }
  // EFD_SEMAPHORE makes each read take one token. Without it the first receive would reset the
  // counter, and poll would miss the frames still queued.
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
  if (fd < 0) return -1;
  auto socket = std::make_unique<VSocket>();
  socket->kind = kind;
  if (kind == SocketKind::Can) socket->ring.resize(kReceiveQueueFrames);
  socket->fd = fd;
  std::lock_guard lock(mutex_);
  sockets_.emplace(fd, std::move(socket));
  return fd;
}

// Closes only descriptors found in sockets_, so a stray number gives EBADF instead of closing
// something else in the process. Unread frames go with the entry.
int VirtualCanNetwork::Close(int fd) {
  std::lock_guard lock(mutex_);
  if (sockets_.erase(fd) == 0) return Fail(EBADF);
  return ::close(fd);
}

// Takes int options only. The two buffer sizes are accepted without effect, because the ring's
// length is fixed.
int VirtualCanNetwork::SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return Fail(EBADF);
  VSocket& socket = *it->second;
  if (value == nullptr || length != sizeof(int)) return Fail(EINVAL);
  int v = 0;
  std::memcpy(&v, value, sizeof v);
  if (socket.kind == SocketKind::Can && level == SOL_CAN_RAW && name == CAN_RAW_FD_FRAMES) {
    socket.fdFrames = v != 0;
  } else if (level == SOL_SOCKET && name == SO_TIMESTAMPING) {
    socket.timestamping = v;
  } else if (!(level == SOL_SOCKET && (name == SO_SNDBUF || name == SO_RCVBUF))) {
    return Fail(ENOPROTOOPT);
  }
  return 0;
}

// Index 0 binds a CAN socket to all interfaces for receiving; any other index must exist, else
// ENODEV. Netlink addresses are checked for family and size alone.
int VirtualCanNetwork::Bind(int fd, const sockaddr* address, socklen_t length) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return Fail(EBADF);
  VSocket& socket = *it->second;
  if (address == nullptr) return Fail(EINVAL);
  if (socket.kind == SocketKind::Netlink) {
    if (length < sizeof(sockaddr_nl) || address->sa_family != AF_NETLINK) return Fail(EINVAL);
    socket.bound = true;
    return 0;
  }
  if (length < sizeof(sockaddr_can) || address->sa_family != AF_CAN) return Fail(EINVAL);
  sockaddr_can can{};
  std::memcpy(&can, address, sizeof can);
  if (can.can_ifindex != 0 && FindLocked(can.can_ifindex) == nullptr) return Fail(ENODEV);
  socket.bound = true;
  socket.boundIndex = can.can_ifindex;
  return 0;
}

int VirtualCanNetwork::GetSockName(int fd, sockaddr* address, socklen_t* length) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return Fail(EBADF);
  if (address == nullptr || length == nullptr) return Fail(EFAULT);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (it->second->kind == SocketKind::Netlink) {
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    // The descriptor doubles as port id, which keeps it distinct among the open sockets.
    nl.nl_pid = static_cast<uint32_t>(fd);
    std::memcpy(&storage, &nl, sizeof nl);
    size = sizeof nl;
  } else {
    sockaddr_can can{};
    can.can_family = AF_CAN;
    can.can_ifindex = it->second->boundIndex;
    std::memcpy(&storage, &can, sizeof can);
    size = sizeof can;
  }
  // Copies no more than the caller's buffer holds, while *length then reports the full size, so a
  // caller can notice a cut address.
  std::memcpy(address, &storage, std::min(size, *length));
  *length = size;
  return 0;
}

// Any open socket will do, CAN or netlink, since the interface is chosen by the name in the
// request.
int VirtualCanNetwork::Ioctl(int fd, unsigned long request, ifreq* request_data) {
  PrivateRequestHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (sockets_.find(fd) == sockets_.end()) return Fail(EBADF);
    if (request_data == nullptr) return Fail(EFAULT);
    const std::string name(request_data->ifr_name, strnlen(request_data->ifr_name, IFNAMSIZ));
    Interface* iface = FindLocked(name);
    if (iface == nullptr) return Fail(ENODEV);
    switch (request) {
      case SIOCGIFINDEX:
        request_data->ifr_ifindex = iface->index;
        return 0;
      case SIOCGIFFLAGS:
        request_data->ifr_flags = static_cast<short>(IFF_NOARP | (iface->up ? IFF_UP | IFF_RUNNING : 0));
        return 0;
      case SIOCGIFMTU:
        request_data->ifr_mtu = iface->mtu;
        return 0;
      case SIOCGIFHWADDR:
        // Clearing the structure matters: the address fills 8 of the 14 bytes of sa_data, and
        // SocketCANBus compares all 14 against a zero-padded one.
        std::memset(&request_data->ifr_hwaddr, 0, sizeof request_data->ifr_hwaddr);
        request_data->ifr_hwaddr.sa_family = ARPHRD_CAN;
        std::memcpy(request_data->ifr_hwaddr.sa_data, iface->hardwareAddress.data(), iface->hardwareAddress.size());
        return 0;
      case SIOCDEVPRIVATE + 2:
      case SIOCDEVPRIVATE + 3:
        if (!iface->privateHandler) return Fail(EOPNOTSUPP);
        // A copy, so the handler survives if the interface is removed or given another handler
        // while it runs unlocked.
        handler = iface->privateHandler;
        break;
      default:
        return Fail(ENOTTY);
    }
  }
  // The handler stands for another driver; it runs without the network's lock.
  const int error = handler(request, request_data->ifr_data);
  // The handler returns 0 or a positive errno value.
  return error == 0 ? 0 : Fail(error);
}

// Netlink requests are answered into the sender's own queue; CAN frames go to the other sockets.
// Failures that concern the frame's form are found before those of the interface's state, so a
// malformed frame gives EINVAL even when the interface is down.
ssize_t VirtualCanNetwork::Send(int fd, const void* data, size_t length, int /*flags*/) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return Fail(EBADF);
  VSocket& sender = *it->second;
  if (data == nullptr) return Fail(EFAULT);

  if (sender.kind == SocketKind::Netlink) {
    // One RTM_GETLINK for one interface, answered at once as the kernel does.
    nlmsghdr request{};
    ifinfomsg info{};
    if (length < NLMSG_LENGTH(sizeof info)) return Fail(EINVAL);
    std::memcpy(&request, data, sizeof request);
    std::memcpy(&info, static_cast<const uint8_t*>(data) + NLMSG_HDRLEN, sizeof info);
    // Leaves room for the header, which is filled in at the end, when the total length is known.
    std::vector<uint8_t> answer(NLMSG_HDRLEN, 0);
    nlmsghdr header{};
    // Echoed so that the asker can match the answer to its request.
    header.nlmsg_seq = request.nlmsg_seq;
    Interface* iface = request.nlmsg_type == RTM_GETLINK ? FindLocked(info.ifi_index) : nullptr;
    if (iface == nullptr) {
      nlmsgerr error{};
      // Netlink carries errors as negative errno values; a socket call would return -1 instead.
      error.error = request.nlmsg_type == RTM_GETLINK ? -ENODEV : -EOPNOTSUPP;
      error.msg = request;
      const auto* p = reinterpret_cast<const uint8_t*>(&error);
      answer.insert(answer.end(), p, p + sizeof error);
      header.nlmsg_type = NLMSG_ERROR;
    } else {
      ifinfomsg out{};
      out.ifi_family = AF_UNSPEC;
      out.ifi_type = ARPHRD_CAN;
      out.ifi_index = iface->index;
      out.ifi_flags = IFF_NOARP | (iface->up ? IFF_UP | IFF_RUNNING : 0);
      const auto* p = reinterpret_cast<const uint8_t*>(&out);
      answer.insert(answer.end(), p, p + sizeof out);
      AttributeWriter w(answer);
      w.Put(IFLA_IFNAME, iface->name.c_str(), iface->name.size() + 1);
      const uint32_t mtu = static_cast<uint32_t>(iface->mtu);
      w.Put(IFLA_MTU, &mtu, sizeof mtu);
      // Without link details the answer lacks the whole nest, as for an interface that is not CAN.
      if (iface->link.isCan) {
        // The controller state and error counters sit in the inner data nest, while the statistics
        // stand beside it, directly in the link-info nest. The inner End must therefore come
        // before that Put.
        const size_t linkInfo = w.Begin(IFLA_LINKINFO);
        w.Put(IFLA_INFO_KIND, "can", 4);
        const size_t infoData = w.Begin(IFLA_INFO_DATA);
        w.Put(IFLA_CAN_STATE, &iface->link.state, sizeof iface->link.state);
        w.Put(IFLA_CAN_BERR_COUNTER, &iface->link.errorCounters, sizeof iface->link.errorCounters);
        w.End(infoData);
        w.Put(IFLA_INFO_XSTATS, &iface->link.statistics, sizeof iface->link.statistics);
        w.End(linkInfo);
      }
      header.nlmsg_type = RTM_NEWLINK;
    }
    header.nlmsg_len = static_cast<uint32_t>(answer.size());
    std::memcpy(answer.data(), &header, sizeof header);
    sender.datagrams.push_back(std::move(answer));
    AddToken(fd);
    return static_cast<ssize_t>(length);
  }

  // Also the result after RemoveInterface, which unbinds the socket.
  if (!sender.bound) return Fail(ENXIO);
  Interface* iface = FindLocked(sender.boundIndex);
  if (iface == nullptr) return Fail(ENXIO);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The record's length alone decides its kind: 16 bytes is a classic frame with up to 8 data
  // bytes, 72 an FD frame with up to 64.
  if (length == CAN_MTU) {
    if (bytes[offsetof(can_frame, len)] > CAN_MAX_DLEN) return Fail(EINVAL);
  } else if (length == CANFD_MTU) {
    if (!sender.fdFrames || iface->mtu != CANFD_MTU || bytes[offsetof(canfd_frame, len)] > CANFD_MAX_DLEN) {
      return Fail(EINVAL);
    }
  } else {
    return Fail(EINVAL);
  }
  if (!iface->up) return Fail(ENETDOWN);
  if (iface->transmitQueueFull) return Fail(ENOBUFS);

  // Built and stamped once, so all receivers get the same bytes and times.
  QueuedFrame frame{};
  std::memcpy(frame.bytes, bytes, length);
  frame.size = static_cast<uint8_t>(length);
  frame.hardwareStampNs = iface->hardwareStampNs;
  clock_gettime(CLOCK_REALTIME, &frame.softwareStamp);
  for (auto& [otherFd, receiver] : sockets_) {
    // The sender does not hear its own frame, which matches the default of raw CAN sockets.
    if (otherFd == fd || receiver->kind != SocketKind::Can || !receiver->bound) continue;
    if (receiver->boundIndex != 0 && receiver->boundIndex != iface->index) continue;
    if (length == CANFD_MTU && !receiver->fdFrames) continue;
    // A full ring loses the new frame and keeps the older ones. The sender still sees success.
    if (receiver->queued == receiver->ring.size()) {
      ++receiver->dropped;
      continue;
    }
    // In a ring of 8 with head 6 and 3 frames queued, the new frame goes to (6 + 3) % 8 = 1.
    receiver->ring[(receiver->head + receiver->queued) % receiver->ring.size()] = frame;
    ++receiver->queued;
    AddToken(otherFd);
  }
  return static_cast<ssize_t>(length);
}

// Takes at most one item per call and fails with EAGAIN when there is none. Poll first to wait for
// one.
ssize_t VirtualCanNetwork::RecvMsg(int fd, msghdr* message, int /*flags*/) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return Fail(EBADF);
  if (message == nullptr) return Fail(EFAULT);
  VSocket& socket = *it->second;
  message->msg_flags = 0;

  if (socket.kind == SocketKind::Netlink) {
    if (socket.datagrams.empty()) return Fail(EAGAIN);
    const std::vector<uint8_t> datagram = std::move(socket.datagrams.front());
    socket.datagrams.pop_front();
    ConsumeToken(fd);
    if (message->msg_name != nullptr && message->msg_namelen >= sizeof(sockaddr_nl)) {
      // The port id stays 0, which marks the kernel as the source.
      sockaddr_nl source{};
      source.nl_family = AF_NETLINK;
      std::memcpy(message->msg_name, &source, sizeof source);
    }
    message->msg_namelen = sizeof(sockaddr_nl);
    message->msg_controllen = 0;
    return static_cast<ssize_t>(Scatter(message, datagram.data(), datagram.size()));
  }

  // Every call behaves as a non-blocking one: the bus never blocks in recvmsg.
  if (socket.pendingError != 0) {
    const int error = socket.pendingError;
    socket.pendingError = 0;
    ConsumeToken(fd);
    return Fail(error);
  }
  if (socket.queued == 0) return Fail(EAGAIN);
  // The reference stays valid after head moves on, because the mutex keeps Send from refilling the
  // slot.
  const QueuedFrame& frame = socket.ring[socket.head];
  socket.head = (socket.head + 1) % socket.ring.size();
  --socket.queued;
  ConsumeToken(fd);
  if (message->msg_name != nullptr && message->msg_namelen >= sizeof(sockaddr_can)) {
    sockaddr_can source{};
    source.can_family = AF_CAN;
    source.can_ifindex = socket.boundIndex;
    std::memcpy(message->msg_name, &source, sizeof source);
    message->msg_namelen = sizeof source;
  } else {
    message->msg_namelen = 0;
  }
  const size_t copied = Scatter(message, frame.bytes, frame.size);

  const bool wantSoftware = (socket.timestamping & SOF_TIMESTAMPING_SOFTWARE) != 0;
  const bool wantHardware = (socket.timestamping & SOF_TIMESTAMPING_RAW_HARDWARE) != 0;
  const size_t needed = CMSG_SPACE(3 * sizeof(timespec));
  if ((wantSoftware || wantHardware) && message->msg_control != nullptr) {
    // Too small a control buffer loses the stamps but not the frame, and MSG_CTRUNC tells the
    // caller.
    if (message->msg_controllen < needed) {
      message->msg_flags |= MSG_CTRUNC;
      message->msg_controllen = 0;
    } else {
      timespec stamps[3]{};
      if (wantSoftware) stamps[0] = frame.softwareStamp;
      if (wantHardware) {
        // 1500000000 ns becomes 1 s and 500000000 ns. Slot 1 stays zero.
        stamps[2].tv_sec = static_cast<time_t>(frame.hardwareStampNs / 1000000000u);
        stamps[2].tv_nsec = static_cast<long>(frame.hardwareStampNs % 1000000000u);
      }
      std::memset(message->msg_control, 0, needed);
      message->msg_controllen = needed;
      cmsghdr* cmsg = CMSG_FIRSTHDR(message);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_TIMESTAMPING;
      cmsg->cmsg_len = CMSG_LEN(sizeof stamps);
      std::memcpy(CMSG_DATA(cmsg), stamps, sizeof stamps);
    }
  } else {
    message->msg_controllen = 0;
  }
  return static_cast<ssize_t>(copied);
}

// Returns 0 for a null or unknown name, as if_nametoindex does.
unsigned VirtualCanNetwork::IfNameToIndex(const char* name) {
  if (name == nullptr) return 0;
  std::lock_guard lock(mutex_);
  const Interface* iface = FindLocked(std::string(name));
  return iface == nullptr ? 0 : static_cast<unsigned>(iface->index);
}

// Sorted by index, which is the order of creation, since AddInterface hands out rising numbers.
// The order decides which interface wins when two share a hardware address.
std::vector<std::string> VirtualCanNetwork::InterfaceNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<int, std::string>> byIndex;
  for (const auto& [name, iface] : interfaces_) byIndex.emplace_back(iface->index, name);
  std::sort(byIndex.begin(), byIndex.end());
  std::vector<std::string> names;
  for (auto& entry : byIndex) names.push_back(std::move(entry.second));
  return names;
}

// Reports no error: if a step fails, the socket is closed and fd_ is not set.
VirtualCanPeer::VirtualCanPeer(OsCalls& calls, const std::string& interfaceName) : calls_(calls) {
  const int fd = calls_.Socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd < 0) return;
  const int on = 1;
  ifreq request{};
  // Copies at most 15 characters into a zeroed field, so the name ends in a zero.
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  // The steps run left to right and stop at the first failure. The comma expression stores the
  // index just before Bind needs it.
  if (calls_.SetSockOpt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0 ||
      calls_.Ioctl(fd, SIOCGIFINDEX, &request) != 0 ||
      (address.can_ifindex = request.ifr_ifindex,
       calls_.Bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
    calls_.Close(fd);
    return;
  }
  fd_ = fd;
}

VirtualCanPeer::~VirtualCanPeer() {
  if (fd_ >= 0) calls_.Close(fd_);
}

// Sends with an extended identifier. A canfd_frame also serves for classic frames, since its first
// 16 bytes are laid out like a can_frame.
ssize_t VirtualCanPeer::Send(uint32_t arbId, const uint8_t* data, uint8_t length, bool fd, bool brs) {
  canfd_frame frame{};
  frame.can_id = arbId | CAN_EFF_FLAG;
  frame.len = length;
  const size_t room = fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN;
  // The copy is capped but frame.len is not: a classic frame with length 9 copies 8 bytes and is
  // then refused by the virtual network with EINVAL.
  if (data != nullptr) std::memcpy(frame.data, data, std::min<size_t>(length, room));
  if (fd && brs) frame.flags = CANFD_BRS;
  return calls_.Send(fd_, &frame, fd ? CANFD_MTU : CAN_MTU, MSG_DONTWAIT);
}

// Returns 16 or 72 for a frame, and -1 on a time-out or error. A classic frame fills just the
// first 16 bytes of `frame` and leaves the rest as it was.
ssize_t VirtualCanPeer::Receive(canfd_frame& frame, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  iovec io{&frame, sizeof frame};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  return calls_.RecvMsg(fd_, &message, MSG_DONTWAIT);
}

}  // namespace kyvo::vireon::platform::can
