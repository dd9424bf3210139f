#pragma once
// End-to-end test bench on the virtual CAN network: "can0" (CAN FD) and "can1" (classic)
// behind the real hardware dispatcher, bus manager and SocketCAN bus, and a device thread
// on a peer socket that scripted devices run on.
//
// Header-only so that test programs and benchmark programs (which link no test support
// library) can both use it.
#include <linux/can.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/os_calls.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/wait_until.h"

namespace kyvo::test {

namespace vcan = kyvo::vireon::platform::can;

// The virtual network selected with one interface, a SocketCAN bus on it connected and
// brought up, and a peer socket on the same interface: the layer below the bus manager, for
// tests and benchmarks that build their own manager (they may take the bus over; such a
// manager goes before this). Destroying it closes both and restores the process's seams.
class VirtualCanBus {
 public:
  explicit VirtualCanBus(const std::string& name = "can0", int mtu = CANFD_MTU) {
    vcan::SelectOsCalls(&network_);
    // The bring-up step of a bus: a program that succeeds at once.
    vcan::SetBringUpProgram("/bin/true");
    vcan::SetBringUpRetryDelay(std::chrono::milliseconds(0));
    if (network_.AddInterface(name, mtu) < 0) {
      failure_ = name + ": not added";
    } else {
      bus = std::make_unique<vcan::SocketCANBus>(name, false);
      if (bus->Connect() != 0) {
        failure_ = name + ": not connected";
      } else if (bus->WaitForBringUp(30000) != 0) {
        failure_ = name + ": not brought up";
      }
    }
    peer = std::make_unique<vcan::VirtualCanPeer>(network_, name);
  }
  ~VirtualCanBus() {
    bus.reset();
    peer.reset();
    vcan::StopBringUpThreads();
    vcan::SetBringUpProgram("");
    vcan::SetBringUpRetryDelay(vcan::kBringUpRetryDelay);
    vcan::SelectOsCalls(nullptr);
  }
  VirtualCanBus(const VirtualCanBus&) = delete;
  VirtualCanBus& operator=(const VirtualCanBus&) = delete;

  // The interface was added and its bus connected and brought up; else failure() says what failed.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  vcan::VirtualCanNetwork& network() { return network_; }

 private:
  std::string failure_;
  vcan::VirtualCanNetwork network_;

 public:
  std::unique_ptr<vcan::SocketCANBus> bus;
  std::unique_ptr<vcan::VirtualCanPeer> peer;
};

// The virtual network selected, the hardware dispatcher installed over an engine of its own
// (no USB adapters, no first-pass wait), and the named interfaces brought up. Destroying it
// shuts the engine down (its bus threads are joined), restores the process's seams and
// leaves no thread behind.
class VirtualCanBench {
 public:
  struct Interface {
    std::string name;
    int mtu;
  };
  static constexpr const char* kFdInterface = "can0";
  static constexpr const char* kClassicInterface = "can1";

  explicit VirtualCanBench(const std::vector<Interface>& interfaces = {{kFdInterface, CANFD_MTU},
                                                                       {kClassicInterface, CAN_MTU}}) {
    vcan::SelectOsCalls(&network_);
    vcan::SetBusMessageSink(&Swallow);
    // The bring-up step of a bus: a program that succeeds at once.
    vcan::SetBringUpProgram("/bin/true");
    vcan::SetBringUpRetryDelay(std::chrono::milliseconds(0));
    for (const Interface& i : interfaces) {
      if (network_.AddInterface(i.name, i.mtu) < 0) Fail(i.name + ": not added");
    }
    engine_.OnLoop();  // ends the first pass: buses made later never wait for adapters
    vcan::InstallDispatcher(&dispatcher_);
    for (const Interface& i : interfaces) {
      const std::shared_ptr<vcan::BusMgr> manager = engine_.GetBus(i.name, false);
      if (!manager || manager->GetBus() == nullptr) {
        Fail(i.name + ": no bus");
      } else if (manager->GetBus()->WaitForBringUp(30000) != 0) {
        Fail(i.name + ": not brought up");
      }
    }
  }
  ~VirtualCanBench() { Shutdown(); }
  VirtualCanBench(const VirtualCanBench&) = delete;
  VirtualCanBench& operator=(const VirtualCanBench&) = delete;

  // Every interface was added and its bus brought up; else failure() names the first that was not.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  vcan::VirtualCanNetwork& network() { return network_; }
  vcan::HavrelEngine& engine() { return engine_; }
  vcan::CANbusDispatcher& dispatcher() { return dispatcher_; }

  // What the destructor does, for a test that looks at the network once the stack is gone
  // (its open sockets); the network itself stays until destruction. Runs once.
  void Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    vcan::InstallDispatcher(nullptr);
    engine_.Shutdown();
    vcan::StopBringUpThreads();
    vcan::SetBringUpProgram("");
    vcan::SetBringUpRetryDelay(vcan::kBringUpRetryDelay);
    vcan::SetBusMessageSink(nullptr);
    vcan::SelectOsCalls(nullptr);
  }

 private:
  static void Swallow(bool, const std::string&) {}
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  std::string failure_;
  bool shutDown_ = false;
  vcan::VirtualCanNetwork network_;
  // A USB tree that does not exist: no adapters, only the interfaces above.
  vcan::HavrelEngine engine_{"/nonexistent/kyvo-virtual-can-usb", 0};
  vcan::CANbusDispatcher dispatcher_{engine_};
};

// A device on the virtual network: a thread that reads every frame arriving at its peer
// socket, records it, and hands it to the device's frame handler. The handler and every
// Locked() call run under one lock, so a test may look at the device's state while the
// thread runs.
//
// The virtual network has no wire time: a burst of frames arrives at once, faster than any
// bus carries it, and overruns receivers that a real bus would pace (the kit's ISO 15765-2
// transport reads a 64-frame session). A device that sends long bursts is given the frame
// time of the bus it models; it then puts its frames out at that rate.
class VirtualCanDevice {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Frame {
    uint32_t id = 0;  // without the frame-format flags
    Bytes data;
    bool fd = false;  // arrived as a CAN FD frame
  };
  using Handler = std::function<void(const Frame&)>;

  // About the time of one 8-byte classic frame with an extended id at 500 kbit/s.
  static constexpr std::chrono::microseconds kBusFrameTime{250};

  VirtualCanDevice(vcan::VirtualCanNetwork& network, const std::string& interfaceName,
                   std::chrono::microseconds frameTime = std::chrono::microseconds(0))
      : peer_(network, interfaceName), marker_(network, interfaceName), frameTime_(frameTime) {}
  ~VirtualCanDevice() { Stop(); }
  VirtualCanDevice(const VirtualCanDevice&) = delete;
  VirtualCanDevice& operator=(const VirtualCanDevice&) = delete;

  bool IsOpen() const { return peer_.IsOpen() && marker_.IsOpen(); }

  // Starts the thread with the device's frame handler (may be empty: only record).
  void Start(Handler handler) {
    Stop();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      handler_ = std::move(handler);
    }
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
  }
  // Signals the thread and joins it; it notices within one receive wait (5 ms).
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The device thread (benchmarks read its CPU clock); valid while it runs.
  std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }

  // Puts a frame on the bus (from the handler or from the test): classic unless `fd`.
  bool Send(uint32_t id, const Bytes& data, bool fd = false) {
    std::lock_guard<std::mutex> hold(sendMutex_);
    if (frameTime_.count() > 0) {
      // Frames keep to the bus's rate: what the device sends for one frame it handled goes out
      // on one schedule, where a late wake-up is made up by the next frames (a loaded machine
      // must not stretch a reply the bus carries in some 40 ms past the receiver's 500 ms
      // time-out); each frame handled, and each send of the test's own, starts afresh.
      const auto now = std::chrono::steady_clock::now();
      if (std::this_thread::get_id() != deviceThread_) StartRun(now);
      if (nextSend_ > now) std::this_thread::sleep_until(nextSend_);
      nextSend_ += frameTime_;
    }
    return peer_.Send(id, data.data(), static_cast<uint8_t>(data.size()), fd, fd) > 0;
  }

  // Runs f under the device lock.
  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f();
  }
  std::vector<Frame> Seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  size_t SeenCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_.size();
  }
  void ClearSeen() {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.clear();
  }
  // Waits until at least n frames were seen.
  bool WaitForSeen(size_t n, std::chrono::milliseconds limit = kWaitLimit) {
    return WaitUntil([&] { return SeenCount() >= n; }, limit);
  }
  // Returns once the device has handled every frame put on its interface before the call:
  // a marker frame from a second socket queues behind them and is awaited (the device
  // neither records nor handles it). So "nothing was sent" is checked without a quiet time.
  bool Sync(std::chrono::milliseconds limit = kWaitLimit) {
    const uint32_t n = ++markersSent_;
    uint8_t b[4];
    std::memcpy(b, &n, 4);
    if (marker_.Send(kMarkerId, b, 4) <= 0) return false;
    return WaitUntil([&] { return markersSeen_.load() >= n; }, limit);
  }
  static constexpr uint32_t kMarkerId = 0x1FFFFFFE;

 private:
  // The next frame goes out no earlier than now (guarded by sendMutex_).
  void StartRun(std::chrono::steady_clock::time_point now) {
    if (nextSend_ < now) nextSend_ = now;
  }

  void Run() {
    {
      std::lock_guard<std::mutex> hold(sendMutex_);
      deviceThread_ = std::this_thread::get_id();
    }
    while (!stop_.load()) {
      canfd_frame raw{};
      const ssize_t n = peer_.Receive(raw, 5);
      if (n <= 0) continue;
      Frame f;
      f.id = raw.can_id & CAN_EFF_MASK;
      f.data.assign(raw.data, raw.data + raw.len);
      f.fd = n == CANFD_MTU;
      if (f.id == kMarkerId && f.data.size() == 4) {
        uint32_t m = 0;
        std::memcpy(&m, f.data.data(), 4);
        markersSeen_.store(m);
        continue;
      }
      if (frameTime_.count() > 0) {
        std::lock_guard<std::mutex> hold(sendMutex_);
        StartRun(std::chrono::steady_clock::now());
      }
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(f);
      if (handler_) handler_(f);
    }
  }

  vcan::VirtualCanPeer peer_;
  vcan::VirtualCanPeer marker_;
  const std::chrono::microseconds frameTime_;
  std::mutex sendMutex_;
  std::chrono::steady_clock::time_point nextSend_{};  // guarded by sendMutex_
  std::thread::id deviceThread_;                      // guarded by sendMutex_
  uint32_t markersSent_ = 0;
  std::atomic<uint32_t> markersSeen_{0};
  std::mutex mutex_;
  Handler handler_;
  std::vector<Frame> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kyvo::test
