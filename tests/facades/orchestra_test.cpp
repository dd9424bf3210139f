// The music facade: one player instance per object, created with it and closed with it, and
// every operation forwarded with the instance's handle (a recording player stands in for the
// tools library's music exports here; the real player answers in test_facades_replay).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hardware/common_device.h"
#include "hardware/orchestra.h"
#include "orchestra_exports_fake.h"

namespace kyvo::test::facades {
namespace orchestra_test {

using vireon6::Orchestra;

// The least device: a network name and a device hash.
class Instrument final : public vireon6::hardware::traits::CommonDevice {
 public:
  Instrument(std::string network, uint32_t hash) : network_(std::move(network)), hash_(hash) {}
  int GetDeviceID() const override { return static_cast<int>(hash_ & 0x3F); }
  std::string_view GetNetwork() const override { return network_; }
  uint32_t GetDeviceHash() const override { return hash_; }
  std::shared_ptr<const vireon6::controls::ControlRequest> GetAppliedControl() const override { return nullptr; }
  std::shared_ptr<vireon6::controls::ControlRequest> GetAppliedControl() override { return nullptr; }
  bool HasResetOccurred() override { return false; }
  std::function<bool()> GetResetOccurredChecker() const override { return [] { return false; }; }
  bool IsConnected(units::time::second_t) override { return true; }
  vireon::StatusCode OptimizeBusUtilization(units::frequency::hertz_t, units::time::second_t) override { return 0; }
  vireon::StatusCode ResetSignalFrequencies(units::time::second_t) override { return 0; }

 private:
  std::string network_;
  uint32_t hash_;
};

class OrchestraFacade : public ::testing::Test {
 protected:
  void SetUp() override { MusicPlayer() = MusicPlayerFake{}; }
  static std::vector<std::string> Calls() { return std::exchange(MusicPlayer().calls, {}); }
};

TEST_F(OrchestraFacade, EveryOperationForwardsWithTheObjectsOwnHandle) {
  const Instrument a("", 0x00010101);
  const Instrument b("rio_bus", 0x00010102);
  {
    Orchestra orchestra;
    EXPECT_EQ(orchestra.AddInstrument(a), 0);
    EXPECT_EQ(orchestra.AddInstrument(b), 0);
    EXPECT_EQ(orchestra.AddInstrument(a, 5), 0);
    EXPECT_EQ(orchestra.ClearInstruments(), 0);
    EXPECT_EQ(orchestra.LoadMusic("/tmp/song.chrp"), 0);
    EXPECT_EQ(orchestra.Play(), 0);
    EXPECT_TRUE(orchestra.IsPlaying());
    EXPECT_EQ(orchestra.GetCurrentTime(), 2.5);
    EXPECT_EQ(orchestra.Pause(), 0);
    EXPECT_EQ(orchestra.Stop(), 0);
  }
  const std::vector<std::string> want = {
      "Create",
      "AddDevice  00010101 1",
      "AddDevice rio_bus 00010102 1",
      "AddDeviceWithTrack  00010101 track 5 1",
      "ClearDevices 1",
      "LoadMusic /tmp/song.chrp 1",
      "Play 1",
      "IsPlaying 1",
      "GetCurrentTime 1",
      "Pause 1",
      "Stop 1",
      "Close 1",
  };
  EXPECT_EQ(Calls(), want);
}

TEST_F(OrchestraFacade, StatusesComeBackUnchangedAndQueriesIgnoreThem) {
  Orchestra orchestra;
  MusicPlayer().answer = -1903;
  MusicPlayer().playing = 1;
  EXPECT_EQ(orchestra.LoadMusic("bad"), -1903);
  EXPECT_EQ(orchestra.Play(), -1903);
  // A query whose export fails reads as not playing, at time 0.
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.GetCurrentTime(), 0.0);
}

TEST_F(OrchestraFacade, DestroyingClosesTheInstanceAndTheNextObjectGetsANewOne) {
  { Orchestra first; }
  Orchestra second;
  EXPECT_EQ(second.Play(), 0);
  const std::vector<std::string> want = {"Create", "Close 1", "Create", "Play 2"};
  EXPECT_EQ(Calls(), want);
}

TEST_F(OrchestraFacade, WithoutAnInstanceEveryCallAnswersInvalidOrchestraAction) {
  MusicPlayer().exhausted = true;
  Orchestra orchestra;
  EXPECT_EQ(orchestra.Play(), -1904);
  EXPECT_EQ(orchestra.AddInstrument(Instrument("", 1)), -1904);
  EXPECT_FALSE(orchestra.IsPlaying());
  EXPECT_EQ(orchestra.GetCurrentTime(), 0.0);
}

// Moving hands the instance on: it is closed once, by its last owner.
TEST_F(OrchestraFacade, AMovedOrchestraIsClosedOnce) {
  {
    Orchestra a;
    Orchestra b(std::move(a));
    EXPECT_EQ(a.Play(), -1904);  // NOLINT: the moved-from object holds no instance
    Orchestra c;
    c = std::move(b);
    EXPECT_EQ(c.Play(), 0);
  }
  const std::vector<std::string> want = {"Create", "Play 0", "Create", "Close 2", "Play 1", "Close 1"};
  EXPECT_EQ(Calls(), want);
}

}  // namespace orchestra_test
}  // namespace kyvo::test::facades
