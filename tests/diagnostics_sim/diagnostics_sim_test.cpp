// The diagnostics server in the simulation build, end to end: the stand-in devices on the
// simulated bus get dynamic ids, the back end enumerates them, and "getdevices" over HTTP on
// the loopback address lists them with their texts.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/can/canbus_exports.h"
#include "sim_server_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace {

using vireon::platform::DeviceType;
namespace diag = vireon::diagnostics;
using nlohmann::json;

TEST_F(DiagnosticsSimTest, ListsStandinsAndSharedIdsAndTurnsUnpluggedDevicesStale) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 1), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Farsel, 2), 0);  // two devices with id 2
  StartServer();

  json reply;
  ASSERT_TRUE(WaitAsking(
      [&] {
        reply = GetDevices();
        const json farsel = Find(reply, "Farsel", 2);
        return !Find(reply, "Ferrik Q", 3).is_null() && !Find(reply, "Rotalis", 1).is_null() && !farsel.is_null() &&
               farsel["SoftStatus"].get<std::string>().starts_with("There are 2");
      },
      kListLimit))
      << reply.dump(1);

  EXPECT_EQ(reply["BusUtilPerc"], -1.0);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  const json q = Find(reply, "Ferrik Q", 3);
  const json expected = {
      {"Name", "Ferrik Q (Device ID 3)"},
      {"Model", "Ferrik Q"},
      {"CANbus", ""},
      {"HavrelDevName", ""},
      {"ID", 3},
      {"CurrentVers", "26.1.0.0 (Vireon 6)"},
      {"Compliancy", 19},
      {"HardwareRev", "1.0"},
      {"Vendor", "Kyvo"},
      {"BootloaderRev", "1.2"},
      {"ManDate", "Dec 14, 2026"},
      {"SoftStatus", "Simulated Device."},
      {"SerialNo", "000000000000594B0000000000020003"},
      {"SupportsConfigs", true},
      {"SupportsControl_v2", true},
      {"SupportsDecoratedSelfTest", false},
  };
  EXPECT_EQ(q, expected) << q.dump(1);
  EXPECT_EQ(Find(reply, "Farsel", 2)["SoftStatus"], "There are 2 devices with this Device ID. Simulated Device.");
  EXPECT_EQ(Find(reply, "Rotalis", 1)["Name"], "Rotalis (Device ID 1)");
  // Only devices that take control requests say so.
  EXPECT_EQ(Find(reply, "Rotalis", 1)["SupportsControl_v2"], false);

  // One version file per device, written once while nothing changes.
  const auto file = versions_.path() / "Ferrik Q-3-versions.ini";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(),
            "[Version]\ndeviceID=204f403\ncurrentVersion=26.1.0.0 (Vireon 6)\nsoftwareStatus=Simulated Device.\n"
            "model=Ferrik Q\nhardwareRev=1.0\nbootloaderRev=1.2\nmanufactureDate=Dec 14, 2026\n");

  // Unplugged: the device stops answering, turns stale and leaves the list.
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::Rotalis, 1), 0);
  ASSERT_TRUE(WaitAsking(
      [&] {
        reply = GetDevices();
        return Find(reply, "Rotalis", 1).is_null() && !Find(reply, "Ferrik Q", 3).is_null();
      },
      kListLimit))
      << reply.dump(1);
  {
    diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
    std::lock_guard<std::recursive_mutex> lock(backEnd.DeviceListMutex());
    const diag::DeviceRecord* rotalis = diag::FindDeviceRecord(backEnd.Store(), "", 0x0504F401);
    ASSERT_NE(rotalis, nullptr);
    EXPECT_STREQ(rotalis->descriptor.firmwareVersion, "26.1 (Device is not responding, this is stale)");
  }
}

struct ListedDevice {
  DeviceType type;
  int id;
  const char* model;
};
struct BusOfDevices {
  const char* name;
  std::vector<ListedDevice> devices;
};

void PrintTo(const BusOfDevices& bus, std::ostream* os) { *os << bus.name; }

// A bus with more devices than one enumeration pass walks: every device is listed, those past
// the first few in key order as well, whatever their models; one of them unplugged leaves the
// list while the others stay.
class BusOfDevicesTest : public DiagnosticsSimTest, public ::testing::WithParamInterface<BusOfDevices> {};

TEST_P(BusOfDevicesTest, EveryDeviceIsListed) {
  const auto named = [](const ListedDevice& d) { return std::string(" ") + d.model + " " + std::to_string(d.id) + ";"; };
  for (const ListedDevice& d : GetParam().devices) ASSERT_EQ(Engine().CreateDevice(d.type, d.id), 0) << named(d);
  StartServer();
  json reply;
  const auto unlisted = [&] {
    std::string names;
    for (const ListedDevice& d : GetParam().devices) {
      if (Find(reply, d.model, d.id).is_null()) names += named(d);
    }
    return names;
  };
  ASSERT_TRUE(WaitAsking([&] { return (reply = GetDevices(), unlisted().empty()); }, kListLimit))
      << "never listed:" << unlisted();

  const ListedDevice& last = GetParam().devices.back();
  ASSERT_EQ(Engine().DestroyDevice(last.type, last.id), 0);
  EXPECT_TRUE(WaitAsking([&] { return (reply = GetDevices(), unlisted() == named(last)); }, kListLimit))
      << "unlisted:" << unlisted();
}

// The legacy plug-in keeps a device the engine forgot and refuses its number again: the
// Ferrik B numbers here are used by no other test of this program.
INSTANTIATE_TEST_SUITE_P(
    Buses, BusOfDevicesTest,
    ::testing::Values(
        BusOfDevices{"FiveOfFourModels",
                     {{DeviceType::FerrikQ, 1, "Ferrik Q"},
                      {DeviceType::Ostrel2, 2, "Ostrel 2"},
                      {DeviceType::Rotalis, 3, "Rotalis"},
                      {DeviceType::FerrikB, 6, "Ferrik B"},
                      {DeviceType::Glowen, 5, "Glowen"}}},
        // Every current-generation model (two devices answer as the Farsel) and the legacy
        // motor controller: two passes' worth.
        BusOfDevices{"EveryModel",
                     {{DeviceType::FerrikB, 8, "Ferrik B"},
                      {DeviceType::FerrikQ, 1, "Ferrik Q"},
                      {DeviceType::Rotalis, 2, "Rotalis"},
                      {DeviceType::Ostrel2, 3, "Ostrel 2"},
                      {DeviceType::FerrikQE, 4, "Ferrik QE"},
                      {DeviceType::Farsel, 5, "Farsel"},
                      {DeviceType::Pindra, 6, "Pindra"},
                      {DeviceType::Glowen, 7, "Glowen"}}},
        BusOfDevices{"SixOfOneModel",
                     {{DeviceType::FerrikQ, 1, "Ferrik Q"},
                      {DeviceType::FerrikQ, 2, "Ferrik Q"},
                      {DeviceType::FerrikQ, 3, "Ferrik Q"},
                      {DeviceType::FerrikQ, 4, "Ferrik Q"},
                      {DeviceType::FerrikQ, 5, "Ferrik Q"},
                      {DeviceType::FerrikQ, 6, "Ferrik Q"}}}),
    [](const ::testing::TestParamInfo<BusOfDevices>& info) { return std::string(info.param.name); });

TEST_F(DiagnosticsSimTest, ConfigurationIsReadAndWrittenThroughTheBackEnd) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), 0);
  StartServer();
  json reply;
  ASSERT_TRUE(WaitAsking([&] { return !Find(reply = GetDevices(), "Ferrik Q", 4).is_null(); }, kListLimit))
      << reply.dump(1);

  diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
  backEnd.YieldRequest().store(true);
  std::lock_guard<std::recursive_mutex> lock(backEnd.DeviceListMutex());
  diag::DeviceRecord* record = diag::FindDeviceRecord(backEnd.Store(), "", 0x0204F404);
  ASSERT_NE(record, nullptr);
  diag::DevIsoTask task(backEnd.MakeTask(diag::KyvoDeviceInterface::kServicePeriodUs), record);
  ASSERT_EQ(backEnd.PrepareDeviceTransport(task), 0);

  // A whole configuration of one value: sensor-to-mechanism ratio 2.0. The answers come within
  // milliseconds; the limit is a loaded machine's (500 ms was once too short for the read's
  // hundreds of frames).
  constexpr int kAnswerMs = 5000;
  const uint8_t write[] = {0xC5, 0x03, 19, 0, 0, 0, 0x7E, 0x07, 0x00, 0x00, 0x00, 0x40};
  ASSERT_EQ(task.Send(write, sizeof write, false, diag::reply_flags::kConfigStored, kAnswerMs, true), 0);
  const uint8_t read[] = {0xC5, 0x02};
  ASSERT_EQ(task.Send(read, sizeof read, false, diag::reply_flags::kConfigData, kAnswerMs, true), 0);
  // The read answers every value the device holds, the one written among them.
  const diag::ConfigByteArray& block = *record->configBlock;
  ASSERT_GE(block.length, 10u);
  EXPECT_EQ(block.bytes[0], 19);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t at = 4; at + 6 <= block.ValidLength(); at += 6) records.emplace_back(block.bytes + at, block.bytes + at + 6);
  EXPECT_EQ(std::count(records.begin(), records.end(), std::vector<uint8_t>{0x7E, 0x07, 0x00, 0x00, 0x00, 0x40}), 1);
}

// The IMU work-around broadcasts its keep-alive frames on the address every device takes the
// presence request on. Devices stay in their application through it and stay listed.
TEST_F(DiagnosticsSimTest, TheImuWorkAroundOnEveryBusLeavesTheDevicesRunningAndListed) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Ostrel2, 2), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 3).is_null());
  ASSERT_FALSE(WaitListed("Ostrel 2", 2).is_null());

  // Per device: restarts since creation, and whether it runs its bootloader.
  using State = std::pair<uint32_t, bool>;
  const auto states = [&] {
    std::vector<State> out;
    Engine().ReadDevicesLocked([&] {
      for (const auto& [kind, number] : {std::pair{4, 3}, std::pair{6, 2}}) {
        const simdevices::standins::StandinDevice* device = simdevices::standins::FindStandinDevice(kind, number);
        EXPECT_NE(device, nullptr);
        if (device != nullptr) out.emplace_back(device->Restarts(), device->InBootloader());
      }
    });
    return out;
  };
  const std::vector<State> before = states();
  ASSERT_EQ(before.size(), 2u);

  // The simulated bus is a CAN FD bus, so "*" reaches it: the work-around frame goes out.
  vireon::platform::NetworkListener tap = Engine().RegisterNetworkListener();
  const json reply = Get("action=ostrel2workaround&havrelname=*");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  bool workaround = false;
  vireon::platform::can::canframe_t frames[64];
  uint32_t n = 0;
  while (tap.receive(tap.id, frames, 64, &n, 0) == 0 && n > 0) {
    for (uint32_t i = 0; i < n; ++i) {
      workaround = workaround || frames[i].arbId == 0x1F04FFFEu;
    }
  }
  Engine().DeregisterNetworkListener(tap);
  EXPECT_TRUE(workaround);

  // No device took the broadcast keep-alive for a restart into its bootloader.
  EXPECT_EQ(states(), before);
  json devices;
  EXPECT_TRUE(WaitAsking(
      [&] {
        devices = GetDevices();
        const json q = Find(devices, "Ferrik Q", 3);
        const json imu = Find(devices, "Ostrel 2", 2);
        return !q.is_null() && !imu.is_null() && q["CurrentVers"] == "26.1.0.0 (Vireon 6)" &&
               imu["CurrentVers"] == "26.1.0.0 (Vireon 6)";
      },
      kListLimit))
      << devices.dump(1);
}

}  // namespace
}  // namespace kyvo::test
