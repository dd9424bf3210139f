// Firmware updates over HTTP against stand-in devices on the simulated bus: a file uploaded
// by POST flashes a device that restarts into its bootloader and back under new dynamic ids
// while another connection polls the progress; every refusal of a bad file comes before the
// device is touched; a second update is refused while one runs; a cancelled update stops
// between sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/request_files.h"
#include "firmware_update.h"
#include "qfw_builder.h"
#include "sim_server_fixture.h"
#include "support/temp_dir.h"

namespace kyvo::test {
namespace firmware_sim {

using vireon::platform::DeviceType;
using nlohmann::json;
namespace diag = vireon::diagnostics;

// Device numbers of their own: the plug-in keeps a device's state for the whole program, and
// a cancelled update leaves its device in the bootloader.
constexpr int kDeviceNumber = 11;
constexpr int kCancelledNumber = 12;
constexpr int kDisposedNumber = 13;
// The progress values an update may show, in order (the sector percents come from the file).
const std::set<int> kStepValues = {0, 2, 3, 4, 6, 8, 10, 93, 96, 97, 99};

class FirmwareSimTest : public DiagnosticsSimTest {
 protected:
  explicit FirmwareSimTest(int number = kDeviceNumber)
      : number_(number), query_("model=Ferrik+Q&canbus=&id=" + std::to_string(number)) {}
  void SetUp() override {
    DiagnosticsSimTest::SetUp();
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, number_), 0);
    StartServer();
    listed_ = WaitListed("Ferrik Q", number_);
    ASSERT_FALSE(listed_.is_null());
    // The plug-in keeps a device's state from one test to the next: counts are compared with
    // what the device had done before.
    restartsBefore_ = Device().restarts;
    erasesBefore_ = Device().erases;
  }
  uint32_t Restarts() const { return Device().restarts - restartsBefore_; }
  uint32_t Erases() const { return Device().erases - erasesBefore_; }
  // The reply to a request on a connection of its own that may stay open for a whole update.
  json AskLong(const std::string& request) { return test::AskLong(server_->GetJsonServer().BoundPort(), request); }
  std::string DisplayName() const { return listed_["Name"].get<std::string>(); }

  StandinView Device() const { return DeviceNumbered(number_); }
  // Waits until the running update reports a sector percent: it is sending sectors.
  static bool WaitForSectors(diag::KyvoDeviceInterface& backEnd) {
    int32_t percent = 0;
    bool busy = false;
    return WaitUntil(
        [&] {
          backEnd.GetFirmwareUpdateProgress(percent, busy);
          return percent > 10 && percent < 90;
        },
        kListLimit);
  }

  const int number_;
  const std::string query_;  // the request parameters that name the device
  json listed_;
  uint32_t restartsBefore_ = 0;
  uint32_t erasesBefore_ = 0;
};

TEST_F(FirmwareSimTest, APostedFileFlashesTheDeviceWhileAnotherConnectionPollsTheProgress) {
  const QfwLayout layout{.product = 0, .version = 0x1A02, .sectors = 4};
  const std::string file = MakeQfw(layout);
  const int32_t dynamicBefore = Device().dynamicId;
  ASSERT_GE(dynamicBefore, 0);
  EXPECT_EQ(Get("action=progress&" + query_)["GeneralReturn"]["Error"], -126);

  json update;
  std::atomic<bool> done{false};
  std::thread updater([&] {
    update = AskLong(FirmwarePost("action=fieldupgrade&" + query_, file));
    done.store(true);
  });

  // A second connection polls (keep-alive) while the update runs; meanwhile a second update
  // is refused at once.
  std::vector<int> seen;
  json second;
  {
    LoopbackClient poll(server_->GetJsonServer().BoundPort());
    // Between two polls the update gets the processor: the next poll follows a few
    // milliseconds later, or as soon as the update has answered.
    for (bool first = true; !done.load(); first = false) {
      if (!first && WaitUntil([&] { return done.load(); }, kAskEvery)) break;
      if (!poll.Send("GET /?action=progress&" + query_ + " HTTP/1.1\r\n\r\n")) break;
      const std::string reply = poll.ReadReply(20000);
      const json progress = json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
      if (progress["GeneralReturn"]["Error"] == 0) {
        seen.push_back(progress["Progress"].get<int>());
        // Early enough that the update surely still runs when the second request arrives.
        if (second.is_null() && seen.back() < 97) second = Get("action=fieldupgrade&" + query_ + "&file=none.qfw");
      }
    }
  }
  updater.join();

  EXPECT_EQ(update["GeneralReturn"]["Error"], 0) << update.dump();
  EXPECT_EQ(update["UpdateMessage"], "");
  EXPECT_EQ(update["Size"], file.size());
  EXPECT_EQ(update["Path"], diag::SearchDirectory());

  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  for (const int p : seen) EXPECT_TRUE(kStepValues.contains(p) || p == 25 || p == 50 || p == 75) << p;
  EXPECT_EQ(second["GeneralReturn"]["Error"], -100) << second.dump();
  EXPECT_EQ(second["UpdateMessage"], "Already Firmware Updating");
  EXPECT_EQ(second["Path"], "");
  EXPECT_EQ(second["Size"], "");

  // After it: not updating; the device restarted twice, holds the file's sectors and runs its
  // application under a new dynamic id.
  json after = Get("action=progress&" + query_);
  EXPECT_EQ(after["GeneralReturn"]["Error"], -126);
  EXPECT_EQ(after["Progress"], 0);
  const StandinView device = Device();
  EXPECT_EQ(Restarts(), 2u);
  EXPECT_EQ(Erases(), 1u);
  EXPECT_FALSE(device.inBootloader);
  EXPECT_NE(device.dynamicId, dynamicBefore);
  ASSERT_EQ(device.sectors.size(), layout.sectors);
  for (uint32_t s = 0; s < layout.sectors; ++s) {
    const size_t data = QfwSectorOffset(layout, s) + 9;
    const std::string expected = file.substr(data, QfwDataSize(layout.product));
    const auto& stored = device.sectors.at(QfwSectorAddress(layout, s));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected) << "sector " << s;
  }
  json blink;
  EXPECT_TRUE(WaitAsking([&] { return (blink = Get("action=blink&" + query_))["GeneralReturn"]["Error"] == 0; },
                        kListLimit))
      << blink.dump();
}

// Every file the update refuses is refused before the device is touched: no restart, no
// erase, and the update never shows as running.
TEST_F(FirmwareSimTest, BadFilesAreRefusedBeforeAnythingIsErased) {
  const QfwLayout good{.product = 0, .sectors = 3};
  const std::string valid = MakeQfw(good);
  auto with = [&](size_t at, uint8_t value) {
    std::string f = valid;
    f[at] = static_cast<char>(value);
    return f;
  };
  std::string longDescription = MakeQfw({.product = 0, .sectors = 1, .descriptionLength = 20});
  longDescription[5] = 25;  // 20 bytes skipped, the 5 more count as sector area
  longDescription.insert(QfwHeaderSize({.descriptionLength = 20}), "ddddd");
  std::string runsPastEnd(10, 'x');
  runsPastEnd[0] = static_cast<char>(0xAA);
  runsPastEnd[4] = 0;
  runsPastEnd[5] = 20;
  const struct {
    const char* name;
    std::string file;
    int status;
    const char* statusName;
  } cases[] = {
      {"five bytes", valid.substr(0, 5), -200, "InvalidQfwBadHeader"},
      {"bad magic", with(0, 0xAB), -200, "InvalidQfwBadHeader"},
      {"description length 25", longDescription, -201, "InvalidQfwFileSzInvald"},
      {"description past the end", runsPastEnd, -201, "InvalidQfwFileSzInvald"},
      {"sector area not whole", valid.substr(0, valid.size() - 1), -201, "InvalidQfwFileSzInvald"},
      {"wrong product", with(4, 5), -202, "InvalidQfwWrongProduct"},
      {"no sectors", valid.substr(0, QfwHeaderSize(good)), -203, "InvalidQfwNoSects"},
      {"bad sector magic mid-file", with(QfwSectorOffset(good, 1), 0x00), -204, "InvalidQfwBadSectHeader"},
      {"bad sector size mid-file", with(QfwSectorOffset(good, 2) + 5, 0x01), -205, "InvalidQfwBadSectSize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = Ask(FirmwarePost("action=fieldupgrade&" + query_, c.file));
    EXPECT_EQ(reply["GeneralReturn"]["Error"], c.status) << reply.dump();
    EXPECT_EQ(reply["UpdateMessage"], DisplayName() + " : " + c.statusName);
    EXPECT_EQ(reply["Size"], c.file.size());
  }
  // A payload whose decoded length is not the announced one is not flashed at all.
  json reply = Ask(FirmwarePost("action=fieldupgrade&" + query_, valid, static_cast<long>(valid.size()) - 9));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -127) << reply.dump();
  EXPECT_EQ(reply["Size"], valid.size());

  // Files by name: a relative name is looked up in the search directory and reported with it;
  // a missing one is no file to flash.
  TempDir search("kyvo-fw");
  diag::detail::SetSearchDirectoryForTest(search.path().string());
  search.WriteFile("other.qfw", with(4, 9));
  reply = Get("action=fieldupgrade&" + query_ + "&file=other.qfw");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -202) << reply.dump();
  EXPECT_EQ(reply["Path"], search.path().string() + "/other.qfw");
  EXPECT_EQ(reply["Size"], valid.size());
  reply = Get("action=fieldupgrade&" + query_ + "&file=missing.qfw");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -206) << reply.dump();
  EXPECT_EQ(reply["UpdateMessage"], "No QFW to flash");
  EXPECT_EQ(reply["Size"], 0);
  EXPECT_EQ(reply["Path"], search.path().string() + "/missing.qfw");
  diag::detail::SetSearchDirectoryForTest("");

  const StandinView device = Device();
  EXPECT_EQ(Restarts(), 0u);
  EXPECT_EQ(Erases(), 0u);
  EXPECT_FALSE(device.inBootloader);
  EXPECT_EQ(Get("action=progress&" + query_)["GeneralReturn"]["Error"], -126);
}

// A file older than the device's minimum (0xFFFF is never accepted) is refused in the
// bootloader, before the erase; the device goes back to the application it holds.
TEST_F(FirmwareSimTest, AFileBelowTheDevicesMinimumIsRefusedAndTheApplicationRunsAgain) {
  const json reply =
      AskedUntilRan(FirmwarePost("action=fieldupgrade&" + query_, MakeQfw({.version = 0xFFFF, .sectors = 1})));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -112) << reply.dump();
  EXPECT_EQ(reply["UpdateMessage"], DisplayName() + " : AppTooOld");
  const StandinView device = Device();
  EXPECT_EQ(Erases(), 0u);
  EXPECT_EQ(Restarts(), 2u);
  EXPECT_FALSE(device.inBootloader);
}

// The cancel event (the server's stop event) ends the update between two sectors; nothing
// sends the half-flashed device back to an application.
class FirmwareCancelSimTest : public FirmwareSimTest {
 protected:
  FirmwareCancelSimTest() : FirmwareSimTest(kCancelledNumber) {}
};
class FirmwareDisposeSimTest : public FirmwareSimTest {
 protected:
  FirmwareDisposeSimTest() : FirmwareSimTest(kDisposedNumber) {}
};

TEST_F(FirmwareCancelSimTest, ACancelDuringTheSectorsEndsTheUpdateBeforeTheNextSector) {
  const QfwLayout layout{.sectors = 40};
  const std::string file = MakeQfw(layout);
  diag::DeviceDescriptor device;
  ASSERT_TRUE(server_->GetJsonServer().FindDevice("Ferrik Q", "", number_, device));
  diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
  vireon::threading::ManualEvent cancel;
  std::string text;
  int32_t status = 0;
  std::thread updater([&] {
    status = backEnd.UpdateFirmware(device, reinterpret_cast<const uint8_t*>(file.data()), file.size(), text, cancel);
  });
  const bool sending = WaitForSectors(backEnd);
  cancel.Signal();
  updater.join();
  ASSERT_TRUE(sending);
  EXPECT_EQ(status, -800);
  EXPECT_EQ(text, std::string(device.displayName) + " : AppIsTerminating");
  const StandinView standin = Device();
  EXPECT_EQ(Erases(), 1u);
  EXPECT_TRUE(standin.inBootloader);
  EXPECT_GT(standin.sectors.size(), 0u);
  EXPECT_LT(standin.sectors.size(), layout.sectors);

  // Left in its bootloader, the device is still found and listed as such, so it can be flashed
  // again.
  json devices;
  EXPECT_TRUE(WaitAsking(
      [&] {
        const json listed = Find(devices = GetDevices(), "Ferrik Q", number_);
        return !listed.is_null() && listed["SoftStatus"].get<std::string>().starts_with("Bootloader");
      },
      kListLimit))
      << devices.dump(1);
}

// Disposing the server signals its stop event: the update on the client thread gives up at its
// next step and the thread is joined.
TEST_F(FirmwareDisposeSimTest, DisposingTheServerCancelsARunningUpdate) {
  const QfwLayout layout{.sectors = 40};
  json reply;
  std::thread updater(
      [&, file = MakeQfw(layout)] { reply = AskLong(FirmwarePost("action=fieldupgrade&" + query_, file)); });
  diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
  const bool sending = WaitForSectors(backEnd);
  server_.reset();
  updater.join();
  ASSERT_TRUE(sending) << reply.dump();
  EXPECT_EQ(Erases(), 1u);
  EXPECT_TRUE(Device().inBootloader);
  EXPECT_LT(Device().sectors.size(), layout.sectors);
}

}  // namespace firmware_sim
}  // namespace kyvo::test
