// Update frequencies, the update-period manager and the bus-utilisation optimisation against
// scripted devices on a scripted bus: every frame-period write a device receives is recorded.
// The manager's thread is off; the tests make its visits themselves (OnLoop), one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capi/bus_utilization.h"
#include "capi/config_transfer.h"
#include "capi/default_frame_periods.h"
#include "capi/frame_signals.h"
#include "capi/spn_update_period_mgr.h"
#include "capi/update_frequencies.h"
#include "support/config_device_state.h"
#include "support/iso_tp_device.h"
#include "support/scripted_bus.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace nw = vireon6::networking;
using nw::SpnUpdatePeriodMgr;
using Bytes = std::vector<uint8_t>;
using Write = std::pair<uint16_t, uint16_t>;  // frame, period

constexpr uint32_t kFerrikQ = 1 | (2 << 6);       // device 1
constexpr uint32_t kFerrikQE = 2 | (770 << 6);    // device 2
constexpr uint32_t kRotalis = 3 | (261 << 6);     // device 3
constexpr const char* kFd = "";                   // the default bus, CAN FD
constexpr const char* kClassic = "can1";
constexpr uint16_t kVelocity = 1789;              // frame 71 on classic CAN, 61 on CAN FD
constexpr uint16_t kMotorVoltage = 1772;          // frame 65 / 61
constexpr uint16_t kForwardLimit = 1773;          // frame 65 / 61
constexpr uint16_t kFaultField = 844;             // frame 173 on both
constexpr uint16_t kResetFlags = 636;             // frame 2 on both
constexpr double kTimeout = 0.2;

// The scripted bus with a network type per network and a latest frame per network and id.
class PeriodBus : public ScriptedBus {
 public:
  std::map<std::string, int> networkTypes{{"can0", 2}, {"can1", 1}};
  std::map<std::pair<std::string, uint32_t>, canframe_t> latestOn;
  // Called whenever the latest frame of an id is read (the manager's reads).
  std::function<void()> onReceive;

  // Other names of buses above, as an adapter's device name is of its bus.
  std::map<std::string, std::string> aliases{{"robot-fd", "can0"}};

  int CANbus_GetNetworkType(const char* name) override {
    const auto it = networkTypes.find(name);
    return it == networkTypes.end() ? static_cast<int>(StatusCode::InvalidNetwork) : it->second;
  }
  StatusCode GetBusKey(const char* name, std::string& key) override {
    const auto alias = aliases.find(name);
    key = alias != aliases.end() ? alias->second : name;
    return networkTypes.contains(key) ? StatusCode(StatusCode::OK) : StatusCode::InvalidNetwork;
  }
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name, bool) override {
    if (onReceive) onReceive();
    const auto it = latestOn.find({name, arbId});
    if (it == latestOn.end()) {
      *status = StatusCode::RxTimeout;
      return;
    }
    frame = it->second;
    *status = 0;
  }
  // A device reports a reset: a reset-flags frame with a new receive time.
  void Reset(uint32_t hash, const std::string& network = "can0") {
    canframe_t f{};
    f.arbId = SpnUpdatePeriodMgr::ResetFlagsFrameId(hash);
    f.len = 8;
    f.rxTimestampUs = f.hwTimestampUs = ++clockUs_;
    latestOn[{network, f.arbId}] = f;
  }

 private:
  uint64_t clockUs_ = 1000;
};

// A device that keeps what it is sent; records the frame periods written to it.
class Device {
 public:
  Device(PeriodBus& bus, uint32_t hash) {
    uint32_t request = 0;
    uint32_t reply = 0;
    EXPECT_TRUE(nw::ConfigArbIds(hash, 0, false, request, reply));
    iso_ = std::make_unique<IsoTpDevice>(
        request, reply, [&bus](uint32_t id, const Bytes& d) { bus.Deliver(MakeFrame(id, d)); },
        [this](const Bytes& m) { return state.Answer(m); });
  }
  void OnFrame(const SentFrame& f) { iso_->OnFrame(f.arbId, f.data); }

  // Frame-period writes in the order received, each message's records in message order.
  std::vector<Write> Writes() const {
    std::vector<Write> out;
    for (const Bytes& m : iso_->messages) {
      for (const auto& [spn, raw] : ConfigRecordsOf(m)) {
        EXPECT_EQ(spn, 991);
        out.emplace_back(static_cast<uint16_t>(raw & 0xFFFF), static_cast<uint16_t>(static_cast<uint32_t>(raw) >> 16));
      }
    }
    return out;
  }
  size_t Messages() const { return iso_->messages.size(); }
  void Clear() { iso_->messages.clear(); }

  ConfigDeviceState state;

 private:
  std::unique_ptr<IsoTpDevice> iso_;
};

class UpdateFrequencies : public ::testing::Test {
 protected:
  void SetUp() override {
    SpnUpdatePeriodMgr::SetThreadEnabled(false);
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    nw::ClearAppliedConfigCache();
    bus_.responder = [this](const SentFrame& f) {
      for (auto& [hash, device] : devices_) device->OnFrame(f);
    };
  }
  void TearDown() override {
    SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    nw::ClearAppliedConfigCache();
  }

  Device& Dev(uint32_t hash) {
    auto& d = devices_[hash];
    if (!d) d = std::make_unique<Device>(bus_, hash);
    return *d;
  }
  static int32_t Set(uint32_t hash, uint16_t spn, double hz, const char* network = kFd) {
    return c_kyvo_vireon6_SetUpdateFrequency(0, network, hash, spn, hz, kTimeout);
  }
  static double Get(uint32_t hash, uint16_t spn, const char* network = kFd) {
    return c_kyvo_vireon6_GetUpdateFrequency(network, hash, spn);
  }
  static SpnUpdatePeriodMgr& Mgr() { return *SpnUpdatePeriodMgr::GetInstance(); }
  // The frames of a device's model, each with one period.
  static std::set<Write> AllFrames(uint32_t hash, uint16_t period) {
    std::set<Write> out;
    for (const auto& [frame, p] : nw::GetDefaultFramePeriods(nw::DeviceModelCode(hash))) {
      out.emplace(static_cast<uint16_t>(frame), period);
    }
    return out;
  }

  PeriodBus bus_;
  std::map<uint32_t, std::unique_ptr<Device>> devices_;
};

TEST(FrequencyToPeriod, FollowsTheTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double hz;
    uint16_t ms;
  } cases[] = {{0.0, 0},     {-0.0, 0},   {nan, 0},   {3.0, 250},      {4.0, 250},  {-5.0, 250},
               {-inf, 250},  {4.5, 222},  {30, 33},   {60, 16},        {100, 10},   {333.3333, 3},
               {999.999, 1}, {1000, 1},   {5000, 1},  {inf, 1}};
  for (const auto& c : cases) EXPECT_EQ(nw::FrequencyToPeriodMs(c.hz), c.ms) << c.hz << " Hz";
  for (int hz = 5; hz <= 999; ++hz) EXPECT_EQ(nw::FrequencyToPeriodMs(hz), 1000 / hz) << hz << " Hz";

  EXPECT_EQ(nw::PeriodMsToFrequency(0), 0.0);
  EXPECT_EQ(nw::PeriodMsToFrequency(10), 100.0);
  EXPECT_EQ(nw::PeriodMsToFrequency(250), 4.0);
  EXPECT_DOUBLE_EQ(nw::PeriodMsToFrequency(3), 1000.0 / 3.0);
}

TEST(FrameSignals, CoverTheDefaultFramesAndGatherTheClassicFramesOnCanFd) {
  std::set<std::pair<uint16_t, uint32_t>> defaults;
  for (const nw::DefaultFramePeriodRow& row : nw::DefaultFramePeriodRows()) {
    defaults.emplace(row.modelCode, row.frameIndex);
    EXPECT_FALSE(nw::GetFrameSignals(row.modelCode, row.frameIndex).empty()) << row.modelCode << "/" << row.frameIndex;
  }
  EXPECT_EQ(defaults.size(), 80u);
  EXPECT_TRUE(nw::GetFrameSignals(2, 2).empty()) << "not a frame of the table";
  EXPECT_TRUE(nw::GetFrameSignals(99, 173).empty()) << "not a model of the table";

  const struct {
    uint16_t model;
    size_t faultFrameSize;
  } faults[] = {{2, 50}, {770, 60}, {261, 10}, {533, 26}, {1034, 8}, {1291, 10}, {1558, 20}};
  for (const auto& f : faults) {
    const std::vector<int32_t>& list = nw::GetFrameSignals(f.model, 173);
    EXPECT_EQ(list.size(), f.faultFrameSize) << f.model;
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ((std::vector<int32_t>{list[0], list[1], list[2], list[3]}), (std::vector<int32_t>{844, 845, 10001, 10002}));
    EXPECT_EQ(nw::GetFrameSignals(f.model, 319), (std::vector<int32_t>{734, 735, 736, 737, 738})) << f.model;
  }
  EXPECT_EQ(nw::GetFrameSignals(2, 61).front(), 1772);
  EXPECT_EQ(nw::GetFrameSignals(2, 65).front(), 1772);

  // A combined frame holds exactly the signals of the frames it gathers.
  const struct {
    uint16_t model;
    uint32_t combined;
    std::vector<uint32_t> parts;
  } gathered[] = {{2, 61, {65, 69, 70, 71, 72, 73, 74, 75}},    {2, 62, {66, 76, 77, 78, 79, 80}},
                  {770, 61, {65, 69, 70, 71, 72, 73, 74, 75}},  {770, 62, {66, 76, 77, 78, 79, 80}},
                  {261, 63, {67, 82, 97}},                      {533, 64, {68, 83, 84, 85, 86, 87, 88, 90}},
                  {533, 96, {93, 94}},                          {533, 95, {91}},
                  {1034, 217, {214, 215, 216}},                 {1291, 250, {223, 225, 226, 249}},
                  {1558, 255, {254}}};
  for (const auto& g : gathered) {
    const std::vector<int32_t>& list = nw::GetFrameSignals(g.model, g.combined);
    std::multiset<int32_t> parts;
    for (uint32_t p : g.parts) parts.insert(nw::GetFrameSignals(g.model, p).begin(), nw::GetFrameSignals(g.model, p).end());
    EXPECT_EQ(std::multiset<int32_t>(list.begin(), list.end()), parts) << g.model << "/" << g.combined;
  }
}

TEST_F(UpdateFrequencies, TheFrameOfASignalDependsOnTheNetworkType) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0, kClassic), 0);
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0, kFd), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{71, 20}, {61, 20}}));
  EXPECT_EQ(d.state.values.at(991), 61 | 20 << 16) << "frame in bits 0-15, period in bits 16-31";
  EXPECT_EQ(Get(kFerrikQ, kVelocity, kClassic), 50.0);
  EXPECT_EQ(Get(kFerrikQ, kVelocity, kFd), 50.0);
  EXPECT_EQ(Get(kFerrikQ, 1790, kClassic), 50.0) << "another signal of frame 71";
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, kClassic), 100.0) << "frame 65 keeps its default";
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, kFd), 50.0) << "on CAN FD it shares frame 61 with the velocity";
}

TEST_F(UpdateFrequencies, AFrameRunsAtTheShortestNonzeroPeriodAskedForIt) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 50.0, kClassic), 0);
  ASSERT_EQ(Set(kFerrikQ, kForwardLimit, 100.0, kClassic), 0);
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, kClassic), 100.0);
  EXPECT_EQ(Get(kFerrikQ, kForwardLimit, kClassic), 100.0);
  ASSERT_EQ(Set(kFerrikQ, kForwardLimit, 0.0, kClassic), 0);
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, kClassic), 50.0);
  ASSERT_EQ(Set(kFerrikQ, kForwardLimit, 100.0, kClassic), 0);
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 0.0, kClassic), 0);
  EXPECT_EQ(Get(kFerrikQ, 1774, kClassic), 100.0) << "0 Hz for one signal leaves the frame at 10 ms";
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{65, 20}, {65, 10}, {65, 20}, {65, 10}, {65, 10}}));
}

// The empty name and the default bus's name are one bus: the signals of one frame share one
// record whichever name each was set through. Kept apart, the 4 Hz asked through "can0"
// was written over the 100 Hz that the motor voltage still needed.
TEST_F(UpdateFrequencies, TheEmptyNameAndTheDefaultBusShareTheRecords) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 100.0, kFd), 0);
  ASSERT_EQ(Set(kFerrikQ, kForwardLimit, 4.0, "can0"), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 10}, {61, 10}}));
  EXPECT_EQ(Get(kFerrikQ, kForwardLimit, kFd), 100.0);
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, "can0"), 100.0);

  d.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, "can0", kFerrikQ, kTimeout), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 10}}));
  d.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kFd, kFerrikQ, kTimeout), 0);
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, "can0"), 100.0) << "the model default of frame 61";
  EXPECT_TRUE(nw::CustomFramePeriods().Lock()->empty());
}

// Every name of the default bus, and the device's hash with its context flag, name the same
// frame: one record, the faster rate kept, read back alike through every spelling. Kept
// apart, the 4 Hz asked through the other spelling was written over the 100 Hz the motor
// voltage still needed. A name that reaches no bus is refused.
TEST_F(UpdateFrequencies, EverySpellingOfOneFrameSharesItsRecord) {
  const struct {
    uint32_t hash;
    const char* network;
  } spellings[] = {{kFerrikQ, "can0"}, {kFerrikQ | 0x400000, kFd}, {kFerrikQ | 0x400000, "can0"},
                   {kFerrikQ, "robot-fd"}};
  Device& d = Dev(kFerrikQ);
  for (const auto& sp : spellings) {
    SCOPED_TRACE(testing::Message() << std::hex << sp.hash << " on \"" << sp.network << "\"");
    nw::ClearCustomFramePeriods();
    d.Clear();
    ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 100.0, kFd), 0);
    ASSERT_EQ(Set(sp.hash, kForwardLimit, 4.0, sp.network), 0);
    EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 10}, {61, 10}})) << "the frame keeps the faster rate";
    EXPECT_EQ(nw::CustomFramePeriods().Lock()->size(), 1u);
    EXPECT_EQ(Get(sp.hash, kMotorVoltage, sp.network), 100.0);
    EXPECT_EQ(Get(kFerrikQ, kForwardLimit, kFd), 100.0);

    d.Clear();
    ASSERT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, sp.network, sp.hash, kTimeout), 0);
    EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 10}}));
    ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, sp.network, sp.hash, kTimeout), 0);
    EXPECT_TRUE(nw::CustomFramePeriods().Lock()->empty()) << "the reset dropped the shared record";
  }

  nw::ClearCustomFramePeriods();
  d.Clear();
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 100.0, kFd), 0);
  EXPECT_EQ(Set(kFerrikQ, kForwardLimit, 4.0, "can0 "), static_cast<int32_t>(StatusCode::InvalidNetwork));
  EXPECT_EQ(nw::CustomFramePeriods().Lock()->size(), 1u);
  EXPECT_EQ(Get(kFerrikQ, kForwardLimit, kFd), 100.0);
}

TEST_F(UpdateFrequencies, ReadBackWithoutARecordGivesTheModelDefault) {
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage), 100.0) << "frame 61";
  EXPECT_EQ(Get(kFerrikQ, kFaultField), 4.0) << "frame 173";
  EXPECT_EQ(Get(kFerrikQ, kVelocity, kClassic), 50.0) << "frame 71";
  EXPECT_EQ(Get(2 | (99 << 6), kFaultField), 0.0) << "a model the table lacks";
}

TEST_F(UpdateFrequencies, ForAllWritesEachFrameOnceWithItsFinalPeriod) {
  Device& q = Dev(kFerrikQ);
  Device& r = Dev(kRotalis);
  // Motor voltage asks for 5 ms first. Then all three at 50 Hz: the motor voltage's own
  // request is replaced, so frame 65 runs at 20 ms, and that is what the device is told
  // (the period merged along the way, 5 ms, is already stale when the call ends).
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 200.0, kClassic), 0);
  q.Clear();
  const NetworkSignalRef signals[] = {
      {kClassic, kFerrikQ, kForwardLimit}, {kClassic, kFerrikQ, kMotorVoltage}, {kFd, kRotalis, 1952}};
  ASSERT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, signals, 3, 50.0, kTimeout), 0);
  EXPECT_EQ(q.Writes(), (std::vector<Write>{{65, 20}})) << "two signals of one frame: one write";
  EXPECT_EQ(r.Writes(), (std::vector<Write>{{63, 20}}));
  EXPECT_EQ(Get(kFerrikQ, kMotorVoltage, kClassic), 50.0);

  q.Clear();
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, signals, 0, 50.0, kTimeout), 0);
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, nullptr, 0, 50.0, kTimeout), 0);
  EXPECT_EQ(q.Messages(), 0u);
}

TEST_F(UpdateFrequencies, RefusedCallsRecordAndWriteNothing) {
  Device& d = Dev(kFerrikQ);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sound behaviour: a signal number without a descriptor is refused instead of reaching the
  // device as a period for frame 0; so is a signal that no frame carries on this network
  // type (a configuration value), and a NaN frequency, which would switch the frame off.
  EXPECT_EQ(Set(kFerrikQ, 10200, 50.0), -10012) << "no descriptor";
  EXPECT_EQ(Set(kFerrikQ, 991, 50.0), -10012) << "a configuration value, in no frame";
  EXPECT_EQ(Set(kFerrikQ, kVelocity, nan), -1002);
  EXPECT_EQ(Set(kFerrikQ, kVelocity, 50.0, nullptr), -1002);
  EXPECT_EQ(Set(kFerrikQ, kVelocity, 50.0, "nosuchbus"), static_cast<int32_t>(StatusCode::InvalidNetwork));
  EXPECT_EQ(Set(1 | (0x22 << 6), kVelocity, 50.0), -1002) << "device type beyond the 5 bits of an id";
  // Bits 23-31 are no part of any id: such a hash would keep records of its own for the
  // device's frames, and a reset with it would write the defaults over the device's choices.
  const uint32_t stray = kFerrikQ | 1u << 31;
  const NetworkSignalRef strayRef[] = {{kFd, stray, kVelocity}};
  EXPECT_EQ(Set(stray, kVelocity, 50.0), -1002);
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, strayRef, 1, 50.0, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kFd, stray, 0.0, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kFd, stray, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, kFd, stray, "3,s_1\n", 6, false, false, false, kTimeout), -1002);
  const NetworkSignalRef mixed[] = {{kFd, kFerrikQ, kVelocity}, {kFd, kFerrikQ, 10200}};
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, mixed, 2, 50.0, kTimeout), -10012);
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, mixed, 1, nan, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequencyForAll(0, nullptr, 1, 50.0, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kFd, kFerrikQ, nan, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, nullptr, kFerrikQ, 0.0, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, nullptr, kFerrikQ, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, nullptr, kFerrikQ, kTimeout), -1002);
  EXPECT_EQ(c_kyvo_vireon6_GetUpdateFrequency(nullptr, kFerrikQ, kVelocity), 0.0);
  EXPECT_EQ(Get(kFerrikQ, 10200), 0.0);

  EXPECT_EQ(d.Messages(), 0u);
  EXPECT_EQ(Get(kFerrikQ, kVelocity), 100.0) << "still the default: nothing was recorded";
  EXPECT_TRUE(nw::CustomFramePeriods().Lock()->empty());
  EXPECT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, kFd, kFerrikQ, kTimeout), 0);
  EXPECT_EQ(d.Messages(), 0u);
}

TEST_F(UpdateFrequencies, AFailedWriteKeepsTheRecordForTheNextResend) {
  Device& d = Dev(kFerrikQ);
  d.state.mode = ConfigDeviceState::Mode::Silent;
  EXPECT_EQ(Set(kFerrikQ, kVelocity, 50.0), -1003);
  EXPECT_EQ(Get(kFerrikQ, kVelocity), 50.0);
  d.state.mode = ConfigDeviceState::Mode::Answer;
  d.Clear();
  EXPECT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, kFd, kFerrikQ, kTimeout), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 20}}));
  EXPECT_EQ(Set(kFerrikQ, kVelocity, 50.0, kFd), 0);
  EXPECT_EQ(c_kyvo_vireon6_SetUpdateFrequency(0, kFd, kFerrikQ, kVelocity, 50.0, 0.0), -10032)
      << "the writer's status, unchanged";
}

TEST_F(UpdateFrequencies, ResetWritesTheModelDefaultsAndDropsOnlyThoseRecords) {
  Device& d = Dev(kFerrikQE);
  ASSERT_EQ(Set(kFerrikQE, kVelocity, 50.0), 0);
  ASSERT_EQ(Set(kFerrikQE, kResetFlags, 10.0), 0) << "frame 2 is no frame of the default table";
  d.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kFd, kFerrikQE, kTimeout), 0);
  const std::vector<Write> writes = d.Writes();
  EXPECT_EQ(writes.size(), 22u);
  std::set<Write> expected;
  for (const auto& [frame, period] : nw::GetDefaultFramePeriods(770)) expected.emplace(frame, period);
  EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), expected);
  EXPECT_TRUE(expected.contains({251, 0}) && expected.contains({252, 0}));
  EXPECT_EQ(Get(kFerrikQE, kVelocity), 100.0) << "back to frame 61's default";
  EXPECT_EQ(Get(kFerrikQE, kResetFlags), 10.0) << "a record outside the default table stays";

  d.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, kFd, kFerrikQE, kTimeout), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{2, 100}}));
  // A hash of no model addresses no device: refused, nothing written.
  d.Clear();
  EXPECT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kFd, 1 | (99 << 6), kTimeout), -1002) << "unknown model";
  EXPECT_TRUE(d.Writes().empty());
}

TEST_F(UpdateFrequencies, ResendWritesTheRecordsOfThatDeviceOnThatNetworkOnly) {
  Device& q = Dev(kFerrikQ);
  Dev(kRotalis);
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0, kClassic), 0);
  ASSERT_EQ(Set(kFerrikQ, kFaultField, 10.0, kClassic), 0);
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 25.0, "can0"), 0);
  ASSERT_EQ(Set(kRotalis, 1952, 50.0), 0);
  q.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, kClassic, kFerrikQ, kTimeout), 0);
  EXPECT_EQ(q.Writes(), (std::vector<Write>{{71, 20}, {173, 100}})) << "in frame order";
  q.Clear();
  ASSERT_EQ(c_kyvo_vireon6_ResendUpdateFrequencies(0, kFd, kFerrikQ, kTimeout), 0);
  EXPECT_EQ(q.Writes(), (std::vector<Write>{{61, 40}})) << "the empty name is the default bus, \"can0\"";
}

TEST_F(UpdateFrequencies, OptimisationSwitchesOffEveryFrameNobodyAskedFor) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kClassic, kFerrikQ, 0.0, kTimeout), 0);
  std::vector<Write> writes = d.Writes();
  EXPECT_EQ(writes.size(), 19u);
  EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), AllFrames(kFerrikQ, 0));
  {
    auto periods = nw::CustomFramePeriods().Lock();
    const struct {
      uint32_t frame;
      uint16_t firstSignal;
    } records[] = {{173, 844}, {319, 734}, {61, 1772}, {65, 1772}, {71, 1789}};
    for (const auto& r : records) {
      const auto it = periods->find(nw::FramePeriodKey{kFerrikQ, kClassic, r.frame});
      ASSERT_NE(it, periods->end()) << r.frame;
      EXPECT_EQ(it->second, (nw::SignalPeriods{{r.firstSignal, 0}})) << r.frame;
    }
  }
  EXPECT_EQ(Get(kFerrikQ, kFaultField, kClassic), 0.0);
  EXPECT_EQ(Get(kFerrikQ, 1790, kClassic), 0.0);

  // A second optimisation finds every frame recorded and does nothing.
  d.Clear();
  EXPECT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kClassic, kFerrikQ, 50.0, kTimeout), 0);
  EXPECT_EQ(d.Messages(), 0u);

  // Setting a signal of an optimised frame brings the frame back.
  ASSERT_EQ(Set(kFerrikQ, 1790, 100.0, kClassic), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{71, 10}}));
  EXPECT_EQ(Get(kFerrikQ, kVelocity, kClassic), 100.0);

  // After a reset the next optimisation acts again.
  ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kClassic, kFerrikQ, kTimeout), 0);
  d.Clear();
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kClassic, kFerrikQ, 4.0, kTimeout), 0);
  writes = d.Writes();
  EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), AllFrames(kFerrikQ, 250));
}

TEST_F(UpdateFrequencies, OptimisationLeavesTheFramesOfChosenSignals) {
  Device& d = Dev(kFerrikQ);
  for (const char* network : {kClassic, kFd}) {
    ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0, network), 0);
    d.Clear();
    ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, network, kFerrikQ, 0.0, kTimeout), 0);
    const std::vector<Write> writes = d.Writes();
    EXPECT_EQ(writes.size(), 18u) << network;
    std::set<Write> expected = AllFrames(kFerrikQ, 0);
    // On classic CAN the velocity's frame is 71; on CAN FD it is 61, and 71 goes off.
    expected.erase({*network == '\0' ? 61 : 71, 0});
    EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), expected) << network;
  }
}

TEST_F(UpdateFrequencies, OptimisedPeriodsFollowTheRecordsOwnSignal) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kClassic, kFerrikQ, 1000.0, kTimeout), 0);
  std::vector<Write> writes = d.Writes();
  EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), AllFrames(kFerrikQ, 1));
  ASSERT_EQ(c_kyvo_vireon6_ResetUpdateFrequencies(0, kClassic, kFerrikQ, kTimeout), 0);
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kClassic, kFerrikQ, 50.0, kTimeout), 0);
  d.Clear();
  // 1773 at 10 Hz joins frame 65's record beside its own signal 1772 (20 ms): still 20 ms.
  ASSERT_EQ(Set(kFerrikQ, kForwardLimit, 10.0, kClassic), 0);
  // 1772 is the record's own signal: its new period replaces the optimised one.
  ASSERT_EQ(Set(kFerrikQ, kMotorVoltage, 10.0, kClassic), 0);
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{65, 20}, {65, 100}}));
}

TEST_F(UpdateFrequencies, TheManagersTickSharesItsCycleAmongTheDevices) {
  const struct {
    size_t devices;
    int periodMs;
  } cases[] = {{1, 250}, {2, 125}, {3, 83}, {7, 35}, {250, 1}, {300, 1}};
  for (const auto& c : cases) {
    SpnUpdatePeriodMgr::Shutdown();
    for (uint32_t i = 0; i < c.devices; ++i) Mgr().RegisterDevice(kFerrikQ, "bus" + std::to_string(i));
    // Sound behaviour: above 250 devices the division gives 0 ms, a busy loop; 1 ms is the floor.
    EXPECT_EQ(Mgr().GetPeriodMs(), c.periodMs) << c.devices << " devices";
  }
  SpnUpdatePeriodMgr::Shutdown();
  Mgr().RegisterDevice(kFerrikQ, "can0");
  Mgr().RegisterDevice(kFerrikQ, "can0");
  EXPECT_EQ(Mgr().GetPeriodMs(), 250) << "a repeat is one device";
}

TEST_F(UpdateFrequencies, AResetDeviceGetsItsPeriodsAgainAtItsNextVisit) {
  Device& d = Dev(kFerrikQ);
  bus_.Reset(kFerrikQ);  // reported before the device had custom periods
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0), 0);
  ASSERT_EQ(Set(kFerrikQ, kFaultField, 10.0), 0);
  d.Clear();
  Mgr().OnLoop();
  EXPECT_EQ(d.Messages(), 0u) << "the frame seen at registration is not a new reset";

  bus_.Reset(kFerrikQ);
  Mgr().OnLoop();
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 20}, {173, 100}}));
  d.Clear();
  Mgr().OnLoop();
  EXPECT_EQ(d.Messages(), 0u) << "that reset has been answered";

  // A re-send that fails is tried again at every visit until it succeeds.
  bus_.Reset(kFerrikQ);
  d.state.mode = ConfigDeviceState::Mode::Refuse;
  Mgr().OnLoop();
  EXPECT_EQ(d.Messages(), 2u) << "both writes go out, both refused";
  d.Clear();
  Mgr().OnLoop();
  EXPECT_EQ(d.Messages(), 2u) << "tried again at the next visit";
  d.state.mode = ConfigDeviceState::Mode::Answer;
  d.Clear();
  Mgr().OnLoop();
  EXPECT_EQ(d.Writes(), (std::vector<Write>{{61, 20}, {173, 100}}));
  d.Clear();
  Mgr().OnLoop();
  EXPECT_EQ(d.Messages(), 0u);
}

TEST_F(UpdateFrequencies, TheManagerVisitsOneDevicePerTickOnItsOwnNetwork) {
  Device& q = Dev(kFerrikQ);
  Device& r = Dev(kRotalis);
  ASSERT_EQ(Set(kRotalis, 1952, 50.0), 0);                 // silent when registered
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0, kClassic), 0);  // same hash on two networks
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 25.0), 0);
  q.Clear();
  r.Clear();
  bus_.Reset(kRotalis);
  bus_.Reset(kFerrikQ, "can1");
  // Devices in hash order, then network name: FerrikQ on "", on "can1", then the Rotalis.
  Mgr().OnLoop();
  EXPECT_EQ(q.Messages() + r.Messages(), 0u) << "FerrikQ on the default bus reported nothing";
  Mgr().OnLoop();
  EXPECT_EQ(q.Writes(), (std::vector<Write>{{71, 20}})) << "only the classic bus's records";
  EXPECT_EQ(r.Messages(), 0u);
  Mgr().OnLoop();
  EXPECT_EQ(r.Writes(), (std::vector<Write>{{63, 20}})) << "its first reset-flags frame counts as new";
  q.Clear();
  r.Clear();
  Mgr().OnLoop();
  Mgr().OnLoop();
  Mgr().OnLoop();
  EXPECT_EQ(q.Messages() + r.Messages(), 0u);

  // After Shutdown nothing is visited.
  SpnUpdatePeriodMgr::Shutdown();
  bus_.Reset(kRotalis);
  Mgr().OnLoop();
  EXPECT_EQ(r.Messages(), 0u);
}

TEST_F(UpdateFrequencies, AnOptimisedDeviceIsWatchedForResets) {
  Device& d = Dev(kFerrikQ);
  ASSERT_EQ(c_kyvo_vireon6_OptimizeUpdateFrequencies(0, kFd, kFerrikQ, 0.0, kTimeout), 0);
  d.Clear();
  // Sound behaviour: the optimisation registers the device itself, so its optimised frames
  // come back after a reset even when no other record registered it.
  bus_.Reset(kFerrikQ);
  Mgr().OnLoop();
  const std::vector<Write> writes = d.Writes();
  EXPECT_EQ(std::set<Write>(writes.begin(), writes.end()), AllFrames(kFerrikQ, 0));
}

// Registration waits for the manager's device mutex, and the manager takes the custom-period
// lock while holding that mutex; so a registration must never hold the custom-period lock.
// While a registration reads the device's reset-flags frame (device mutex held), another
// thread takes the custom-period lock: it must not have to wait for the registration.
TEST_F(UpdateFrequencies, RegistrationDoesNotHoldTheCustomPeriodLock) {
  Dev(kFerrikQ);
  int probes = 0;
  bool lockFree = true;
  // Outlives the probe: were the lock held, the prober could only end after the registration.
  std::future<void> taken;
  bus_.onReceive = [&] {
    ++probes;
    taken = std::async(std::launch::async, [] { nw::CustomFramePeriods().Lock(); });
    lockFree = taken.wait_for(kyvo::test::kWaitLimit) == std::future_status::ready && lockFree;
  };
  ASSERT_EQ(Set(kFerrikQ, kVelocity, 50.0), 0);
  bus_.onReceive = nullptr;
  taken.wait();
  // Once by the registration, once by the period's write, which takes the device's start as
  // it stood when the device answered.
  EXPECT_EQ(probes, 2) << "the registration read the reset-flags frame once";
  EXPECT_TRUE(lockFree) << "the custom-period lock was held while registering";
}

}  // namespace
}  // namespace kyvo::test
