// The stand-ins through the tools library's C exports, with the engine and bus threads running:
// configuration transfer over ISO 15765-2, one-value writes and frame-period writes. Waits are
// bounded by the transfers' own time-outs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "platform/c_platform_exports.h"
#include "platform/can/signal_read.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;

// What the device answers for a kP of 0.5 (the single-precision bits of 0.5).
constexpr const char* kKp = "1877,s_1056964608\n";

class StandinsExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().Clear();
    vireon6::utils::SetTimeSource(nullptr);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);
    }
    vireon6::networking::ClearAppliedConfigCache();
    Engine().SetThreadEnabled(true);
  }
  void TearDown() override { Engine().Clear(); }
  static SimEngine& Engine() { return SimEngine::GetInstance(); }

  static uint32_t Hash(int number, const char* model) {
    uint32_t hash = 0;
    EXPECT_EQ(c_kyvo_vireon6_encode_device(number, model, "", &hash), 0);
    return hash;
  }
  // A test that only wants the values written asks again when the starved simulation thread
  // missed the flow control's 100 ms.
  static int32_t Set(uint32_t hash, const std::string& text, bool full = false) {
    return kyvo::test::WrittenEvenIfStarved(
        [&] {
          return c_kyvo_vireon6_set_configs(0, "", hash, text.data(), static_cast<uint32_t>(text.size()), full, true,
                                            false, 30.0);
        });
  }
  // Whether a rotor position frame sent after `after` (seconds) reads `position`, within a
  // bounded wait; `hw` gets that frame's receive stamp.
  static bool PositionReads(uint32_t hash, double position, double after, double* hw) {
    const int32_t device = static_cast<int32_t>(hash);
    const int32_t spn = 1790;
    const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      double value = 0, rx = 0, stamp = 0;
      if (c_kyvo_vireon6_get_signal_simplified("", 1, 1, &device, &spn, &value, hw, &rx, 0.1, &stamp) == 0 &&
          *hw > after && value == position) {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }
  static std::string Get(uint32_t hash, int32_t* status) {
    char* out = nullptr;
    *status = c_kyvo_vireon6_get_configs(0, "", hash, &out, false, 5.0);
    std::string text = out == nullptr ? "" : out;
    std::free(out);
    return text;
  }
};

TEST_F(StandinsExportsTest, ConfigurationIsKeptReadBackAndFramePeriodsFollowWrites) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 9), 0);
  const uint32_t hash = Hash(9, "ferrik q");
  ASSERT_EQ(Set(hash, "1877,f_0.5\n1904,s_1\n1918,f_2.5\n"), 0);
  char* period = nullptr;
  ASSERT_EQ(c_kyvo_vireon6_serialize_pgn(991, 61, 50, &period), 0);
  ASSERT_EQ(Set(hash, std::string(period, std::strlen(period) - 1)), 0);
  c_kyvo_vireon6_free_memory(&period);

  int32_t status = -1;
  const std::string text = Get(hash, &status);
  ASSERT_EQ(status, 0);
  double kp = 0, ratio = 0;
  int32_t mode = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(1877, text.data(), static_cast<uint32_t>(text.size()), &kp), 0);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(1918, text.data(), static_cast<uint32_t>(text.size()), &ratio), 0);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(1904, text.data(), static_cast<uint32_t>(text.size()), &mode), 0);
  EXPECT_EQ(kp, 0.5);
  EXPECT_EQ(ratio, 2.5);
  EXPECT_EQ(mode, 1);
  const std::string periodLine = "991,s_" + std::to_string(61 | 50 << 16) + "\n";
  EXPECT_NE(text.find(periodLine), std::string::npos) << "frame 61 now every 50 ms:\n" << text;

  // A whole configuration leaves only what it carries: the rest is back at its factory value.
  ASSERT_EQ(Set(hash, "1878,f_0.125\n", true), 0);
  const std::string after = Get(hash, &status);
  ASSERT_EQ(status, 0);
  double ki = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(1877, after.data(), static_cast<uint32_t>(after.size()), &kp), 0);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(1878, after.data(), static_cast<uint32_t>(after.size()), &ki), 0);
  EXPECT_EQ(kp, 0.0) << after;
  EXPECT_EQ(ki, 0.125) << after;
}

TEST_F(StandinsExportsTest, OnlyTheAddressedDeviceAnswers) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(5, 1), 0);
  // The 12-byte request needs the device's flow control, which no device gives.
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(2, "rotalis"), "994,f_1.0", 9, false, true, false, 0.1), -1001);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(1, "pindra"), "994,f_1.0", 9, false, true, false, 0.1), -1001)
      << "same number, another model";
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(1, "rotalis"), "994,f_1.0", 9, false, true, false, 30.0), 0);
}

TEST_F(StandinsExportsTest, SensorsAnswerOneValueWrites) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(6, 3), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(6, 3, "RawYaw", 10.0), 0);
  const uint32_t hash = Hash(3, "ostrel 2");
  EXPECT_EQ(Set(hash, "996,f_90.0"), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(6, 3, "AddYaw", 5.0), 0);
  int32_t status = -1;
  const std::string text = Get(hash, &status);
  EXPECT_EQ(status, 0) << "answers with its frame periods";
  EXPECT_EQ(text.find("996,"), std::string::npos) << "a yaw write is a command, not a kept value";
}

// Every device object asks for its simulated device when it is made, so asking for a device
// that runs must leave it running as it is: its position, its configuration, and the values
// the kit's applied-configuration cache believes it holds.
TEST_F(StandinsExportsTest, CreatingARunningDeviceAnswersAlreadyExistsAndLeavesItUntouched) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 9), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(4, 9, "RawRotorPosition", 12.5), 0);
  const uint32_t hash = Hash(9, "ferrik q");
  ASSERT_EQ(Set(hash, "1877,f_0.5\n"), 0);
  double hw = 0;
  ASSERT_TRUE(PositionReads(hash, 12.5, 0.0, &hw));

  // A second device object of the same device.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(4, 9), 1202);
  EXPECT_TRUE(PositionReads(hash, 12.5, hw, &hw)) << "a restart would have lost the position";
  int32_t status = -1;
  const std::string kept = Get(hash, &status);
  EXPECT_NE(kept.find(kKp), std::string::npos) << "a restart would have lost the configuration:\n" << kept;
  // The same configuration again, not resent when unchanged: the cache skips it, and the
  // device does hold it.
  ASSERT_EQ(c_kyvo_vireon6_set_configs(0, "", hash, "1877,f_0.5\n", 11, false, false, false, 30.0), 0);
  EXPECT_NE(Get(hash, &status).find(kKp), std::string::npos);

  // A destroyed device can be created again, from its power-on state.
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(4, 9), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(4, 9), 0);
}

// A device the engine no longer holds is off the bus: it answers nothing the robot sends, and a
// device of another model given its number answers for itself, not the old one for it (the
// robot side takes the first answer; the old one of a lower device kind comes first). The
// engine forgets a destroyed device at once, the plug-in once the engine has stepped without
// it (a step the engine took late, by a loaded machine, still runs it through the milliseconds
// before it went, and the next one steps without it); a cleared engine holds none of the devices
// it had.
TEST_F(StandinsExportsTest, ADeviceTheEngineNoLongerHoldsAnswersNothing) {
  // The 12-byte requests need flow control, which only a device on the bus gives. A motor
  // arrangement is kept by the FerrikQE only: the FerrikQ refuses it.
  const std::string arrangement = "2366,s_1\n";
  const struct {
    const char* name;
    bool clear;  // else destroyed
  } cases[] = {{"destroyed", false}, {"the engine cleared", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().Clear();
    Engine().SetThreadEnabled(true);
    vireon6::networking::ClearAppliedConfigCache();
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 1), 0);
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 2), 0);
    ASSERT_EQ(Set(Hash(2, "ferrik q"), kKp), 0);
    if (c.clear) {
      Engine().Clear();
      Engine().SetThreadEnabled(true);
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 1), 0);
    } else {
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(4, 2), 0);
    }
    Engine().Step();
    Engine().Step();  // steps FerrikQ 1 only
    vireon6::networking::ClearAppliedConfigCache();
    EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(2, "ferrik q"), kKp, 18, false, true, false, 0.1), -1001);

    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(7, 2), 0);
    EXPECT_EQ(Set(Hash(2, "ferrik qe"), arrangement), 0) << "the FerrikQE 2 answers";
    int32_t status = -1;
    EXPECT_NE(Get(Hash(2, "ferrik qe"), &status).find("2366,s_1\n"), std::string::npos);
    EXPECT_EQ(status, 0);
    // Created again, the FerrikQ 2 is back on the bus.
    if (!c.clear) {
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(7, 2), 0);
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 2), 0);
      EXPECT_EQ(Set(Hash(2, "ferrik q"), kKp), 0);
    }
  }
}

// The last stand-in the engine held, destroyed: no step comes without it, and a device of
// another model started with its number answers for itself at once (the engine's thread off,
// so no step comes at all).
TEST_F(StandinsExportsTest, ADeviceStartedWithTheNumberOfTheLastOneDestroyedAnswersForItself) {
  Engine().SetThreadEnabled(false);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 2), 0);
  Engine().Step();
  ASSERT_EQ(Set(Hash(2, "ferrik q"), kKp), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(4, 2), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(7, 2), 0);
  EXPECT_EQ(Set(Hash(2, "ferrik qe"), "2366,s_1\n"), 0) << "the FerrikQE 2 answers";
  // Its answer of the whole configuration goes out over its steps.
  Engine().SetThreadEnabled(true);
  int32_t status = -1;
  EXPECT_NE(Get(Hash(2, "ferrik qe"), &status).find("2366,s_1\n"), std::string::npos);
  EXPECT_EQ(status, 0);
}

// The simulation engine's thread carries its name.
TEST_F(StandinsExportsTest, SimulationEngineThreadIsNamed) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 1), 0);
  const auto named = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "KYVO:Sim") return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
  while (!named() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(named());
}

// Read through the kit, a status frame's device timestamp is on the same time base as its
// receive stamp, so the read gives it (a stamp far from the receive time is not trusted).
TEST_F(StandinsExportsTest, DeviceTimestampsOfSimulatedFramesReachTheReader) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(4, 2), 0);
  const int32_t hash = static_cast<int32_t>(Hash(2, "ferrik q"));
  const int32_t spn = 1772;  // motor voltage, in frame 61 with the frame's timestamp
  double value = 0, hw = 0, rx = 0, device = 0;
  ASSERT_EQ(c_kyvo_vireon6_get_signal_simplified("", 1, 1, &hash, &spn, &value, &hw, &rx, 1.0, &device), 0);
  EXPECT_GT(hw, 0.0);
  EXPECT_NE(device, 0.0);
  EXPECT_NEAR(device, hw, 0.02);
}

}  // namespace
}  // namespace kyvo::test
