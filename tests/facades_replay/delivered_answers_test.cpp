// What a robot program linked against a delivered device interface library sees of the
// facades: the replay calls answered without a replay (the same in the hardware build and in
// the replay deliverable over its stand-in tools library), the replay question, and the music
// player of the tools library behind the music facade.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_start_delay.h"
#include "hardware/orchestra.h"
#include "hardware/signal_logger.h"
#include "hardware/yarl_auto_replay.h"
#include "hardware/yarl_replay.h"
#include "platform/time_source.h"
#include "support/music_bytes.h"
#include "support/temp_dir.h"

namespace kyvo::test {
namespace delivered_answers_test {

using vireon::StatusCode;
using vireon6::Orchestra;
using vireon6::SignalMeasurement;
using vireon6::YarlAutoReplay;
using vireon6::YarlReplay;
using vireon6::YarlSchemaType;

constexpr bool kReplayBuild = KYVO_TEST_REPLAY_BUILD != 0;

// The library starts its diagnostics server when it loads; these tests need no port.
class KeepDiagnosticsClosed : public ::testing::Environment {
 public:
  void SetUp() override { c_Vireon_Diagnostics_SetSecondsToStart(-1.0); }
};
const auto* const kKeepClosed = ::testing::AddGlobalTestEnvironment(new KeepDiagnosticsClosed);

TEST(DeliveredBuild, SaysWhichBuildItIs) {
  EXPECT_EQ(vireon6::utils::IsReplay(), kReplayBuild);
  EXPECT_EQ(c_kyvo_vireon6_is_replay(), kReplayBuild);
  EXPECT_FALSE(vireon6::utils::IsSimulation());
}

TEST(DeliveredBuild, ReplayCallsAnswerWithoutAReplay) {
  EXPECT_NO_THROW(EXPECT_EQ(YarlReplay::LoadFile("/no/such/log.yarl"), StatusCode::NotSupported));
  YarlReplay::CloseFile();
  YarlReplay::SetSpeed(2.0);
  EXPECT_FALSE(YarlReplay::IsFileLoaded());
  EXPECT_EQ(YarlReplay::Play(), StatusCode::NotSupported);
  EXPECT_EQ(YarlReplay::Pause(), StatusCode::NotSupported);
  EXPECT_EQ(YarlReplay::Stop(), StatusCode::NotSupported);
  EXPECT_EQ(YarlReplay::StepTimingImpl(0.02), StatusCode::NotSupported);
  EXPECT_TRUE(YarlReplay::WaitForPlayingImpl(0.1));
  EXPECT_TRUE(YarlReplay::IsFinished());
  const auto d = YarlReplay::GetDoubleImpl("ArmAngle");
  EXPECT_EQ(d.value, 0.0);
  EXPECT_EQ(d.status, StatusCode::NotSupported);
  EXPECT_EQ(d.units, "");
  EXPECT_EQ(YarlReplay::GetSchemaValueImpl("Pose", YarlSchemaType{}).status, StatusCode::NotSupported);
  EXPECT_EQ(YarlReplay::GetStringArrayImpl("Modes").status, StatusCode::NotSupported);
}

// Outside replay a value is recorded (refused here: the logger is not running); in the replay
// build it is read, and with nothing replayed neither its getter nor its setter runs.
TEST(DeliveredBuild, ReplayDrivenValuesGoTheWayOfTheBuild) {
  int getterCalls = 0;
  int setterCalls = 0;
  YarlAutoReplay registry;
  registry.WithDouble(
      "ArmAngle", [&] { ++getterCalls; return 1.0; }, [&](SignalMeasurement<double>) { ++setterCalls; });
  registry.Update();
  EXPECT_EQ(getterCalls, kReplayBuild ? 0 : 1);
  EXPECT_EQ(setterCalls, 0);
  EXPECT_EQ(vireon6::SignalLogger::WriteDouble_Impl("ArmAngle", 1.0, "", 0.0), StatusCode::LoggerNotRunning);
  EXPECT_EQ(vireon6::SignalLogger::EnableAutoLogging(true), StatusCode::FeatureNotSupported);
}

// The tools library's own music player behind the facade.
TEST(DeliveredBuild, TheMusicFacadeDrivesThePlayer) {
  Orchestra orchestra;
  EXPECT_EQ(orchestra.Play(), StatusCode::InvalidOrchestraAction) << "no music loaded";
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.LoadMusic("/no/such/song.chrp"), StatusCode::MusicFileNotFound);

  const TempDir dir;
  const std::string song = (dir.path() / "song.chrp").string();
  WriteBytes(song, MusicBytes({{{440, 0, 0, 60'000}}}));
  ASSERT_EQ(orchestra.LoadMusic(song.c_str()), StatusCode::OK);
  EXPECT_EQ(orchestra.GetCurrentTime(), 0.0);
  EXPECT_EQ(orchestra.Play(), StatusCode::OK);
  EXPECT_TRUE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.Pause(), StatusCode::OK);
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.Stop(), StatusCode::OK);
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.GetCurrentTime(), 0.0);

  // Another object has an instance of its own: stopping one leaves the other playing.
  Orchestra other;
  ASSERT_EQ(other.LoadMusic(song.c_str()), StatusCode::OK);
  ASSERT_EQ(other.Play(), StatusCode::OK);
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_TRUE(other.IsPlaying());
}

}  // namespace delivered_answers_test
}  // namespace kyvo::test
