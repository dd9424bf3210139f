// Update frequencies over the real bus stack on the virtual CAN network ("can0" CAN FD,
// "can1" classic), with scripted devices on a peer socket that keep the frame periods they
// are sent, and the update-period manager's own thread running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/spn_update_period_mgr.h"
#include "capi/update_frequencies.h"
#include "support/config_device_state.h"
#include "support/iso_tp_device.h"
#include "platform/can/canbus_exports.h"
#include "support/virtual_can_fixture.h"

namespace kyvo::test {
namespace {

namespace nw = vireon6::networking;
using nw::SpnUpdatePeriodMgr;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kModelFerrikQ = 2;
constexpr uint16_t kVelocity = 1789;  // frame 71 on classic CAN, 61 on CAN FD
constexpr int kDevices = 6;
// How long a rate write may wait for the device's answer: a loaded machine can hold the virtual
// device's answer back for longer than half a second; a passing write never waits it out.
constexpr double kAnswerSeconds = 30.0;

uint32_t HashOf(uint32_t number) { return number | (kModelFerrikQ << 6); }

// A rate write as a program makes it, asked again when the starved scripted device missed the
// flow control's 100 ms (its answer then is TxFailed, and the record already holds the rate).
int32_t SetRate(const char* network, uint32_t hash, uint16_t spn, double hz) {
  return WrittenEvenIfStarved(
      [&] { return c_kyvo_vireon6_SetUpdateFrequency(0, network, hash, spn, hz, kAnswerSeconds); });
}

class UpdateFrequenciesVirtual : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok()) << bench_.failure();
    SpnUpdatePeriodMgr::SetThreadEnabled(false);
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    nw::ClearAppliedConfigCache();
    for (const char* name : {VirtualCanBench::kFdInterface, VirtualCanBench::kClassicInterface}) {
      auto& network = networks_[name];
      network.device = std::make_unique<VirtualCanDevice>(bench_.network(), name);
      ASSERT_TRUE(network.device->IsOpen());
      for (uint32_t n = 1; n <= kDevices; ++n) {
        uint32_t request = 0;
        uint32_t reply = 0;
        ASSERT_TRUE(nw::ConfigArbIds(HashOf(n), 0, false, request, reply));
        VirtualCanDevice* peer = network.device.get();
        ConfigDeviceState* state = &network.states[n];
        network.iso.push_back(std::make_unique<IsoTpDevice>(
            request, reply, [peer](uint32_t id, const Bytes& d) { peer->Send(id, d); },
            [state](const Bytes& m) { return state->Answer(m); }));
      }
      network.device->Start([&network](const VirtualCanDevice::Frame& f) {
        for (auto& iso : network.iso) iso->OnFrame(f.id, f.data);
      });
    }
  }
  void TearDown() override {
    SpnUpdatePeriodMgr::SetThreadEnabled(false);
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    for (auto& [name, network] : networks_) network.device->Stop();
  }

  // The period a device holds for a frame (0 when never written).
  uint16_t Held(const char* network, uint32_t number, uint32_t frame) {
    Network& n = networks_.at(network);
    EXPECT_TRUE(n.device->Sync());
    return n.device->Locked([&]() -> uint16_t {
      const auto it = n.states[number].values.find(991);
      if (it == n.states[number].values.end()) return 0;
      const auto raw = static_cast<uint32_t>(it->second);
      return (raw & 0xFFFF) == frame ? static_cast<uint16_t>(raw >> 16) : 0;
    });
  }

  struct Network {
    std::unique_ptr<VirtualCanDevice> device;
    std::map<uint32_t, ConfigDeviceState> states;
    std::vector<std::unique_ptr<IsoTpDevice>> iso;
  };

  VirtualCanBench bench_;
  std::map<std::string, Network> networks_;
};

TEST_F(UpdateFrequenciesVirtual, TheFrameFollowsTheBusType) {
  ASSERT_EQ(SetRate("can1", HashOf(1), kVelocity, 50.0), 0);
  ASSERT_EQ(SetRate("can0", HashOf(1), kVelocity, 25.0), 0);
  EXPECT_EQ(Held("can1", 1, 71), 20) << "classic CAN: frame 71";
  EXPECT_EQ(Held("can0", 1, 61), 40) << "CAN FD: frame 61";
  EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("can1", HashOf(1), kVelocity), 50.0);
  EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("can0", HashOf(1), kVelocity), 25.0);
}

// The names that reach the default bus, and the hash with its context flag, are one device
// frame: one record, the faster rate kept on the device, read back through every spelling.
// "can0 " can name no interface: the engine refuses it, and nothing is recorded.
TEST_F(UpdateFrequenciesVirtual, EverySpellingOfOneFrameSharesItsRecord) {
  constexpr uint16_t kMotorVoltage = 1772;  // frame 61 on CAN FD, as the velocity
  const struct {
    uint32_t hash;
    const char* network;
  } spellings[] = {{HashOf(1), ""}, {HashOf(1) | 0x400000, "can0"}, {HashOf(1) | 0x400000, ""}};
  for (const auto& sp : spellings) {
    SCOPED_TRACE(testing::Message() << std::hex << sp.hash << " on \"" << sp.network << "\"");
    nw::ClearCustomFramePeriods();
    ASSERT_EQ(SetRate("can0", HashOf(1), kMotorVoltage, 100.0), 0);
    ASSERT_EQ(SetRate(sp.network, sp.hash, kVelocity, 4.0), 0);
    EXPECT_EQ(Held("can0", 1, 61), 10);
    EXPECT_EQ(nw::CustomFramePeriods().Lock()->size(), 1u);
    EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency(sp.network, sp.hash, kMotorVoltage), 100.0);
    EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency("can0", HashOf(1), kVelocity), 100.0);
  }
  EXPECT_EQ(SetRate("can0 ", HashOf(1), kVelocity, 4.0),
            static_cast<int32_t>(vireon::StatusCode::InvalidNetwork));
  EXPECT_EQ(nw::CustomFramePeriods().Lock()->size(), 1u);
  EXPECT_EQ(Held("can0", 1, 61), 10);
}

// Registrations of new records from two threads while the manager re-sends to devices that
// keep reporting resets (its own thread and a second visitor, so visits and registrations
// overlap often). A lock-order fault would leave them waiting on each other for ever; the
// watchdog then ends the program instead of letting it hang.
TEST_F(UpdateFrequenciesVirtual, RegistrationAndResendingNeverWaitOnEachOther) {
  SpnUpdatePeriodMgr::SetThreadEnabled(true);
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  constexpr int kRegistrars = 2;
  constexpr int kRounds = 15;
  // Signals in four different frames on CAN FD.
  constexpr uint16_t kSignals[] = {kVelocity, 1838, 844, 1874};

  std::vector<std::thread> threads;
  for (int r = 0; r < kRegistrars; ++r) {
    threads.emplace_back([&, r] {
      for (int round = 0; round < kRounds; ++round) {
        for (uint32_t n = 1; n <= kDevices; ++n) {
          const uint16_t spn = kSignals[(round + r + n) % 4];
          c_kyvo_vireon6_SetUpdateFrequency(0, "can0", HashOf(n), spn, 10.0 + round, 0.1);
        }
        // Records made afresh register their device again.
        if (round % 4 == r) nw::ClearCustomFramePeriods();
      }
      ++finished;
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) SpnUpdatePeriodMgr::GetInstance()->OnLoop();
  });
  threads.emplace_back([&] {
    VirtualCanDevice& peer = *networks_.at("can0").device;
    for (uint8_t tick = 0; !stop.load(); ++tick) {
      for (uint32_t n = 1; n <= kDevices; ++n) {
        peer.Send(SpnUpdatePeriodMgr::ResetFlagsFrameId(HashOf(n)), {tick, 0, 0, 0, 0, 0, 0, 0});
      }
      std::this_thread::yield();
    }
  });

  if (!WaitUntil([&] { return finished.load() == kRegistrars; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "watchdog: registrations and re-sends are waiting on each other (deadlock)\n");
    std::abort();
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  SpnUpdatePeriodMgr::SetThreadEnabled(false);

  // Afterwards the manager still answers a reset: device 1 (first in its cycle) restarts
  // on its defaults and reports it; the next visit writes its period again.
  nw::ClearCustomFramePeriods();
  ASSERT_EQ(SetRate("can0", HashOf(1), kVelocity, 50.0), 0);
  Network& can0 = networks_.at("can0");
  ASSERT_TRUE(can0.device->Sync());
  can0.device->Locked([&] { return can0.states[1].values.erase(991); });
  const auto latest = [&] {
    vireon::platform::can::canframe_t frame{};
    int32_t status = 0;
    vireon::platform::can::CANComm_ReceiveMessage(SpnUpdatePeriodMgr::ResetFlagsFrameId(HashOf(1)), frame, &status,
                                                  "can0", false);
    return frame.rxTimestampUs;
  };
  const uint64_t before = latest();
  can0.device->Send(SpnUpdatePeriodMgr::ResetFlagsFrameId(HashOf(1)), {1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return latest() != before; }));
  EXPECT_EQ(Held("can0", 1, 61), 0);
  // The next visit re-sends; on a loaded machine a re-send that missed its 0.1 s time-out is
  // repeated at the following one.
  EXPECT_TRUE(WaitUntil([&] {
    SpnUpdatePeriodMgr::GetInstance()->OnLoop();
    return Held("can0", 1, 61) == 20;
  }));
}

// Two threads ask rates for two signals of one frame at once: one asks 10 Hz (100 ms) for the
// velocity, the other 200 Hz (5 ms) for the motor voltage. Whatever order their records and
// writes take, the device ends on the period the record holds, 5 ms. The race is narrow, so
// it is run many rounds, each on a fresh record, through the spellings of the frame as well.
TEST_F(UpdateFrequenciesVirtual, TwoThreadsSettingRatesOfOneFrameLeaveTheDeviceOnTheRecordedPeriod) {
  constexpr uint16_t kMotorVoltage = 1772;  // frame 61 on CAN FD, as the velocity
  constexpr int kRounds = 2000;
  const struct {
    uint32_t hash;
    const char* network;
  } slowSpellings[] = {{HashOf(1), "can0"}, {HashOf(1) | 0x400000, ""}};
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto& slow = slowSpellings[round % 2];
    nw::ClearCustomFramePeriods();
    std::atomic<int> ready{0};
    std::atomic<int32_t> slowStatus{-1};
    std::atomic<int32_t> fastStatus{-1};
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread slowCaller([&] {
      together();
      slowStatus = SetRate(slow.network, slow.hash, kVelocity, 10.0);
    });
    std::thread fastCaller([&] {
      together();
      fastStatus = SetRate("can0", HashOf(1), kMotorVoltage, 200.0);
    });
    slowCaller.join();
    fastCaller.join();
    ASSERT_EQ(slowStatus.load(), 0) << "round " << round;
    ASSERT_EQ(fastStatus.load(), 0) << "round " << round;
    ASSERT_EQ(c_kyvo_vireon6_GetUpdateFrequency("can0", HashOf(1), kVelocity), 200.0) << "round " << round;
    const uint16_t held = Held("can0", 1, 61);
    if (held != 5 && ++wrong <= 5) ADD_FAILURE() << "round " << round << ": the device sends every " << held << " ms";
  }
  EXPECT_EQ(wrong, 0) << "rounds of " << kRounds << " that left the device on another period";
}

}  // namespace
}  // namespace kyvo::test
