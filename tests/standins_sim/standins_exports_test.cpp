// The stand-ins through the tools library's C exports, with the engine and bus threads running:
// configuration transfer over ISO 15765-2, one-value writes and frame-period writes. Waits are
// bounded by the transfers' own time-outs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "platform/c_platform_exports.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::platform::DeviceType;
using kyvo::vireon::platform::SimEngine;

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
  static int32_t Set(uint32_t hash, const std::string& text, bool full = false) {
    return c_kyvo_vireon6_set_configs(0, "", hash, text.data(), static_cast<uint32_t>(text.size()), full, true, false,
                                      1.0);
  }
  static std::string Get(uint32_t hash, int32_t* status) {
    char* out = nullptr;
    *status = c_kyvo_vireon6_get_configs(0, "", hash, &out, false, 1.0);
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

  // A whole configuration leaves only what it carries.
  ASSERT_EQ(Set(hash, "1878,f_0.125\n", true), 0);
  const std::string after = Get(hash, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(after.find("1877,"), std::string::npos) << after;
  EXPECT_NE(after.find("1878,"), std::string::npos) << after;
}

TEST_F(StandinsExportsTest, OnlyTheAddressedDeviceAnswers) {
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(5, 1), 0);
  // The 12-byte request needs the device's flow control, which no device gives.
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(2, "rotalis"), "994,f_1.0", 9, false, true, false, 0.1), -1001);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(1, "pindra"), "994,f_1.0", 9, false, true, false, 0.1), -1001)
      << "same number, another model";
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", Hash(1, "rotalis"), "994,f_1.0", 9, false, true, false, 0.5), 0);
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

}  // namespace
}  // namespace kyvo::test
