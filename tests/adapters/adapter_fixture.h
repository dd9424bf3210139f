#pragma once
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/havrel/havrel_adapter_list.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::vireon::platform::can::test {

// A USB device tree as the kernel lays it out: device folders elsewhere, reached through
// links in the tree's root, each with the attribute files the scan reads.
class UsbTree {
 public:
  UsbTree();
  std::string root() const { return (dir_.path() / "devices").string(); }

  // Adds a device with the adapter's vendor and product ids unless others are given.
  void Plug(const std::string& entry, const std::string& serial, const std::string& bcdDevice = "0230",
            const std::string& vendor = HavrelAdapterList::kVendorId,
            const std::string& product = HavrelAdapterList::kProductId);
  void Unplug(const std::string& entry);
  // Writes (or removes, for nullptr) one attribute of a device already plugged in.
  void SetAttribute(const std::string& entry, const std::string& attribute, const char* text);
  // A plain file in the root, which the scan must pass over.
  void AddStrayFile(const std::string& name);

 private:
  kyvo::test::TempDir dir_{"kyvo-usb"};
};

// The hardware address an adapter's interface carries: its unique id's halves XORed.
std::array<uint8_t, 8> FoldUniqueId(const std::string& uniqueId);

// A bring-up program that exits 0 at once, unless held: then each run waits until released.
class BringUpProgram {
 public:
  BringUpProgram();
  const std::filesystem::path& path() const { return path_; }
  void Hold() const;
  void Release() const;
  size_t Runs() const;

 private:
  kyvo::test::TempDir dir_{"kyvo-bringup"};
  std::filesystem::path path_;
};

// Threads of this process.
size_t ThreadCount();

// Polls until the condition holds or the limit passes (a thread reacting, never a timing).
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kyvo::test::kWaitLimit);

// A virtual CAN network selected, bus messages swallowed, the bring-up program replaced.
class AdapterFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs an adapter: its USB device and its network interface.
  void PlugAdapter(const std::string& entry, const std::string& uniqueId, const std::string& devName,
                   const std::string& interfaceName, int mtu = CANFD_MTU);
  void UnplugAdapter(const std::string& entry, const std::string& interfaceName);

  VirtualCanNetwork network;
  UsbTree usb;
  BringUpProgram bringUp;
};

// An adapter engine on the fixture's USB tree (passes run by hand) with the hardware
// dispatcher in front of it, installed behind the bus exports for the test.
class DispatcherFixture : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    InstallDispatcher(&dispatcher);
  }
  void TearDown() override {
    InstallDispatcher(nullptr);
    engine.Shutdown();
    AdapterFixture::TearDown();
  }

  HavrelEngine engine{usb.root(), 0};
  CANbusDispatcher dispatcher{engine};
};

inline constexpr const char* kId1 = "0123456789abcdef0011223344556677";
inline constexpr const char* kId2 = "fedcba98765432100f1e2d3c4b5a6978";

}  // namespace kyvo::vireon::platform::can::test
