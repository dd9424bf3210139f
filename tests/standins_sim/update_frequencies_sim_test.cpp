// Update frequencies against the stand-in devices of the simulation build (a CAN FD bus):
// the periods the devices hold are read back from them as part of their configuration. The
// update-period manager's thread is off; the tests make its visits themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capi/bus_utilization.h"
#include "capi/config_transfer.h"
#include "capi/default_frame_periods.h"
#include "capi/spn_update_period_mgr.h"
#include "capi/update_frequencies.h"
#include "platform/c_platform_exports.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace nw = vireon6::networking;
using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;
using kyvo::vireon::platform::can::canframe_t;
using nw::SpnUpdatePeriodMgr;

constexpr int32_t kFerrikQKindForRates = 4;
constexpr int32_t kRotalisKind = 5;
constexpr uint16_t kVelocity = 1789;  // frame 61 on CAN FD

class UpdateFrequenciesSim : public ::testing::Test {
 protected:
  void SetUp() override {
    SpnUpdatePeriodMgr::SetThreadEnabled(false);
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    Engine().Clear();
    vireon6::utils::SetTimeSource(nullptr);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<DeviceType>(kind), nullptr);
    }
    nw::ClearAppliedConfigCache();
    Engine().SetThreadEnabled(true);
  }
  void TearDown() override {
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    Engine().Clear();
  }
  static SimEngine& Engine() { return SimEngine::GetInstance(); }
  static SpnUpdatePeriodMgr& Mgr() { return *SpnUpdatePeriodMgr::GetInstance(); }

  static uint32_t Hash(int number, const char* model) {
    uint32_t hash = 0;
    EXPECT_EQ(c_kyvo_vireon6_encode_device(number, model, "", &hash), 0);
    return hash;
  }
  // Frame index to period, as the device reports the periods it holds.
  static std::map<uint32_t, uint16_t> HeldPeriods(uint32_t hash) {
    char* out = nullptr;
    EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", hash, &out, false, 30.0), 0);
    std::map<uint32_t, uint16_t> periods;
    for (const char* line = out; line != nullptr && *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      const std::string text(line, end == nullptr ? std::strlen(line) : static_cast<size_t>(end - line));
      if (text.rfind("991,s_", 0) == 0) {
        const auto raw = static_cast<uint32_t>(std::stoll(text.substr(6)));
        periods[raw & 0xFFFF] = static_cast<uint16_t>(raw >> 16);
      }
      line = end == nullptr ? nullptr : end + 1;
    }
    std::free(out);
    return periods;
  }
  static void ExpectAllOff(const std::map<uint32_t, uint16_t>& held) {
    EXPECT_TRUE(held.contains(63) && held.contains(173) && held.contains(319));
    for (const auto& [frame, period] : held) EXPECT_EQ(period, 0) << "frame " << frame;
  }
  // Receive time of the device's latest reset-flags frame; 0 before the first.
  static uint64_t LatestResetFrame(uint32_t hash) {
    canframe_t frame{};
    int32_t status = 0;
    vireon::platform::can::CANComm_ReceiveMessage(SpnUpdatePeriodMgr::ResetFlagsFrameId(hash), frame, &status, "",
                                                  false);
    return status == 0 ? frame.rxTimestampUs : 0;
  }
  // Waits until a reset-flags frame newer than `after` has arrived from the device.
  static bool WaitForResetFrame(uint32_t hash, uint64_t after) {
    return kyvo::test::WaitUntil([&] { return LatestResetFrame(hash) != after; });
  }
  // Power-cycles a simulated device: it starts again from its model's default periods and
  // reports the reset; returns once that report has arrived.
  static void Restart(int32_t kind, int32_t number, uint32_t hash) {
    const uint64_t before = LatestResetFrame(hash);
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kind, number), 0);
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kind, number), 0);
    ASSERT_TRUE(WaitForResetFrame(hash, before));
  }
};

TEST_F(UpdateFrequenciesSim, SetReadBackAndResetOnAStandIn) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKindForRates, 9), 0);
  const uint32_t hash = Hash(9, "ferrik q");
  ASSERT_TRUE(WaitForResetFrame(hash, 0)) << "the device runs";
  ASSERT_EQ(c_kyvo_vireon6_SetUpdateFrequency(0, "", hash, kVelocity, 50.0, 5.0), 0);
  EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("", hash, kVelocity), 50.0);
  EXPECT_EQ(HeldPeriods(hash).at(61), 20) << "the simulation's bus is CAN FD: frame 61";

  ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, "", hash, 5.0), 0);
  EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("", hash, kVelocity), 100.0);
  for (const auto& [frame, period] : HeldPeriods(hash)) {
    EXPECT_EQ(period, nw::GetDefaultFramePeriod(2, frame)) << "frame " << frame;
  }
}

// The simulation has one bus whatever the name: every name of it, and the hash with its
// context flag, are one device frame with one record, and the faster rate stays on the device.
TEST_F(UpdateFrequenciesSim, EverySpellingOfOneFrameSharesItsRecord) {
  constexpr uint16_t kMotorVoltage = 1772;  // frame 61 on CAN FD, as the velocity
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKindForRates, 9), 0);
  const uint32_t hash = Hash(9, "ferrik q");
  ASSERT_TRUE(WaitForResetFrame(hash, 0)) << "the device runs";
  const struct {
    uint32_t hash;
    const char* network;
  } spellings[] = {{hash, "sim"}, {hash, "can0"}, {hash, "can0 "}, {hash | 0x400000, ""}};
  for (const auto& sp : spellings) {
    SCOPED_TRACE(testing::Message() << std::hex << sp.hash << " on \"" << sp.network << "\"");
    nw::ClearCustomFramePeriods();
    ASSERT_EQ(c_kyvo_vireon6_SetUpdateFrequency(0, "", hash, kMotorVoltage, 100.0, 5.0), 0);
    ASSERT_EQ(c_kyvo_vireon6_SetUpdateFrequency(0, sp.network, sp.hash, kVelocity, 4.0, 5.0), 0);
    EXPECT_EQ(HeldPeriods(hash).at(61), 10);
    EXPECT_EQ(nw::CustomFramePeriods().Lock()->size(), 1u);
    EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency(sp.network, sp.hash, kMotorVoltage), 100.0);
    EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("", hash, kVelocity), 100.0);
  }
}

TEST_F(UpdateFrequenciesSim, OptimisationAtZeroHertzSwitchesEveryFrameOff) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kRotalisKind, 1), 0);
  const uint32_t hash = Hash(1, "rotalis");
  ASSERT_TRUE(WaitForResetFrame(hash, 0)) << "the device runs";
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, "", hash, 0.0, 5.0), 0);
  ExpectAllOff(HeldPeriods(hash));
}

TEST_F(UpdateFrequenciesSim, ARestartedDeviceGetsItsPeriodsBackAtTheNextVisit) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKindForRates, 9), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kRotalisKind, 1), 0);
  const uint32_t motor = Hash(9, "ferrik q");
  const uint32_t encoder = Hash(1, "rotalis");
  ASSERT_TRUE(WaitForResetFrame(motor, 0));
  ASSERT_TRUE(WaitForResetFrame(encoder, 0));
  ASSERT_EQ(c_kyvo_vireon6_SetUpdateFrequency(0, "", motor, kVelocity, 50.0, 5.0), 0);
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, "", encoder, 0.0, 5.0), 0);

  Restart(kFerrikQKindForRates, 9, motor);
  Restart(kRotalisKind, 1, encoder);
  EXPECT_EQ(HeldPeriods(motor).at(61), 10) << "back on its defaults after the restart";
  EXPECT_EQ(HeldPeriods(encoder).at(63), 10);
  // Two devices: each visit takes the next one, so two visits re-send to both. A re-send
  // that missed its 0.1 s time-out on a loaded machine is repeated at the device's next visit.
  const auto restored = [&] {
    const std::map<uint32_t, uint16_t> held = HeldPeriods(encoder);
    bool off = !held.empty();
    for (const auto& [frame, period] : held) off = off && period == 0;
    return HeldPeriods(motor).at(61) == 20 && off;  // optimised periods come back too
  };
  const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
  do {
    Mgr().OnLoop();
    Mgr().OnLoop();
  } while (!restored() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(HeldPeriods(motor).at(61), 20);
  ExpectAllOff(HeldPeriods(encoder));
}

}  // namespace
}  // namespace kyvo::test
