/*
 * Builds the surroundings the adapter tests run in: a USB device tree in a temporary directory, a
 * shell script in place of the bring-up program, and process-wide hooks that select the virtual
 * network and that script. SetUp installs the hooks and TearDown removes them again. An adapter is
 * made of a network interface and a USB device, tied together by the folded unique id.
 */
#include "adapter_fixture.h"

#include <dirent.h>

#include <fstream>

#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/os_calls.h"
#include "support/wait_until.h"

namespace kyvo::vireon::platform::can::test {

namespace fs = std::filesystem;

UsbTree::UsbTree() {
  fs::create_directories(dir_.path() / "devices");
  fs::create_directories(dir_.path() / "real");
}

void UsbTree::Plug(const std::string& entry, const std::string& serial, const std::string& bcdDevice,
                   const std::string& vendor, const std::string& product) {
  const std::string device = "real/" + entry + "/";
  dir_.WriteFile(device + "idVendor", vendor + "\n");
  dir_.WriteFile(device + "idProduct", product + "\n");
  dir_.WriteFile(device + "serial", serial + "\n");
  dir_.WriteFile(device + "bcdDevice", bcdDevice + "\n");
  // The link is made last, so the entry appears in the tree only once its attribute files are
  // written.
  fs::create_directory_symlink(dir_.path() / "real" / entry, dir_.path() / "devices" / entry);
}

void UsbTree::Unplug(const std::string& entry) {
  // The link goes first, so the tree does not show an entry whose folder is half removed.
  fs::remove(dir_.path() / "devices" / entry);
  fs::remove_all(dir_.path() / "real" / entry);
}

void UsbTree::SetAttribute(const std::string& entry, const std::string& attribute, const char* text) {
  if (text == nullptr) {
    fs::remove(dir_.path() / "real" / entry / attribute);
  } else {
    dir_.WriteFile("real/" + entry + "/" + attribute, text);
  }
}

void UsbTree::AddStrayFile(const std::string& name) { dir_.WriteFile("devices/" + name, "not a device\n"); }

std::array<uint8_t, 8> FoldUniqueId(const std::string& uniqueId) {
  uint8_t id[16];
  // Expects 32 hex digits; stoi or substr throws if the text ends before the last pair. For kId1
  // the first folded byte is 0x01 ^ 0x00 = 0x01 and the second 0x23 ^ 0x11 = 0x32.
  for (size_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(std::stoi(uniqueId.substr(2 * i, 2), nullptr, 16));
  std::array<uint8_t, 8> folded{};
  for (size_t i = 0; i < 8; ++i) folded[i] = id[i] ^ id[i + 8];
  return folded;
}

BringUpProgram::BringUpProgram() {
  // Each run logs its argument before it waits, so Runs counts held runs too.
  path_ = dir_.WriteFile("bring_up.sh",
                         "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "echo \"$1\" >> \"$d/runs\"\n"
                         "while [ -f \"$d/hold\" ]; do sleep 0.01; done\n"
                         "exit 0\n");
  fs::permissions(path_, fs::perms::owner_all);
}

void BringUpProgram::Hold() const { dir_.WriteFile("hold", ""); }
// Removing a file that does not exist is no error, so TearDown may call this without a Hold before
// it.
void BringUpProgram::Release() const { fs::remove(path_.parent_path() / "hold"); }

size_t BringUpProgram::Runs() const {
  std::ifstream in(path_.parent_path() / "runs");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

size_t ThreadCount() {
  size_t n = 0;
  // The kernel lists one entry per thread here, the calling thread included.
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return kyvo::test::WaitUntil(condition, limit);
}

namespace {
void SwallowBusMessage(bool, const std::string&) {}
}  // namespace

void AdapterFixture::SetUp() {
  SelectOsCalls(&network);
  SetBusMessageSink(&SwallowBusMessage);
  SetBringUpProgram(bringUp.path().string());
  SetBringUpRetryDelay(std::chrono::milliseconds(0));
}

void AdapterFixture::TearDown() {
  // A held script loops until its file is gone, so it is released before the threads are stopped;
  // a stop that waits for the script could not finish otherwise.
  bringUp.Release();
  StopBringUpThreads();
  SetBringUpProgram("");
  SetBringUpRetryDelay(kBringUpRetryDelay);
  SetBusMessageSink(nullptr);
  // The network is a member of the fixture, so its pointer must be withdrawn before the fixture is
  // destroyed.
  SelectOsCalls(nullptr);
}

void AdapterFixture::PlugAdapter(const std::string& entry, const std::string& uniqueId, const std::string& devName,
                                 const std::string& interfaceName, int mtu) {
  // A failed assertion leaves only this helper: no USB device is plugged, but the calling test
  // runs on.
  ASSERT_GE(network.AddInterface(interfaceName, mtu, FoldUniqueId(uniqueId)), 0);
  usb.Plug(entry, "A-" + uniqueId + "-" + devName);
}

void AdapterFixture::UnplugAdapter(const std::string& entry, const std::string& interfaceName) {
  usb.Unplug(entry);
  ASSERT_TRUE(network.RemoveInterface(interfaceName));
}

}  // namespace kyvo::vireon::platform::can::test
