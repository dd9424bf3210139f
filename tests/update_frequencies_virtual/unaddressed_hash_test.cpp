// A device hash that addresses no device, as a C program passes it on after its number was
// refused (0, which it never got written) or with a model code that is no model's: every export
// family that takes a hash answers InvalidParamValue and puts nothing on the bus, while the same
// calls with a device's hash go out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capi/bus_utilization.h"
#include "capi/config_transfer.h"
#include "capi/control_exports.h"
#include "capi/orchestra_exports.h"
#include "capi/spn_update_period_mgr.h"
#include "capi/update_frequencies.h"
#include "platform/can/network_state_manager.h"
#include "platform/can/signal_read.h"
#include "platform/device_hash.h"
#include "support/virtual_can_fixture.h"

namespace kyvo::test {
namespace {

namespace nwu = vireon6::networking;

constexpr const char* kUnaddressedBus = VirtualCanBench::kFdInterface;
constexpr uint16_t kSupplyVoltage = 1781;
constexpr double kOnce = 0.0;
constexpr double kLoopHz = 100.0;
constexpr double kShortAnswer = 0.05;

// The hashes that address nothing: 0; model code 0x01F (a device type that fits an arbitration
// id, but no model's); model code 0x040 with device number 1; and a good hash with an unused bit.
constexpr uint32_t kUnaddressed[] = {0u, 1u | (0x01Fu << 6), 1u | (0x040u << 6), 1u | (0x002u << 6) | 0x00800000u};

// One export call of a family, with the hash it is given.
struct ExportRow {
  const char* what;
  std::function<int32_t(uint32_t hash)> call;
};

std::vector<ExportRow> HashTakingExports() {
  const char* bus = kUnaddressedBus;
  return {
      {"RequestControlDutyCycleOut",
       [bus](uint32_t h) {
         return c_kyvo_vireon6_RequestControlDutyCycleOut(bus, h, true, false, false, false, false, false, kLoopHz,
                                                          0.5, false);
       }},
      {"RequestControlVoltageOut once",
       [bus](uint32_t h) {
         return c_kyvo_vireon6_RequestControlVoltageOut(bus, h, true, false, false, false, false, false, kOnce, 1.0,
                                                        false);
       }},
      {"RequestControlEmpty", [bus](uint32_t h) { return c_kyvo_vireon6_RequestControlEmpty(bus, h, kOnce); }},
      {"set_configs",
       [bus](uint32_t h) {
         static const char kText[] = "1000,s_5\n";
         return c_kyvo_vireon6_set_configs(0, bus, h, kText, sizeof kText - 1, false, false, false, kShortAnswer);
       }},
      {"set_configs of empty text",
       [bus](uint32_t h) { return c_kyvo_vireon6_set_configs(0, bus, h, "", 0, false, false, false, kShortAnswer); }},
      {"requestConfigApply",
       [bus](uint32_t h) {
         static const char kText[] = "1000,s_5\n";
         return c_kyvo_vireon6_requestConfigApply(bus, h, kText, sizeof kText - 1, true, kShortAnswer);
       }},
      {"get_configs",
       [bus](uint32_t h) {
         char* text = nullptr;
         const int32_t status = c_kyvo_vireon6_get_configs(0, bus, h, &text, false, kShortAnswer);
         std::free(text);
         return status;
       }},
      {"get_configs_no_malloc",
       [bus](uint32_t h) {
         char text[64];
         return c_kyvo_vireon6_get_configs_no_malloc(0, bus, h, text, sizeof text, false, kShortAnswer);
       }},
      {"SetUpdateFrequency",
       [bus](uint32_t h) { return c_kyvo_vireon6_SetUpdateFrequency(0, bus, h, kSupplyVoltage, 50.0, kShortAnswer); }},
      {"SetUpdateFrequencyForAll",
       [bus](uint32_t h) {
         const NetworkSignalRef signal{bus, h, kSupplyVoltage};
         return c_kyvo_vireon6_SetUpdateFrequencyForAll(0, &signal, 1, 50.0, kShortAnswer);
       }},
      {"ResetUpdateFrequencies",
       [bus](uint32_t h) { return c_kyvo_vireon6_ResetUpdateFrequencies(0, bus, h, kShortAnswer); }},
      {"ResendUpdateFrequencies",
       [bus](uint32_t h) { return c_kyvo_vireon6_ResendUpdateFrequencies(0, bus, h, kShortAnswer); }},
      {"OptimizeUpdateFrequencies",
       [bus](uint32_t h) { return c_kyvo_vireon6_OptimizeUpdateFrequencies(0, bus, h, 4.0, kShortAnswer); }},
      {"get_signal",
       [bus](uint32_t h) {
         const nwu::SignalRef request{h, kSupplyVoltage};
         nwu::SignalValue answer{};
         const int status = c_kyvo_vireon6_get_signal(1, &request, &answer, bus, false, 0.0);
         return status == answer.statusCode ? status : -1;  // the answer says it as well
       }},
      {"get_signal, waiting",
       [bus](uint32_t h) {
         const nwu::SignalRef request{h, kSupplyVoltage};
         nwu::SignalValue answer{};
         return c_kyvo_vireon6_get_signal(1, &request, &answer, bus, true, 0.02);
       }},
      {"get_signal_simplified",
       [bus](uint32_t h) {
         const auto hash = static_cast<int32_t>(h);
         const int32_t spn = kSupplyVoltage;
         double value = 0, hw = 0, rx = 0, device = 0;
         return c_kyvo_vireon6_get_signal_simplified(bus, 0, 1, &hash, &spn, &value, &hw, &rx, 0.0, &device);
       }},
      {"orchestra_AddDevice",
       [bus](uint32_t h) {
         uint16_t id = 0;
         if (c_kyvo_vireon6_orchestra_Create(&id) != 0) return -1;
         const int32_t status = c_kyvo_vireon6_orchestra_AddDevice(id, bus, h);
         c_kyvo_vireon6_orchestra_Close(id);
         return status;
       }},
      {"orchestra_AddDeviceWithTrack",
       [bus](uint32_t h) {
         uint16_t id = 0;
         if (c_kyvo_vireon6_orchestra_Create(&id) != 0) return -1;
         const int32_t status = c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, bus, h, 2);
         c_kyvo_vireon6_orchestra_Close(id);
         return status;
       }},
  };
}

class UnaddressedHash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok()) << bench_.failure();
    nwu::SpnUpdatePeriodMgr::SetThreadEnabled(false);
    nwu::ClearCustomFramePeriods();
    nwu::ClearAppliedConfigCache();
    peer_ = std::make_unique<VirtualCanDevice>(bench_.network(), kUnaddressedBus);
    ASSERT_TRUE(peer_->IsOpen());
    peer_->Start({});
  }
  void TearDown() override {
    // The positive control's periodic frame stops with the empty control.
    static_cast<void>(c_kyvo_vireon6_RequestControlEmpty(kUnaddressedBus, kGoodHash, kOnce));
    // The signal reads made the network state manager; its heartbeat thread ends before the
    // bench it reaches the buses through.
    vireon::platform::can::NetworkStateManager::DisposeInstance();
    peer_->Stop();
    nwu::ClearCustomFramePeriods();
  }

  static constexpr uint32_t kGoodHash = 5u | (0x002u << 6);  // FerrikQ 5

  VirtualCanBench bench_;
  std::unique_ptr<VirtualCanDevice> peer_;
};

TEST_F(UnaddressedHash, EveryExportFamilyRefusesAHashOfNoDeviceAndSendsNothing) {
  for (const uint32_t hash : kUnaddressed) {
    ASSERT_FALSE(nwu::AddressesDevice(hash)) << std::hex << hash;
    for (const ExportRow& row : HashTakingExports()) {
      EXPECT_EQ(row.call(hash), -1002) << row.what << " with hash 0x" << std::hex << hash;
    }
    EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency(kUnaddressedBus, hash, kSupplyVoltage), 0.0) << std::hex << hash;
  }
  // The device's own control goes out once it is asked for: whatever the refused calls had put
  // on the bus, or registered to repeat, would have come before it.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlVoltageOut(kUnaddressedBus, kGoodHash, true, false, false, false, false,
                                                    false, kOnce, 1.0, false),
            0);
  ASSERT_TRUE(peer_->WaitForSeen(1));
  ASSERT_TRUE(peer_->Sync());
  std::vector<uint32_t> addressed;
  for (const VirtualCanDevice::Frame& frame : peer_->Seen()) {
    // The robot's enable frame, which the kit sends by itself, addresses every device.
    if (frame.id != vireon::platform::can::NetworkStateManager::kEnableFrameId) addressed.push_back(frame.id);
  }
  ASSERT_EQ(addressed.size(), 1u);
  EXPECT_EQ(addressed[0] & 0x1F00003Fu, 0x02000005u) << "only FerrikQ 5's frame: 0x" << std::hex << addressed[0];
}

TEST_F(UnaddressedHash, TheSameCallsWithADevicesHashAreTaken) {
  // The refusal is the hash's: a FerrikQ's hash passes every family's check (a device that is not
  // on the bus answers its own failure, never the refusal).
  ASSERT_TRUE(nwu::AddressesDevice(kGoodHash));
  for (const ExportRow& row : HashTakingExports()) {
    EXPECT_NE(row.call(kGoodHash), -1002) << row.what;
  }
  ASSERT_TRUE(peer_->WaitForSeen(1)) << "the good hash's frames go out";
}

}  // namespace
}  // namespace kyvo::test
