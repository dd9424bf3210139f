// A firmware update of a device a robot program drives, as the program sees it: while the device
// is in its bootloader it drives nothing and sends no status frame (the program's signals go
// stale, a follower of it rests, the listing shows the bootloader); it comes back through a
// start the program sees as a reset, with its configuration kept, and the program's request
// drives it again. Over HTTP on the loopback address, as the desktop tool updates it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "firmware_update.h"
#include "hardware/ferrik_q.h"
#include "qfw_builder.h"
#include "robot_program_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace firmware_program {

using vireon::StatusCode;
using vireon::platform::DeviceType;
using vireon6::hardware::FerrikQ;
using nlohmann::json;
namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace diag = vireon::diagnostics;
namespace standins = simdevices::standins;

constexpr int32_t kFerrikQKind = 4;
// Numbers of their own: the plug-in keeps a device's state for the whole program.
constexpr int kLeader = 50;
constexpr int kFollower = 51;
const std::string kQuery = "model=Ferrik+Q&canbus=&id=" + std::to_string(kLeader);
// A device answers a configuration transfer within this on a loaded machine.
constexpr units::time::second_t kAnswer{5.0};
constexpr double kVolts = 0.2 * 12.0;  // duty 0.2 of the 12 V supply

// The frames the stand-in motor controllers send, watched for the leader's status frames (CAN
// FD; its dynamic-id and diagnostic frames are classic) while it is in its bootloader. A
// plug-in sends from its entry points only, under the engine's lock, so the look at the device
// is safe there.
struct FrameTap {
  int32_t (*inner)(uint32_t, uint32_t, const void*, uint32_t) = nullptr;
  std::atomic<uint32_t> framesWhileInBootloader{0};  // every frame of the plug-in meanwhile
  std::atomic<uint32_t> statusWhileInBootloader{0};  // the leader's own status frames meanwhile
};
FrameTap& Tap() {
  static FrameTap tap;
  return tap;
}
int32_t TappedSend(uint32_t arbId, uint32_t length, const void* data, uint32_t flags) {
  const standins::StandinDevice* leader = standins::FindStandinDevice(kFerrikQKind, kLeader);
  if (leader != nullptr && leader->InBootloader()) {
    ++Tap().framesWhileInBootloader;
    if ((flags & 1u) != 0 && (arbId & 0x3Fu) == static_cast<uint32_t>(kLeader)) ++Tap().statusWhileInBootloader;
  }
  return Tap().inner(arbId, length, data, flags);
}
int32_t TappedFerrikQ(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  _SimLibInterface_t tapped = host;
  Tap().inner = host.SendFrame;
  tapped.SendFrame = &TappedSend;
  return SIMULATION_NOVA_FerrikQ_InitLibrary(tapped, api);
}

class FirmwareProgramSimTest : public RobotProgramSimTest {
 protected:
  void SetUp() override {
    RobotProgramSimTest::SetUp();
    Tap().framesWhileInBootloader = 0;
    Tap().statusWhileInBootloader = 0;
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, &TappedFerrikQ);
  }
  void TearDown() override {
    RobotProgramSimTest::TearDown();
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
  }
  // A whole update of the leader over HTTP, started again (from where the device is) when a
  // loaded machine held it back past one of its waits; the last answer.
  json Update(const std::string& file) {
    json answer;
    for (int attempt = 0; attempt < 3; ++attempt) {
      answer = AskLong(server_->GetJsonServer().BoundPort(), FirmwarePost("action=fieldupgrade&" + kQuery, file));
      if (answer.is_object() && answer["GeneralReturn"]["Error"] == 0) break;
    }
    return answer;
  }
};

// A fresh reading of the motor's output voltage near `volts`.
bool Drives(FerrikQ& motor, double volts) {
  auto& voltage = motor.GetMotorVoltage();
  return voltage.GetStatus() == StatusCode::OK && std::fabs(voltage.GetValue().value() - volts) < 0.05;
}

// A follower that rests while enabled: its mode is the follower's, its output none.
bool FollowerRests(FerrikQ& follower) {
  return follower.GetControlMode().GetValue() == signals::ControlModeValue::Follower && Drives(follower, 0.0);
}

TEST_F(FirmwareProgramSimTest, InItsBootloaderTheDeviceIsSilentAndItComesBackThroughAStart) {
  FerrikQ leader{kLeader, ""};
  FerrikQ follower{kFollower, ""};
  configs::CurrentLimitsConfigs limits;
  limits.StatorCurrentLimit = 37.0;
  ASSERT_EQ(leader.GetConfigurator().Apply(limits, kAnswer), StatusCode::OK);
  ASSERT_EQ(follower.SetControl(controls::Follower{kLeader, signals::MotorAlignmentValue::Aligned}), StatusCode::OK);
  ASSERT_EQ(leader.SetControl(controls::DutyCycleOut{0.2}), StatusCode::OK);
  EnableFeed enable;
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", kLeader).is_null());
  ASSERT_TRUE(WaitUntil([&] { return Drives(leader, kVolts) && Drives(follower, kVolts); }));
  EXPECT_FALSE(leader.HasResetOccurred());

  // A whole update while the program drives the device: it answers 0, and the program sees the
  // device's reset, its configuration kept, and drives it again.
  const json update = Update(MakeQfw({.product = 0, .version = 0x1A02, .sectors = 2}));
  EXPECT_EQ(update["GeneralReturn"]["Error"], 0) << update.dump();
  EXPECT_TRUE(WaitUntil([&] { return leader.HasResetOccurred(); })) << "the restart after the update";
  EXPECT_GT(Tap().framesWhileInBootloader.load(), 0u) << "it went through its bootloader";
  EXPECT_EQ(Tap().statusWhileInBootloader.load(), 0u) << "no status frame from its bootloader";
  EXPECT_TRUE(WaitUntil([&] { return Drives(leader, kVolts) && Drives(follower, kVolts); }));
  configs::CurrentLimitsConfigs held;
  ASSERT_EQ(leader.GetConfigurator().Refresh(held, kAnswer), StatusCode::OK);
  EXPECT_EQ(held.StatorCurrentLimit, 37.0) << "the configuration is kept";

  // An update cancelled during its sectors leaves the device in its bootloader: the program's
  // signals of it go stale, its follower rests, and the listing shows the bootloader.
  const std::string longFile = MakeQfw({.product = 0, .version = 0x1A02, .sectors = 40});
  diag::KyvoDeviceInterface& backEnd = server_->GetBackEnd();
  // A loaded machine can hold the update back past one of its waits (the device's restart, an
  // answer) before it sends a sector: it then ends with that failure, and is started again.
  int32_t status = 0;
  std::string text;
  bool sending = false;
  for (int attempt = 0; attempt < 3 && !sending; ++attempt) {
    diag::DeviceDescriptor device;
    ASSERT_TRUE(WaitUntil([&] { return server_->GetJsonServer().FindDevice("Ferrik Q", "", kLeader, device); }));
    vireon::threading::ManualEvent cancel;
    std::atomic<bool> ended{false};
    std::thread updater([&] {
      status = backEnd.UpdateFirmware(device, reinterpret_cast<const uint8_t*>(longFile.data()), longFile.size(),
                                      text, cancel);
      ended.store(true);
    });
    int32_t percent = 0;
    bool busy = false;
    WaitUntil([&] {
      backEnd.GetFirmwareUpdateProgress(percent, busy);
      sending = percent > 10 && percent < 90;
      return sending || ended.load();
    });
    cancel.Signal();
    updater.join();
  }
  ASSERT_TRUE(sending) << status << " " << text;
  ASSERT_EQ(status, -800);
  ASSERT_TRUE(DeviceNumbered(kLeader).inBootloader);
  EXPECT_NE(leader.GetMotorVoltage().WaitForUpdate(units::time::second_t{0.5}, false).GetStatus(), StatusCode::OK)
      << "no status frame comes";
  // It rests while enabled (its mode says so), and keeps resting: a lapse of the program's enable
  // on a loaded machine would rest it too, but only for a moment and reporting another mode.
  EXPECT_TRUE(WaitUntil([&] { return FollowerRests(follower); })) << "the follower rests";
  for (int frame = 0; frame < 3; ++frame) {
    follower.GetMotorVoltage().WaitForUpdate(units::time::second_t{1.0});
    EXPECT_TRUE(Drives(follower, 0.0)) << "frame " << frame;
  }
  json listed;
  EXPECT_TRUE(WaitAsking([&] {
    listed = Find(GetDevices(), "Ferrik Q", kLeader);
    return !listed.is_null() && listed["SoftStatus"].get<std::string>().starts_with("Bootloader") &&
           listed["SupportsConfigs"] == false;
  })) << listed.dump();
  EXPECT_FALSE(leader.HasResetOccurred()) << "not started yet";
  EXPECT_EQ(Tap().statusWhileInBootloader.load(), 0u);

}

}  // namespace firmware_program
}  // namespace kyvo::test
