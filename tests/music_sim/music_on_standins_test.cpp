// The music player in the simulation build: its tone frames travel the simulated bus and
// reach the stand-in motor controllers' plug-in like any other frame of the robot program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/orchestra_exports.h"
#include "capi/orchestra_runner.h"
#include "platform/c_platform_exports.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/music_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::platform::DeviceType;
using vireon::platform::SimEngine;
using vireon6::orchestra::OrchestraRunner;

// Plays a two-track tune through the C exports and checks the tone frames that reach the FerrikQ
// simulation plug-in. SetUp registers TappedFerrikQ before the test creates its devices; it runs
// the real initialisation, then puts TappedRobotFrameIn in front of the plug-in's frame handler.
// The tap records tone frames and passes every frame on. The test polls the shared record until
// enough have arrived, then decodes each one.
constexpr uint32_t kToneId = 0x20425FF;

// The stand-in plug-in of the integrated-motor controller, with a tap in front of the frames
// the robot side offers it.
struct PluginTap {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> toneFrames;
  // Null until TappedFerrikQ has run; TappedRobotFrameIn calls it unchecked.
  int32_t (*inner)(uint32_t, uint32_t, const void*) = nullptr;
};
PluginTap& Tap() {
  static PluginTap tap;
  return tap;
}

// The bytes are copied because the pointer belongs to the caller. The lock ends with the if block,
// so the plug-in's handler runs without this call holding it.
int32_t TappedRobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
  if (arbId == kToneId) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard lock(Tap().mutex);
    Tap().toneFrames.emplace_back(bytes, bytes + length);
  }
  return Tap().inner(arbId, length, data);
}

int32_t TappedFerrikQ(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  const int32_t status = SIMULATION_NOVA_FerrikQ_InitLibrary(host, api);
  // Saved before the swap: the other way round, inner would be the tap itself and a frame would
  // recurse without end.
  Tap().inner = api.RobotFrameIn;
  api.RobotFrameIn = &TappedRobotFrameIn;
  return status;
}

class MusicOnStandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().Clear();
    vireon6::utils::SetTimeSource(nullptr);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);
    }
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, &TappedFerrikQ);
    Engine().SetThreadEnabled(true);
    OrchestraRunner::Shutdown();
  }
  void TearDown() override {
    OrchestraRunner::Shutdown();
    Engine().Clear();
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
  }
  static SimEngine& Engine() { return SimEngine::GetInstance(); }
  // Returns a copy made under the lock, so the caller can loop over it while more frames are
  // appended.
  static std::vector<std::vector<uint8_t>> ToneFrames() {
    std::lock_guard lock(Tap().mutex);
    return Tap().toneFrames;
  }
};

TEST_F(MusicOnStandinsTest, TheStandinMotorControllersReceiveTheToneFrames) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 9), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 10), 0);
  TempDir dir("kyvo-music-sim");
  const std::string path = (dir.path() / "duet.mus").string();
  WriteBytes(path, MusicBytes({{{440, 0, 0, 60000}}, {{660, 0, 0, 60000}}}));

  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(c_kyvo_vireon6_encode_device(9, "ferrik q", "", &first), 0);
  ASSERT_EQ(c_kyvo_vireon6_encode_device(10, "ferrik q", "", &second), 0);
  uint16_t id = 0;
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Create(&id), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "", first), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "", second), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_LoadMusic(id, path.c_str()), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Play(id), 0);

  // The player's own 10 ms worker sends; wait (bounded) for a few ticks' worth.
  kyvo::test::WaitUntil([] { return ToneFrames().size() >= 3; });
  const auto frames = ToneFrames();
  // The wait's result is not checked, so a time-out shows up here instead of as a loop over too
  // few frames.
  ASSERT_GE(frames.size(), 3u);
  for (const auto& f : frames) {
    ASSERT_EQ(f.size(), 8u);
    uint64_t w = 0;
    // Little-endian: f[7] goes in first and f[0] ends in the low byte. The 2 in bits 2-3, 9 << 4
    // and 440 << 10 add up to 0x6E098, so f[1] is 0xE0 and f[2] is 0x06.
    for (size_t i = 8; i-- > 0;) w = w << 8 | f[i];
    EXPECT_EQ((w >> 2) & 3u, 2u) << "both controllers in one frame";
    EXPECT_EQ((w >> 4) & 0x3Fu, 9u);
    EXPECT_EQ((w >> 10) & 0x3FFFu, 440u);
    EXPECT_EQ((w >> 24) & 0x3Fu, 10u);
    EXPECT_EQ((w >> 30) & 0x3FFFu, 660u);
  }
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Close(id), 0);
}

}  // namespace
}  // namespace kyvo::test
