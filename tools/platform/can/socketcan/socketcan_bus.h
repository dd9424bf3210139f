#pragma once
#include <net/if.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/can/can_frame.h"
#include "platform/can/socketcan/adapter_lookup.h"
#include "platform/can/socketcan/os_calls.h"
#include "platform/status_code.h"
#include "platform/can/socketcan/bring_up.h"

namespace kyvo::vireon::platform::can {

// The kit's handle on one SocketCAN network interface: one raw socket carrying classic
// and CAN FD frames with receive time stamps, bound to the interface that the bus's name
// designates (an interface name, an adapter's unique id or an adapter's device name). It
// runs the adapter bring-up program after each bind, reads and writes single frames,
// answers state queries, and prints the bus's connect and network messages when
// announcing. It keeps no frames: buffering belongs to the bus manager.
//
// The bus uses the OS calls that were current when it was made (the kernel's, or the
// virtual CAN network's in tests).
class SocketCANBus {
 public:
  explicit SocketCANBus(std::string name, bool announce = true);
  // Prints "Disconnected" when "Connected" was printed; closes the socket. Nothing may use
  // the bus while it is destroyed.
  ~SocketCANBus();
  SocketCANBus(const SocketCANBus&) = delete;
  SocketCANBus& operator=(const SocketCANBus&) = delete;

  // Closes any previous socket and opens a new one (CAN FD frames, time stamps). 0 or -1.
  int Open();
  // Opens and binds the bus to the interface its name designates; 0 or -1.
  int Connect(const AdapterLookup& adapters = NoAdapters());

  const std::string& GetName() const { return name_; }
  std::string GetInterfaceName() const;
  CANbusUIDType GetConnectionKind() const;
  bool GetAnnounce() const { return announce_.load(std::memory_order_relaxed); }
  void SetAnnounce(bool announce) { announce_.store(announce, std::memory_order_relaxed); }

  bool IsUp();
  bool CheckNetworkUp();
  bool CheckConnected();
  bool IsInterfacePresent();
  // Empty until the bring-up of the last connect has finished; then whether the
  // interface's MTU was 72 (CAN FD).
  std::optional<bool> IsFD() const;
  // Waits for the bring-up; 0 (with the MTU read again) when it finished, else -1.
  int WaitForBringUp(int timeoutMs);

  // Reads one frame: the bytes read (16 or 72), 0 after a failed poll, or negative when
  // nothing was read. `hwTimestampUs` receives the raw hardware stamp when the interface
  // attached one and is left untouched otherwise. Without a socket it waits the time-out
  // and returns -1: it never reads another descriptor.
  // A negative time-out waits with no limit until a frame can be read or the reader is woken:
  // by WakeReader, or by the bus itself when it opens or closes its socket (a reconnect), so
  // the next read waits on the socket that is current then. Without a wake-up descriptor
  // (CanWakeReader false) a negative time-out waits kUnwakeableReadTimeoutMs.
  int Read(void* buffer, size_t length, uint64_t* hwTimestampUs, int timeoutMs);
  // Whether a read without time-out can be woken; false only when the wake-up descriptor
  // could not be made.
  bool CanWakeReader() const noexcept { return wakeFd_ >= 0; }
  // Ends a read that waits without time-out; when none waits, the next such read returns at
  // once. Any thread may call it.
  void WakeReader() noexcept;
  static constexpr int kUnwakeableReadTimeoutMs = 10;
  // Sends one record without blocking: the bytes written or -1. A full transmit queue
  // (ENOBUFS) is counted.
  int Write(const void* data, size_t length);
  // Waits until any bus's socket is readable; buses without a socket are skipped.
  static int PollReadable(int timeoutMs, SocketCANBus* const* buses, size_t count);

  // One request/reply exchange with a USB adapter through its network driver. `length` is
  // the buffer's size; the u16 size field at bytes 0-1 must not exceed it.
  StatusCode AdapterTransaction(uint8_t* buffer, uint32_t length, uint32_t* replyLength);
  // Bus utilisation in percent from the adapter's driver; 0 when it does not answer.
  uint8_t GetBusUtilization();
  // Bus-off count, transmit-full count and the error counters; 0, or -1 with nothing
  // written when a link query fails.
  int GetStatistics(uint32_t* busOffCount, uint32_t* txFullCount, uint32_t* rxErrorCount, uint32_t* txErrorCount);
  uint32_t GetTransmitFullCount() const { return txFullCount_.load(); }

 private:
  int BindAndStartBringUp();
  int ConnectByUniqueId(const std::string& uniqueId, const AdapterLookup& adapters);
  int ConnectByDevName(const std::string& devName, const AdapterLookup& adapters);
  int FindInterfaceByHardwareAddress(const sockaddr& address);
  void CloseAndClear();
  bool ReadUpLocked();
  // Waits without time-out on the socket (may be -1) and the wake-up descriptor, and takes a
  // pending wake-up. True when the socket has something to read (or an error to report).
  bool WaitReadableOrWoken(int socketFd);
  std::string Line(const char* text) const;

  OsCalls& os_;
  std::atomic<int> socket_{-1};  // -1: no socket
  // An eventfd, readable while a wake-up is pending: a read without time-out polls it next to
  // the socket. Owned by the process, not made through os_ (it is no network socket).
  const int wakeFd_;
  ifreq request_{};
  CANbusUIDType kind_ = CANbusUIDType::Unresolved;
  const std::string name_;
  std::atomic<bool> announce_;
  std::string adapterDevName_;
  int64_t lastConnectFailureMs_ = 0;
  int64_t lastNetworkDownMs_ = 0;
  bool connectedReported_ = false;
  bool upReported_ = false;
  std::atomic<bool> fd_{false};
  // Set once IsFD saw the current connection's bring-up done; cleared with the connection.
  mutable std::atomic<bool> broughtUp_{false};
  std::atomic<uint32_t> txFullCount_{0};
  mutable std::shared_mutex busLock_;
  std::mutex requestMutex_;
  std::shared_ptr<threading::ManualEvent> bringUpEvent_;
};

}  // namespace kyvo::vireon::platform::can
