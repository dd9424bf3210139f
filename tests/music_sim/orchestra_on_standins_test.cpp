// An orchestra playing to stand-in motor controllers, as a robot program plays one: the
// integrated-motor controller on a track of the playing music plays its tones (it reports the
// MusicTone mode and its bridge playing the tone) while enable is fed, or while disabled once its
// configuration allows music then, and returns to neutral when the music pauses or stops. The
// external-motor controller gets no tones.
#include <gtest/gtest.h>

#include <string>

#include "capi/config_transfer.h"
#include "capi/orchestra_runner.h"
#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/orchestra.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/enable_feed.h"
#include "support/music_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace orchestra_on_standins {

using vireon::StatusCode;
using vireon6::Orchestra;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using vireon6::orchestra::OrchestraRunner;
namespace configs = vireon6::configs;
namespace signals = vireon6::signals;

// A device answers a configuration write within this on a loaded machine.
constexpr units::time::second_t kAnswer{5.0};
// A motor controller's next frame comes within this on a loaded machine.
constexpr units::time::second_t kFrameWait{5.0};

class OrchestraOnStandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().Clear();
    vireon6::utils::SetTimeSource(nullptr);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<vireon::platform::DeviceType>(kind), nullptr);
    }
    Engine().SetThreadEnabled(true);
    OrchestraRunner::Shutdown();
    // Each run is a fresh program: the tools library knows no value applied before.
    vireon6::networking::ClearAppliedConfigCache();
  }
  void TearDown() override {
    OrchestraRunner::Shutdown();
    vireon::unmanaged::detail::ResetEnableFeedForTest();
    Engine().Clear();
  }
  static vireon::platform::SimEngine& Engine() { return vireon::platform::SimEngine::GetInstance(); }
};

// What a motor controller reports in the latest frames received of it: its mode and its bridge
// (a frame a loaded machine held back reads with a warning, still the latest).
template <class Motor>
bool Reports(Motor& motor, signals::ControlModeValue mode, signals::BridgeOutputValue bridge) {
  auto& reportedMode = motor.GetControlMode();
  auto& reportedBridge = motor.GetBridgeOutput();
  return !reportedMode.GetStatus().IsError() && !reportedBridge.GetStatus().IsError() &&
         reportedMode.GetValue() == mode && reportedBridge.GetValue() == bridge;
}
// The same in the frames that come next.
template <class Motor>
bool NextReports(Motor& motor, signals::ControlModeValue mode, signals::BridgeOutputValue bridge) {
  motor.GetControlMode().WaitForUpdate(kFrameWait);
  motor.GetBridgeOutput().WaitForUpdate(kFrameWait);
  return Reports(motor, mode, bridge);
}

TEST_F(OrchestraOnStandinsTest, TheIntegratedMotorControllerPlaysItsTrackWhileTheMusicPlays) {
  using Mode = signals::ControlModeValue;
  using Bridge = signals::BridgeOutputValue;
  FerrikQ q{20, ""};
  FerrikQE qe{21, ""};
  TempDir dir("kyvo-orchestra-sim");
  const std::string path = (dir.path() / "duet.mus").string();
  WriteBytes(path, MusicBytes({{{440, 0, 0, 600000}}, {{660, 0, 0, 600000}}}));
  Orchestra orchestra;
  ASSERT_EQ(orchestra.AddInstrument(q), StatusCode::OK);   // track 0
  ASSERT_EQ(orchestra.AddInstrument(qe), StatusCode::OK);  // track 1
  ASSERT_EQ(orchestra.LoadMusic(path.c_str()), StatusCode::OK);

  {
    EnableFeed enable;
    EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::NeutralOut, Bridge::BridgeReq_Coast); }));

    ASSERT_EQ(orchestra.Play(), StatusCode::OK);
    EXPECT_TRUE(orchestra.IsPlaying());
    EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::MusicTone, Bridge::BridgeReq_MusicTone); }))
        << "plays while the music plays";
    // While the tones come, the external-motor controller's next frames still report neutral.
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_TRUE(NextReports(qe, Mode::NeutralOut, Bridge::BridgeReq_Coast)) << "no tone for the other model";
    }

    ASSERT_EQ(orchestra.Pause(), StatusCode::OK);
    EXPECT_FALSE(orchestra.IsPlaying());
    EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::NeutralOut, Bridge::BridgeReq_Coast); }))
        << "neutral while paused";
    ASSERT_EQ(orchestra.Play(), StatusCode::OK);
    EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::MusicTone, Bridge::BridgeReq_MusicTone); }))
        << "plays again once resumed";
    ASSERT_EQ(orchestra.Stop(), StatusCode::OK);
    EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::NeutralOut, Bridge::BridgeReq_Coast); }))
        << "neutral once stopped";
  }

  // Disabled, the music plays only where the configuration allows music then. The program
  // disables at once: a feed still running out could enable the devices again (a heartbeat the
  // loaded machine held back lapses them before the feed ends).
  c_kyvo_vireon6_unmanaged_feed_enable(0);
  EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::DisabledOutput, Bridge::BridgeReq_Coast); }));
  ASSERT_EQ(orchestra.Play(), StatusCode::OK);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(NextReports(q, Mode::DisabledOutput, Bridge::BridgeReq_Coast)) << "frame " << frame;
  }
  configs::AudioConfigs audio;
  audio.AllowMusicDurDisable = true;
  ASSERT_EQ(q.GetConfigurator().Apply(audio, kAnswer), StatusCode::OK);
  ASSERT_EQ(qe.GetConfigurator().Apply(audio, kAnswer), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::MusicTone, Bridge::BridgeReq_MusicTone); }))
      << "plays while disabled once allowed";
  EXPECT_EQ(q.GetRobotEnable().GetValue(), signals::RobotEnableValue::Disabled);
  EXPECT_TRUE(NextReports(qe, Mode::DisabledOutput, Bridge::BridgeReq_Coast));
  ASSERT_EQ(orchestra.Stop(), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return Reports(q, Mode::DisabledOutput, Bridge::BridgeReq_Coast); }));
}

TEST_F(OrchestraOnStandinsTest, AnInstrumentOfARefusedNumberIsRefused) {
  // A mistyped number: the device object answers every request InvalidParamValue, and so does
  // the orchestra it is added to; the next instrument still takes the track after the last one.
  TempDir dir("kyvo-orchestra-refused");
  const std::string path = (dir.path() / "solo.mus").string();
  WriteBytes(path, MusicBytes({{{440, 0, 0, 600000}}, {{660, 0, 0, 600000}}}));
  Orchestra orchestra;
  for (const int number : {64, -1, 100}) {
    FerrikQ refused{number, ""};
    EXPECT_EQ(orchestra.AddInstrument(refused), StatusCode::InvalidParamValue) << number;
    EXPECT_EQ(orchestra.AddInstrument(refused, 1), StatusCode::InvalidParamValue) << number;
  }
  FerrikQ q{22, ""};
  ASSERT_EQ(orchestra.AddInstrument(q), StatusCode::OK);
  ASSERT_EQ(orchestra.LoadMusic(path.c_str()), StatusCode::OK);
  EnableFeed enable;
  ASSERT_EQ(orchestra.Play(), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] {
    return Reports(q, signals::ControlModeValue::MusicTone, signals::BridgeOutputValue::BridgeReq_MusicTone);
  })) << "the good instrument took track 0";
  ASSERT_EQ(orchestra.Stop(), StatusCode::OK);
}

}  // namespace orchestra_on_standins
}  // namespace kyvo::test
