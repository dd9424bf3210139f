// The identity and configuration actions over HTTP against stand-in devices on the simulated
// bus: blink, renumber, rename, calibration, factory default, the configuration round trip
// with its read-back, and what a "file" parameter may name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/request_files.h"
#include "schema_documents.h"
#include "sim_server_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace {

using vireon::platform::DeviceType;
using nlohmann::json;
namespace diag = vireon::diagnostics;
namespace standins = simdevices::standins;

constexpr int32_t kFerrikQKind = 4;
constexpr int32_t kOstrel2Kind = 6;
const std::string kQ = "model=Ferrik+Q&canbus=&id=";

// What a motor controller's "getconfigv2" lists: every value of its schema, at its factory value
// unless `written` names it.
std::map<uint16_t, double> FerrikQHolding(const std::map<uint16_t, double>& written) {
  std::map<uint16_t, double> out;
  // Held here: the loop must not walk the groups of a temporary that is gone.
  const std::optional<diag::ConfigSchema> schema = diag::GetConfigSchema("ferrik q");
  for (const diag::ConfigSchemaGroup& group : *schema) {
    // A real value as the device holds it: in single precision.
    for (const diag::ConfigSchemaEntry& e : group.Configs) {
      out[e.SignalId] = e.Type == "double" ? static_cast<double>(static_cast<float>(e.DefaultValue)) : e.DefaultValue;
    }
  }
  for (const auto& [spn, value] : written) out[spn] = value;
  return out;
}

const standins::StandinDevice& Standin(int32_t kind, int32_t createdId) {
  const standins::StandinDevice* device = standins::FindStandinDevice(kind, createdId);
  EXPECT_NE(device, nullptr);
  return *device;
}

// The desktop tool's "Blink / Clear Faults": the blink action clears the sticky faults whose
// cause has ended, and the device's self-test page shows the one whose cause holds.
TEST_F(DiagnosticsSimTest, BlinkOverHttpClearsTheStickyFaultsWhoseCauseEnded) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Glowen, 5), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 6), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::Glowen, 5, "Temperature", 90.0), 0);  // Fault_Thermal
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::Glowen, 5, "FiveVRail", 4.0), 0);     // Fault_5VTooLow
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 6, "SupplyVoltage", 5.0), 0);  // Fault_Undervoltage
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::Glowen, 5, "Temperature", 25.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 6, "SupplyVoltage", 12.0), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Glowen", 5).is_null());
  ASSERT_FALSE(WaitListed("Ferrik Q", 6).is_null());
  const auto sticky = [&](int32_t kind, int id, uint16_t spn) {
    double value = -1.0;
    Engine().ReadDevicesLocked([&] { value = Standin(kind, id).Signals().Get(spn); });
    return value;
  };
  ASSERT_EQ(sticky(10, 5, 10137), 1.0);
  ASSERT_EQ(sticky(10, 5, 10134), 1.0);
  ASSERT_EQ(sticky(kFerrikQKind, 6, 10011), 1.0);

  json reply = Operate("action=blink&model=Glowen&canbus=&id=5");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  reply = Operate("action=blink&" + kQ + "6");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(sticky(10, 5, 10137), 0.0) << "StickyFault_Thermal, its cause ended";
  EXPECT_EQ(sticky(10, 5, 10134), 1.0) << "StickyFault_5VTooLow, its cause holds";
  EXPECT_EQ(sticky(kFerrikQKind, 6, 10011), 0.0) << "StickyFault_Undervoltage, its cause ended";

  json values;
  ASSERT_TRUE(WaitAsking([&] {
    reply = Get("action=decoratedselftest&model=Glowen&canbus=&id=5");
    return reply["GeneralReturn"]["Error"] == 0 && (values = reply["SelfTest"]).is_object();
  })) << reply.dump().substr(0, 300);
  EXPECT_EQ(values["10137"]["Value"], "False");
  EXPECT_EQ(values["10134"]["Value"], "True");
}

TEST_F(DiagnosticsSimTest, BlinkRenameRenumberAndCalibrateOverHttp) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Ostrel2, 2), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 4).is_null());
  ASSERT_FALSE(WaitListed("Ostrel 2", 2).is_null());

  // Blink: the id command in its identify form, then the blink message.
  json reply = Operate("action=blink&" + kQ + "4");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(Standin(kFerrikQKind, 4).Blinks(), 2u);

  // Rename: the device keeps the name, the list shows it at once.
  reply = Operate("action=setname&" + kQ + "4&newname=Arm+motor");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(reply["NewName"], "Arm motor");
  EXPECT_EQ(Standin(kFerrikQKind, 4).Name(), "Arm motor");
  EXPECT_EQ(Find(GetDevices(), "Ferrik Q", 4)["Name"], "Arm motor");
  reply = Operate("action=setname&" + kQ + "4&newname=" + std::string(200, 'n'));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(reply["NewName"], std::string(200, 'n'));
  EXPECT_EQ(Standin(kFerrikQKind, 4).Name(), std::string(197, 'n'));
  ASSERT_EQ(Operate("action=setname&" + kQ + "4&newname=Arm+motor")["GeneralReturn"]["Error"], 0);

  // Renumber: 63 is no device number; nothing changes.
  reply = Get("action=setid&" + kQ + "4&newid=63");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -109);
  EXPECT_EQ(reply["NewID"], 63);
  EXPECT_FALSE(Find(GetDevices(), "Ferrik Q", 4).is_null());

  reply = Operate("action=setid&" + kQ + "4&newid=5");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(reply["NewID"], 5);
  EXPECT_EQ(Standin(kFerrikQKind, 4).DeviceNumber(), 5u);
  json devices = GetDevices();
  EXPECT_TRUE(Find(devices, "Ferrik Q", 4).is_null()) << devices.dump(1);
  EXPECT_EQ(Find(devices, "Ferrik Q", 5)["Name"], "Arm motor") << devices.dump(1);
  // The dynamic-id server followed the move: after fresh rounds of information answers and
  // enumeration passes the device is still listed under its new number, answering.
  diag::DynIdServer& ids = *server_->GetBackEnd().FindDynIdServer("");
  for (int round = 0; round < 2; ++round) {  // the second starts after the renumbering for sure
    const uint32_t cycles = ids.CyclesCompleted();
    server_->GetBackEnd().RequestInfoRefresh("", true);
    ASSERT_TRUE(WaitUntil([&] { return ids.CyclesCompleted() > cycles; }, kListLimit));
  }
  ASSERT_TRUE(WaitAsking([&] { reply = Get("action=blink&" + kQ + "5"); return reply["GeneralReturn"]["Error"] == 0; }, kListLimit)) << reply.dump() << GetDevices().dump(1);
  devices = GetDevices();
  EXPECT_TRUE(Find(devices, "Ferrik Q", 4).is_null()) << devices.dump(1);
  EXPECT_EQ(Find(devices, "Ferrik Q", 5)["CurrentVers"], "26.1.0.0 (Vireon 6)") << devices.dump(1);

  // Without "newid", or with one that is not wholly a number, no id 0 (nor the 3 of "3abc") is
  // asked for: the request is refused, and the device keeps its number and is listed under it.
  for (const char* newId : {"", "&newid=", "&newid=abc", "&newid=3abc"}) {
    SCOPED_TRACE(newId);
    reply = Get(std::string("action=setid&model=Ostrel+2&canbus=&id=2") + newId);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -109) << reply.dump();
    EXPECT_TRUE(reply.contains("NewID")) << reply.dump();
  }
  EXPECT_EQ(Standin(kOstrel2Kind, 2).DeviceNumber(), 2u);
  devices = GetDevices();
  EXPECT_FALSE(Find(devices, "Ostrel 2", 2).is_null()) << devices.dump(1);
  EXPECT_TRUE(Find(devices, "Ostrel 2", 0).is_null()) << devices.dump(1);
  EXPECT_TRUE(Find(devices, "Ostrel 2", 3).is_null()) << devices.dump(1);

  // Calibration: a raw frame for an IMU, refused for a motor controller.
  vireon::platform::NetworkListener listener = Engine().RegisterNetworkListener();
  reply = Operate("action=entercal&model=Ostrel+2&canbus=&id=2");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  bool calibrationSeen = false;
  vireon::platform::can::canframe_t frames[64];
  uint32_t received = 0;
  while (listener.receive(listener.id, frames, 64, &received, 0) == 0 && received > 0) {
    for (uint32_t i = 0; i < received; ++i) {
      if (frames[i].arbId == 0x15042C82u && frames[i].len == 8 && frames[i].data[0] == 0x0A) calibrationSeen = true;
    }
  }
  Engine().DeregisterNetworkListener(listener);
  EXPECT_TRUE(calibrationSeen);
  EXPECT_EQ(Get("action=entercal&" + kQ + "5")["GeneralReturn"]["Error"], -125);
}

// An id beyond 32 bits names no device: cut to 32 bits, each of these would be device 1 or 2.
TEST_F(DiagnosticsSimTest, IdsOutsideTheDeviceNumbersAreRefusedAndTouchNoDevice) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  ASSERT_FALSE(WaitListed("Ferrik Q", 2).is_null());
  const std::string name1 = Standin(kFerrikQKind, 1).Name();
  const std::string name2 = Standin(kFerrikQKind, 2).Name();
  for (const char* id : {"4294967297", "4294967298", "-4294967295"}) {
    SCOPED_TRACE(id);
    for (const std::string action : {"blink", "setname"}) {
      const json reply = Get("action=" + action + "&" + kQ + id + "&newname=Taken");
      EXPECT_EQ(reply["GeneralReturn"]["Error"], -120) << reply.dump();
      EXPECT_EQ(reply["GeneralReturn"]["ID"], std::stoll(id));
      EXPECT_FALSE(reply.contains("NewName"));
    }
  }
  EXPECT_EQ(Standin(kFerrikQKind, 1).Blinks(), 0u);
  EXPECT_EQ(Standin(kFerrikQKind, 2).Blinks(), 0u);
  EXPECT_EQ(Standin(kFerrikQKind, 1).Name(), name1);
  EXPECT_EQ(Standin(kFerrikQKind, 2).Name(), name2);
  const json devices = GetDevices();
  EXPECT_EQ(Find(devices, "Ferrik Q", 1)["Name"], "Ferrik Q (Device ID 1)") << devices.dump(1);
  EXPECT_EQ(Find(devices, "Ferrik Q", 2)["Name"], "Ferrik Q (Device ID 2)") << devices.dump(1);
}

TEST_F(DiagnosticsSimTest, ConfigurationRoundTripsWithReadBack) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 4).is_null());
  TempDir search("kyvo-search");
  diag::detail::SetSearchDirectoryForTest(search.path().string());

  // Nothing written yet: every entry of the schema holds its factory value.
  json reply = Operate("action=getconfigv2&" + kQ + "4");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(reply["JsonVersion"], 2);
  EXPECT_EQ(Values(reply["Device"]), FerrikQHolding({}));

  // Inverted (an enumeration), a deadband and a peak duty cycle, from a POST payload.
  const std::map<uint16_t, double> first{{1901, 1.0}, {1905, 0.125}, {1910, 0.75}};
  reply = Operate("action=setconfigv2&" + kQ + "4", Upload(first).dump());
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(Values(reply["Device"]), FerrikQHolding(first)) << "the read-back";
  reply = Operate("action=getconfigv2&" + kQ + "4");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(reply["JsonVersion"], 2);
  EXPECT_EQ(Values(reply["Device"]), FerrikQHolding(first));

  // The group-form actions do not apply: the device keeps records, which the group tree of its
  // model would read as values of another layout (a fresh device read back as "Neutral Mode"
  // 3998687). Both are refused with a pointer to the schema actions, and nothing is written.
  {
    diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
    std::lock_guard<std::recursive_mutex> lock(backEnd.DeviceListMutex());
    const diag::DeviceRecord* record = diag::FindDeviceRecord(backEnd.Store(), "", 0x0204F404);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->descriptor.usesDefinitionsSchema, 0);
    EXPECT_EQ(record->descriptor.versionFormat, 4);
  }
  reply = Get("action=getconfig&" + kQ + "4");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -125) << reply.dump();
  EXPECT_TRUE(reply["Device"].is_null()) << reply.dump();
  EXPECT_NE(reply.value("ConfigMessage", "").find("getconfigv2"), std::string::npos) << reply.dump();
  search.WriteFile("groups.json", diag::config2::DefaultConfigJson("ferrik q").dump());
  reply = Get("action=setconfig&" + kQ + "4&file=groups.json");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -125) << reply.dump();
  EXPECT_NE(reply.value("ConfigMessage", "").find("setconfigv2"), std::string::npos) << reply.dump();
  EXPECT_EQ(Values(Operate("action=getconfigv2&" + kQ + "4")["Device"]), FerrikQHolding(first)) << "nothing was written";

  // The same from a file in the search directory, edited.
  const std::map<uint16_t, double> second{{1901, 0.0}, {1905, 0.25}, {1910, 0.5}};
  search.WriteFile("arm.json", Upload(second).dump());
  reply = Operate("action=setconfigv2&" + kQ + "4&file=arm.json");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(Values(Operate("action=getconfigv2&" + kQ + "4")["Device"]), FerrikQHolding(second));

  // Factory default: the device holds its factory values again.
  EXPECT_EQ(Operate("action=factorydef&" + kQ + "4")["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(Values(Operate("action=getconfigv2&" + kQ + "4")["Device"]), FerrikQHolding({}));
  diag::detail::SetSearchDirectoryForTest("");
}

TEST_F(DiagnosticsSimTest, WhatAFileParameterMayName) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 4).is_null());
  TempDir root("kyvo-files");
  const std::filesystem::path search = root.path() / "search";
  diag::detail::SetSearchDirectoryForTest(search.string());
  const std::string config = Upload({{1905, 0.125}}).dump();
  root.WriteFile("search/good.json", config);
  root.WriteFile("outside.json", config);
  root.WriteFile("search/secret.json", R"({"password": "hunter2"})");
  root.WriteFile("search/notes.txt", "hunter2 is not JSON");
  std::filesystem::create_directory(search / "folder");
  ASSERT_EQ(mkfifo((search / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(root.path() / "outside.json", search / "link.json");
  {
    // Sparse: one byte more than a configuration file may hold.
    std::ofstream big(search / "big.json");
    big.seekp(static_cast<std::streamoff>(diag::kMaxConfigFileBytes));
    big.put(' ');
  }

  struct Row {
    std::string file;  // as sent, percent-encoded
    int32_t error;
    const char* device;  // "absent", "null" or "read-back"
  };
  const std::vector<Row> rows = {
      {"good.json", 0, "read-back"},
      {(root.path() / "outside.json").string(), 0, "read-back"},  // an absolute path is used as given
      // Named, but nothing that may be read: the answer names the path tried.
      {"../outside.json", -10034, "absent"},
      {"folder", -10034, "absent"},
      {"fifo", -10034, "absent"},  // answered at once: opening it never waits for a writer
      {"/dev/zero", -10034, "absent"},
      {"big.json", -10034, "absent"},
      {"link.json", -10034, "absent"},  // no symbolic link is followed in the search directory
      {".", -10034, "absent"},
      {"missing.json", -10034, "absent"},
      {(root.path() / "missing.json").string(), -10034, "absent"},
      {"", -128, "absent"},
      {"secret.json", -700, "null"},  // JSON, but no configuration: not echoed
      {"notes.txt", -700, "null"},
      {"good.json%00x", -1002, "absent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // No file name at all is answered -128 (no configuration) before the device is asked.
    const std::string query = "action=setconfigv2&" + kQ + "4&file=" + row.file;
    const json reply = row.error == -128 ? Get(query) : Operate(query);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], row.error) << reply.dump();
    if (row.error == -10034) {
      const std::string path = row.file.front() == '/' ? row.file : (search / row.file).string();
      EXPECT_EQ(reply["Path"], path) << reply.dump();
    } else {
      EXPECT_FALSE(reply.contains("Path")) << reply.dump();
    }
    const std::string device = row.device;
    if (device == "absent") {
      EXPECT_FALSE(reply.contains("Device")) << reply.dump();
    } else if (device == "null") {
      EXPECT_TRUE(reply.contains("Device") && reply["Device"].is_null()) << reply.dump();
    } else {
      EXPECT_EQ(Values(reply["Device"]), FerrikQHolding({{1905, 0.125}}));
    }
    EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);
  }

  // POST payloads: a decoded size that is not the payload's; text that is not JSON; a
  // document that is no configuration, which a POST echoes (the client sent it).
  json reply = Ask(Post("action=setconfigv2&" + kQ + "4", config, static_cast<long>(config.size()) - 1));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -127) << reply.dump();
  reply = Ask(Post("action=setconfigv2&" + kQ + "4", "{not json"));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -700);
  EXPECT_TRUE(reply["Device"].is_null());
  reply = Ask(Post("action=setconfigv2&" + kQ + "4", R"({"x": 1})"));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -700);
  EXPECT_EQ(reply["Device"], json({{"x", 1}}));
  // A file that cannot be read gives way to the payload.
  reply = Operate("action=setconfigv2&" + kQ + "4&file=fifo", config);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  diag::detail::SetSearchDirectoryForTest("");
}

// A legacy motor controller (two-part firmware version) keeps the group form: its configuration
// read as groups, edited and written back from a file, read back equal; a missing file is named.
TEST_F(DiagnosticsSimTest, LegacyDevicesKeepTheGroupForm) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 7), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik B", 7).is_null());
  TempDir search("kyvo-search");
  diag::detail::SetSearchDirectoryForTest(search.path().string());
  const std::string kB = "model=Ferrik+B&canbus=&id=7";

  json reply = Operate("action=getconfig&" + kB);
  ASSERT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_FALSE(reply.contains("ConfigMessage"));
  json document = reply["Device"];
  json* slot0 = nullptr;
  for (json& group : document["Configs"]) {
    if (group["Name"] == "Slot 0") slot0 = &group;
  }
  ASSERT_NE(slot0, nullptr) << document.dump();
  (*slot0)["Values"]["kP"] = 0.5;
  search.WriteFile("arm.json", document.dump());
  reply = Operate("action=setconfig&" + kB + "&file=arm.json");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  reply = Operate("action=getconfig&" + kB);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  for (const json& group : reply["Device"]["Configs"]) {
    if (group["Name"] == "Slot 0") {
      EXPECT_EQ(group["Values"]["kP"], 0.5) << group.dump();
    }
  }

  reply = Get("action=setconfig&" + kB + "&file=/nonexistent.json");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -10034) << reply.dump();
  EXPECT_EQ(reply["Path"], "/nonexistent.json");
  diag::detail::SetSearchDirectoryForTest("");
}

}  // namespace
}  // namespace kyvo::test
