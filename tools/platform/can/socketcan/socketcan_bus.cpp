/*
 * Binds one raw CAN socket to the interface that a name designates, then reads and writes single
 * frames and answers state queries on it. Connect holds busLock_ exclusively while it opens the
 * socket, resolves the name, binds and starts the bring-up thread; the calls that use the socket
 * or request_ afterwards hold the lock shared. Waits run without the lock, so a reconnect is not
 * held up, and Read loads the socket again under the lock before it receives. An eventfd sends a
 * reader without time-out back to look at the current socket. request_ serves as the store of the
 * interface name, and each ioctl works on a copy of it.
 */
#include "platform/can/socketcan/socketcan_bus.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/if_arp.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/time_source.h"
#include "platform/can/socketcan/link_state.h"
#include "platform/string_util.h"

namespace kyvo::vireon::platform::can {
namespace {

// SOF_TIMESTAMPING_RX_SOFTWARE makes the kernel take a stamp on receipt; the other two flags
// select which stamps are reported. Read uses the raw hardware one.
constexpr int kTimestampingFlags =
    SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RAW_HARDWARE;
// A state message is repeated at most this often while the condition lasts.
constexpr int64_t kMessageIntervalMs = 3000;

int64_t NowMs() { return vireon6::utils::GetTimeNs() / 1000000; }

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Due once a full interval has passed: with last = 10000, a call at 12999 says no and one at 13000
// says yes.
bool RepeatDue(int64_t last, int64_t now) { return last + (kMessageIntervalMs - 1) < now; }

// Returns 0 to 15, or -1 for a character that is no hex digit; 'b' gives 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// With this list a bus can connect by interface name alone, since ConnectByUniqueId fails without
// an adapter entry even when the hardware address matches.
class EmptyAdapterList final : public AdapterLookup {
 public:
  std::optional<Adapter> Find(const std::string&) const override { return std::nullopt; }
  std::optional<Adapter> FindByDevName(const std::string&) const override { return std::nullopt; }
};

}  // namespace

const AdapterLookup& NoAdapters() {
  // Never destroyed: a bus's threads look adapters up until the library's exit step has stopped
  // them, after the static objects first used while the program ran are gone.
  static const EmptyAdapterList* const list = new EmptyAdapterList();
  return *list;
}

// Opens no socket; Connect does. The eventfd is non-blocking, so neither a wake-up nor taking one
// can hang. If it cannot be made, wakeFd_ stays negative and Read falls back to short waits.
SocketCANBus::SocketCANBus(std::string name, bool announce)
    : os_(CurrentOsCalls()),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      name_(std::move(name)),
      announce_(announce),
      bringUpEvent_(std::make_shared<threading::ManualEvent>()) {}

SocketCANBus::~SocketCANBus() {
  // Must come before CloseAndClear, which wipes the interface and adapter names that Line prints.
  if (connectedReported_ && GetAnnounce()) ReportBusMessage(true, Line(kMsgDisconnected));
  CloseAndClear();
  // A bring-up thread still running holds the event and sets it when it ends.
  bringUpEvent_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SocketCANBus::WakeReader() noexcept {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // Only a counter at its limit refuses the write, and a wake-up is pending then anyway.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Gives "text: name" for a bus without an adapter, else "text: device (interface, name)", for
// example "text: dev1 (can0, dev1)". It reads request_ and adapterDevName_ without locking, so the
// caller must hold off a reconnect.
std::string SocketCANBus::Line(const char* text) const {
  std::string line = std::string(text) + ": ";
  if (adapterDevName_.empty()) return line + name_;
  return line + adapterDevName_ + " (" + request_.ifr_name + ", " + name_ + ")";
}

// Returns the bus to the unconnected state. Connect calls it under the exclusive lock. The
// reported flags and the transmit-full count are left alone, so they carry over a reconnect.
void SocketCANBus::CloseAndClear() {
  // The -1 is published before the close, so a thread that loads socket_ from here on does not
  // pick up a number the kernel may hand out again.
  const int fd = socket_.exchange(-1);
  if (fd >= 0) {
    os_.Close(fd);
    // A reader waiting without time-out still watches the closed socket: send it back to
    // look at the current one.
    WakeReader();
  }
  std::memset(request_.ifr_name, 0, sizeof request_.ifr_name);
  kind_ = CANbusUIDType::Unresolved;
  adapterDevName_.clear();
  fd_ = false;
  broughtUp_.store(false, std::memory_order_release);
  if (bringUpEvent_) bringUpEvent_->Clear();
}

// Takes no lock itself; Connect calls it with busLock_ held exclusively. When an option fails, the
// socket stays in socket_ and the caller has to clear it, as Connect does.
int SocketCANBus::Open() {
  CloseAndClear();
  // Each connection gets its own event, so a bring-up thread of an earlier connection
  // that ends late cannot mark this one as brought up.
  bringUpEvent_ = std::make_shared<threading::ManualEvent>();
  const int fd = os_.Socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd < 0) return -1;
  socket_ = fd;
  WakeReader();  // a reader waiting without time-out now waits on this socket
  const int on = 1;
  // Without this option a raw CAN socket handles classic frames only.
  if (os_.SetSockOpt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0) return -1;
  const int stamping = kTimestampingFlags;
  if (os_.SetSockOpt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping) != 0) return -1;
  return 0;
}

// Tries the readings of the name in a fixed order on one socket: up to 15 characters as an
// interface name, exactly 32 as a unique id, and whatever is left or failed as a device name. A
// 20-character name thus goes straight to the device-name lookup. The exclusive lock is held
// throughout, so no other thread sees a half-made connection.
int SocketCANBus::Connect(const AdapterLookup& adapters) {
  std::unique_lock lock(busLock_);
  if (Open() != 0) {
    CloseAndClear();
    return -1;
  }
  if (name_.size() < IFNAMSIZ) {
    string_util::safe_strcpy(request_.ifr_name, name_.c_str(), IFNAMSIZ);
    if (BindAndStartBringUp() == 0) {
      kind_ = CANbusUIDType::InterfaceName;
      return 0;
    }
  } else if (name_.size() == 32) {
    if (ConnectByUniqueId(name_, adapters) == 0) {
      kind_ = CANbusUIDType::UniqueId;
      return 0;
    }
  }
  if (ConnectByDevName(name_, adapters) == 0) {
    kind_ = CANbusUIDType::DevName;
    return 0;
  }
  CloseAndClear();
  return -1;
}

// Needs an open socket and the interface name in request_. A result of 0 means bound, not brought
// up: the bring-up goes on in its own thread and reports through bringUpEvent_.
int SocketCANBus::BindAndStartBringUp() {
  const int fd = socket_.load();
  ifreq request = request_;
  const int indexResult = os_.Ioctl(fd, SIOCGIFINDEX, &request);
  if (indexResult != 0) return indexResult;
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = request.ifr_ifindex;
  const int bindResult = os_.Bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (bindResult != 0) return bindResult;
  StartBringUpThread(request_.ifr_name, name_, GetAnnounce(), bringUpEvent_);
  // A fresh copy is needed because the index and the MTU share one union in ifreq. The value read
  // here may predate the bring-up's changes, so WaitForBringUp reads it again.
  request = request_;
  if (os_.Ioctl(fd, SIOCGIFMTU, &request) == 0) fd_ = request.ifr_mtu == CANFD_MTU;
  return 0;
}

// Decodes the id, finds the interface by hardware address, then requires an entry in the adapter
// list. If that entry is missing, the found interface name stays in request_ until Connect tries
// the next reading or clears it.
int SocketCANBus::ConnectByUniqueId(const std::string& uniqueId, const AdapterLookup& adapters) {
  // Connect has checked the length, but ConnectByDevName passes ids straight from the adapter
  // list.
  if (uniqueId.size() != 32) return -1;
  uint8_t id[16];
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexDigit(uniqueId[2 * i]);
    const int low = HexDigit(uniqueId[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    // The shift binds tighter than the or: "A5" gives 10 << 4 | 5 = 165.
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // The adapter's interface carries the 8-byte fold of its unique id as hardware address.
  sockaddr wanted{};
  wanted.sa_family = ARPHRD_CAN;
  // With id[0] = 0x12 and id[8] = 0x34 the first address byte is 0x26. The six remaining bytes of
  // sa_data stay zero and take part in the comparison too.
  for (size_t i = 0; i < 8; ++i) wanted.sa_data[i] = static_cast<char>(id[i] ^ id[i + 8]);
  if (FindInterfaceByHardwareAddress(wanted) != 0) return -1;
  const std::optional<AdapterLookup::Adapter> adapter = adapters.Find(uniqueId);
  if (!adapter) return -1;
  adapterDevName_ = adapter->devName;
  return BindAndStartBringUp();
}

// Turns the device name into a unique id and connects by that, so the list must answer both
// lookups.
int SocketCANBus::ConnectByDevName(const std::string& devName, const AdapterLookup& adapters) {
  const std::optional<AdapterLookup::Adapter> adapter = adapters.FindByDevName(devName);
  if (!adapter) return -1;
  return ConnectByUniqueId(adapter->uniqueId, adapters) == 0 ? 0 : -1;
}

// Hands its result back in request_.ifr_name: the first matching interface, or an empty name on a
// miss.
int SocketCANBus::FindInterfaceByHardwareAddress(const sockaddr& address) {
  const int fd = socket_.load();
  for (const std::string& name : os_.InterfaceNames()) {
    string_util::safe_strcpy(request_.ifr_name, name.c_str(), IFNAMSIZ);
    ifreq request = request_;
    // An interface can vanish between the listing and this query, so a failure skips it instead of
    // ending the search.
    if (os_.Ioctl(fd, SIOCGIFHWADDR, &request) != 0) continue;
    if (request.ifr_hwaddr.sa_family == address.sa_family &&
        std::memcmp(request.ifr_hwaddr.sa_data, address.sa_data, sizeof address.sa_data) == 0) {
      return 0;
    }
  }
  std::memset(request_.ifr_name, 0, sizeof request_.ifr_name);
  return -1;
}

std::string SocketCANBus::GetInterfaceName() const {
  std::shared_lock lock(busLock_);
  // strnlen keeps the copy inside the array even without a terminator. The result is empty while
  // the bus is unconnected.
  return std::string(request_.ifr_name, strnlen(request_.ifr_name, IFNAMSIZ));
}

CANbusUIDType SocketCANBus::GetConnectionKind() const {
  std::shared_lock lock(busLock_);
  return kind_;
}

// The caller holds busLock_ and requestMutex_. A failed query counts as down. Each successful one
// also refreshes fd_, so IsFD follows a later change of the MTU.
bool SocketCANBus::ReadUpLocked() {
  ifreq request = request_;
  if (os_.Ioctl(socket_.load(), SIOCGIFFLAGS, &request) != 0) return false;
  const bool up = (request.ifr_flags & IFF_UP) != 0;
  request = request_;
  if (os_.Ioctl(socket_.load(), SIOCGIFMTU, &request) == 0) fd_ = request.ifr_mtu == CANFD_MTU;
  return up;
}

bool SocketCANBus::IsUp() {
  std::shared_lock lock(busLock_);
  std::lock_guard requestLock(requestMutex_);
  return ReadUpLocked();
}

// An interface that exists but is down counts as present, unlike in IsUp.
bool SocketCANBus::IsInterfacePresent() {
  std::shared_lock lock(busLock_);
  std::lock_guard requestLock(requestMutex_);
  if (socket_.load() < 0) return false;
  ifreq request = request_;
  return os_.Ioctl(socket_.load(), SIOCGIFFLAGS, &request) == 0;
}

// Announces changes: "up" once per change, "down" at once on a change and then at intervals. If
// the network goes down at 10000 ms, calls print at 10000 and 13000 but not at 12000.
// requestMutex_ keeps two callers from printing the same change twice.
bool SocketCANBus::CheckNetworkUp() {
  std::shared_lock lock(busLock_);
  std::lock_guard requestLock(requestMutex_);
  const bool up = ReadUpLocked();
  // Leaves upReported_ as it is, so a network that is up is still reported after announcing is
  // switched on.
  if (!GetAnnounce()) return up;
  if (up) {
    if (!upReported_) ReportBusMessage(false, Line(kMsgNetworkUp));
    upReported_ = true;
    return true;
  }
  const int64_t now = NowMs();
  if (upReported_ || RepeatDue(lastNetworkDownMs_, now)) {
    ReportBusMessage(true, Line(kMsgNetworkDown));
    lastNetworkDownMs_ = now;
  }
  upReported_ = false;
  return false;
}

// Connected means that the interface answers a flags query, even when it is down.
bool SocketCANBus::CheckConnected() {
  std::shared_lock lock(busLock_);
  std::lock_guard requestLock(requestMutex_);
  ifreq request = request_;
  const int fd = socket_.load();
  if (fd < 0 || os_.Ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    if (!GetAnnounce()) return false;
    const int64_t now = NowMs();
    if (connectedReported_) {
      ReportBusMessage(true, Line(kMsgDisconnected));
      // Starting the interval here holds back "failed to connect" for 3000 ms after the disconnect
      // message.
      lastConnectFailureMs_ = now;
      connectedReported_ = false;
    } else if (RepeatDue(lastConnectFailureMs_, now)) {
      ReportBusMessage(true, Line(kMsgFailedToConnect));
      lastConnectFailureMs_ = now;
    }
    // Makes CheckNetworkUp announce the network again once the interface is back.
    upReported_ = false;
    return false;
  }
  if (GetAnnounce() && !connectedReported_) {
    ReportBusMessage(false, Line(kMsgConnected));
    connectedReported_ = true;
  }
  return true;
}

std::optional<bool> SocketCANBus::IsFD() const {
  // Every signal read asks this from many threads: once the current connection's bring-up
  // was seen done, the answer needs neither the bus lock nor the event (a reconnect clears
  // the mark under the exclusive lock, and the mark is only set under the shared one).
  if (broughtUp_.load(std::memory_order_acquire)) return fd_.load();
  std::shared_lock lock(busLock_);
  if (!bringUpEvent_->WaitForSignal(0)) return std::nullopt;
  broughtUp_.store(true, std::memory_order_release);
  return fd_.load();
}

// Returns 0 once the event is set, even if the MTU query after it fails; fd_ then keeps its
// earlier value.
int SocketCANBus::WaitForBringUp(int timeoutMs) {
  std::shared_ptr<threading::ManualEvent> event;
  {
    std::shared_lock lock(busLock_);
    // The copied pointer keeps the event alive if a reconnect replaces bringUpEvent_ during the
    // wait.
    event = bringUpEvent_;
  }
  // The wait holds no lock, so a reconnect is not held up by it.
  if (!event->WaitForSignal(timeoutMs)) return -1;
  std::shared_lock lock(busLock_);
  ifreq request = request_;
  if (os_.Ioctl(socket_.load(), SIOCGIFMTU, &request) == 0) fd_ = request.ifr_mtu == CANFD_MTU;
  return 0;
}

bool SocketCANBus::WaitReadableOrWoken(int socketFd) {
  // A negative descriptor is ignored by poll: without a socket only a wake-up ends the wait.
  pollfd p[2] = {{socketFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(p, 2, -1);
  // A signal can end poll too. The pause keeps a lasting failure from turning the caller's loop
  // into a spin.
  if (ready < 0) {
    SleepOneMs();
    return false;
  }
  // One read sets the counter back to zero, so several wake-ups merge into one. Left unread, it
  // would end each later wait at once. A frame that arrives together with a wake-up is still
  // reported below.
  if ((p[1].revents & POLLIN) != 0) {
    uint64_t pending = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &pending, sizeof pending);
  }
  if ((p[0].revents & POLLIN) != 0) return true;
  // An error on the socket (the kernel reports it through the read) must not make a loop
  // of reads spin.
  if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    SleepOneMs();
    return true;
  }
  return false;
}

int SocketCANBus::Read(void* buffer, size_t length, uint64_t* hwTimestampUs, int timeoutMs) {
  // Loaded without the lock, so the descriptor may be replaced during the wait; the receive below
  // loads it again.
  const int waitFd = socket_.load();
  if (timeoutMs < 0) {
    if (CanWakeReader()) {
      if (!WaitReadableOrWoken(waitFd)) return -1;
      timeoutMs = 0;  // readable: read below without waiting again
    } else {
      timeoutMs = kUnwakeableReadTimeoutMs;
    }
  }
  if (waitFd < 0) {
    // With no descriptors poll is a plain sleep, which keeps a caller's loop at its usual pace
    // while unconnected.
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return -1;
  }
  // A time-out does not return here: the receive then finds nothing and gives -1 with EAGAIN.
  if (timeoutMs != 0) {
    pollfd p{waitFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) {
      SleepOneMs();
      return 0;
    }
    if (ready > 0 && (p.revents & POLLIN) == 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) SleepOneMs();
  }

  // On 64-bit Linux the stamp message takes 16 bytes of header and three 16-byte timespecs, which
  // fills these 64 bytes exactly.
  alignas(cmsghdr) uint8_t control[64];
  iovec io{buffer, length};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t result;
  {
    std::shared_lock lock(busLock_);
    const int fd = socket_.load();
    if (fd < 0) return -1;
    // MSG_DONTWAIT matters because the shared lock is held: a blocking receive would keep Connect
    // from taking it. The socket may also be newer than the one waited on and have no frame yet.
    result = os_.RecvMsg(fd, &message, MSG_DONTWAIT);
  }
  if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // A socket error that the kernel keeps set leaves the socket readable and fails every
    // read at once: the receive loop, at real-time priority, would take a core.
    const int error = errno;
    SleepOneMs();
    errno = error;
  }
  if (result >= 0 && hwTimestampUs != nullptr) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
      if (c->cmsg_len < CMSG_LEN(3 * sizeof(timespec))) continue;
      timespec stamps[3];
      std::memcpy(stamps, CMSG_DATA(c), sizeof stamps);
      // Slot 2 is the raw hardware stamp. 12 s and 345678 ns give 12000345 µs; an all-zero slot
      // means there is no stamp.
      const uint64_t us = static_cast<uint64_t>(stamps[2].tv_sec) * 1000000u +
                          static_cast<uint64_t>(stamps[2].tv_nsec) / 1000u;
      if (us != 0) *hwTimestampUs = us;
    }
  }
  return static_cast<int>(result);
}

// Without a socket it fails as a closed descriptor would, with EBADF. The ENOBUFS count is what
// GetStatistics returns as the transmit-full count.
int SocketCANBus::Write(const void* data, size_t length) {
  std::shared_lock lock(busLock_);
  const int fd = socket_.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const ssize_t result = os_.Send(fd, data, length, MSG_DONTWAIT);
  if (result < 0 && errno == ENOBUFS) txFullCount_.fetch_add(1);
  return static_cast<int>(result);
}

// Returns 0 both for a readable socket and for a time-out, so the caller has to try its buses. The
// wake-up descriptors are not polled, so WakeReader does not end this wait. The buses must outlive
// the call.
int SocketCANBus::PollReadable(int timeoutMs, SocketCANBus* const* buses, size_t count) {
  if (timeoutMs == 0 || count == 0 || buses == nullptr) return 0;
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i] = {buses[i] != nullptr ? buses[i]->socket_.load() : -1, POLLIN, 0};
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0) {
    SleepOneMs();
    return -1;
  }
  if (ready == 0) return 0;
  bool errorOnly = false;
  // One readable socket returns at once, so an error on another bus does not delay its frames. The
  // pause comes in when errors are all there is.
  for (const pollfd& p : fds) {
    if ((p.revents & POLLIN) != 0) return 0;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) errorOnly = true;
  }
  if (errorOnly) SleepOneMs();
  return 0;
}

// The reply overwrites the request in the same buffer. Callers must go by the status first,
// because *replyLength can be non-zero after a failure.
StatusCode SocketCANBus::AdapterTransaction(uint8_t* buffer, uint32_t length, uint32_t* replyLength) {
  // The reply is judged from bytes 0-9, and the adapter's driver writes up to the size
  // field's count of bytes into the buffer.
  constexpr uint32_t kHeaderBytes = 10;
  if (buffer == nullptr || replyLength == nullptr || length < kHeaderBytes) return StatusCode::InvalidParamValue;
  uint16_t size = 0;
  std::memcpy(&size, buffer, sizeof size);
  if (size > length) return StatusCode::InvalidParamValue;

  std::shared_lock lock(busLock_);
  *replyLength = 0;
  ifreq request = request_;
  request.ifr_data = reinterpret_cast<char*>(buffer);
  const int requestResult = os_.Ioctl(socket_.load(), SIOCDEVPRIVATE + 2, &request);

  StatusCode result;
  const uint8_t flags = buffer[4];
  const bool sendFailed = (flags & 0x01) != 0;
  uint16_t replySize = 0;
  // Read again because the driver may have replaced bytes 0-1; `size` keeps the checked value from
  // the request.
  std::memcpy(&replySize, buffer, sizeof replySize);
  if ((flags & 0x02) != 0) {
    result = sendFailed ? StatusCode::kSendFailed : StatusCode::kReceiveFailed;
  } else {
    bool wellFormed = false;
    if (replySize > 3 && buffer[6] == 0xAA && buffer[7] == 0xAA) {
      uint16_t declared = 0;
      std::memcpy(&declared, buffer + 8, sizeof declared);
      *replyLength = std::min<uint32_t>(declared, size);
      // A declared length of 20 in an exchange of size 64 gives *replyLength = 20 and needs a
      // reply size of at least 24. The cap at `size` keeps the length within the caller's buffer.
      wellFormed = replySize >= *replyLength + 4;
    }
    if (wellFormed) {
      result = sendFailed ? StatusCode::kSendFailed : StatusCode::OK;
    } else {
      result = sendFailed ? StatusCode::kSendFailed : StatusCode::kInvalidRespFormat;
    }
  }
  // Comes last so that a failed ioctl overrides whatever the buffer bytes suggested.
  if (requestResult != 0) result = StatusCode::kListenFailed;
  return result;
}

uint8_t SocketCANBus::GetBusUtilization() {
  std::shared_lock lock(busLock_);
  uint8_t percent = 0;
  ifreq request = request_;
  // The driver writes its answer straight into this one byte. A result of 0 can mean an idle bus
  // or a failed query.
  request.ifr_data = reinterpret_cast<char*>(&percent);
  if (os_.Ioctl(socket_.load(), SIOCDEVPRIVATE + 3, &request) != 0) return 0;
  return percent;
}

int SocketCANBus::GetStatistics(uint32_t* busOffCount, uint32_t* txFullCount, uint32_t* rxErrorCount,
                                uint32_t* txErrorCount) {
  if (busOffCount == nullptr || txFullCount == nullptr || rxErrorCount == nullptr || txErrorCount == nullptr) {
    return -1;
  }
  std::shared_lock lock(busLock_);
  const std::string name(request_.ifr_name, strnlen(request_.ifr_name, IFNAMSIZ));
  can_device_stats statistics{};
  can_berr_counter counters{};
  uint32_t state = 0;
  // The three queries fill locals and the outputs are written after the last one, so a failure
  // leaves the caller's values untouched.
  if (GetDeviceStatistics(name.c_str(), &statistics, os_) != 0) return -1;
  if (GetBusErrorCounters(name.c_str(), &counters, os_) != 0) return -1;
  if (GetLinkState(name.c_str(), &state, os_) != 0) return -1;
  *busOffCount = statistics.bus_off;
  *txFullCount = txFullCount_.load();
  *rxErrorCount = counters.rxerr;
  *txErrorCount = counters.txerr;
  return 0;
}

}  // namespace kyvo::vireon::platform::can
