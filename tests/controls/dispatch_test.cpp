// The common frame of the control exports: ids, groups, active requests, sending.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "test_bus.h"
#include "support/float_constants.h"

extern "C" int32_t c_caller_duty_cycle(const char* network, uint32_t deviceHash, double hz, double output);
extern "C" int32_t c_caller_voltage(const char* network, uint32_t deviceHash, double hz, double volts);

namespace {

using namespace kyvo::vireon6::capi;
using kyvo::test::RecordingDispatcher;
using kyvo::vireon::StatusCode;

using kyvo::test::kNaN;
using kyvo::test::kInf;

constexpr uint32_t Hash(uint32_t device, uint16_t model, uint32_t context = 0) {
  return device | uint32_t{model} << 6 | context << 22;
}
constexpr uint32_t kFerrikQ1 = Hash(1, kModelFerrikQ);
constexpr uint32_t kFerrikQE2 = Hash(2, kModelFerrikQE);  // device 2: model codes 2 and 770 share the type byte

// The registry lives as long as the process; each test addresses its own network.
class ControlDispatch : public ::testing::Test {
 protected:
  ControlDispatch() {
    static std::atomic<int> counter{0};
    network_ = "vcan" + std::to_string(counter++);
    bus_.ClearLog();
  }

  const char* net() const { return network_.c_str(); }

  int32_t DutyCycle(uint32_t hash, double hz, double output = 0.25) {
    return c_kyvo_vireon6_RequestControlDutyCycleOut(net(), hash, true, false, false, false, false, false, hz, output,
                                                     false);
  }
  int32_t Voltage(uint32_t hash, double hz, double volts = 6.0) {
    return c_kyvo_vireon6_RequestControlVoltageOut(net(), hash, true, false, false, false, false, false, hz, volts,
                                                   false);
  }
  int32_t TorqueCurrent(uint32_t hash, double hz) {
    return c_kyvo_vireon6_RequestControlTorqueCurrentFOC(net(), hash, false, false, false, false, false, false, hz,
                                                         1.0, 1.0, 0.0);
  }
  // The periodic frames of this test's network, by arbitration id.
  std::map<uint32_t, RecordingDispatcher::Periodic> Periodic() const {
    std::map<uint32_t, RecordingDispatcher::Periodic> mine;
    for (const auto& [key, frame] : bus_.PeriodicFrames()) {
      if (key.first == network_) mine.emplace(key.second, frame);
    }
    return mine;
  }
  bool IsPeriodic(uint32_t hash, ControlId id) const { return Periodic().count(ControlArbitrationId(hash, id)) == 1; }
  size_t PeriodicCount() const { return Periodic().size(); }

  RecordingDispatcher& bus_ = kyvo::test::TestBus();
  std::string network_;
};

TEST_F(ControlDispatch, ArbitrationIdFromTheDeviceHash) {
  EXPECT_EQ(ControlArbitrationId(kFerrikQ1, 5), 0x02041D41u);
  EXPECT_EQ(ControlArbitrationId(Hash(1, kModelFerrikQ, 1), 5), 0x02049D41u);
  EXPECT_EQ(ControlArbitrationId(Hash(63, kModelGlowen), 183), 0x160449FFu);
  // Only a model's hash addresses a device: 0 (what a caller passes on after a refused number)
  // and codes of no model, even one whose type would fit an arbitration id, do not.
  for (const uint16_t model : {kModelFerrikQ, kModelFerrikQE, kModelGlowen}) {
    EXPECT_TRUE(IsAddressableDeviceHash(Hash(63, model))) << model;
  }
  bus_.ClearLog();
  for (const uint32_t hash : {0u, Hash(0, 0x1F), Hash(1, 0x1F), Hash(0, 0x20), Hash(0, 0x01FF)}) {
    EXPECT_FALSE(IsAddressableDeviceHash(hash)) << hash;
    EXPECT_EQ(DutyCycle(hash, 100.0), StatusCode::InvalidParamValue) << hash;
  }
  EXPECT_TRUE(bus_.Sends().empty());
  EXPECT_EQ(PeriodicCount(), 0u);
}

// A C caller's periodic duty cycle, then a voltage request that takes its place, then a
// one-shot voltage frame that ends the periodic one of the same id.
TEST_F(ControlDispatch, DutyCycleThenVoltageThenOneShot) {
  ASSERT_EQ(c_caller_duty_cycle(net(), kFerrikQ1, 100.0, 0.5), 0);
  auto frames = Periodic();
  ASSERT_EQ(frames.size(), 1u);
  const auto& [arbId, duty] = *frames.begin();
  EXPECT_EQ(arbId, 0x02041D41u);
  EXPECT_EQ(duty.periodMs, 10);
  EXPECT_EQ(duty.data, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x02, 0, 0, 0, 0}));

  ASSERT_EQ(c_caller_voltage(net(), kFerrikQ1, 100.0, 12.0), 0);
  frames = Periodic();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.begin()->first, 0x02041D81u);  // VoltageOut, API field 118

  bus_.ClearLog();
  ASSERT_EQ(c_caller_voltage(net(), kFerrikQ1, 0.0, 12.0), 0);
  EXPECT_EQ(PeriodicCount(), 0u);
  const auto sends = bus_.Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].arbId, 0x02041D81u);
  EXPECT_EQ(sends[0].periodMs, 0);
}

TEST_F(ControlDispatch, UpdateFrequencyTable) {
  struct Row {
    double hz;
    int32_t status;
    int periodMs;  // 0: sent once; -1: nothing sent
  };
  const Row rows[] = {
      {0.0, 0, 0},     {-0.0, 0, 0},   {0.5, 0, 50},   {30.0, 0, 33},  {60.0, 0, 16},
      {333.0, 0, 3},   {1000.0, 0, 1}, {5000.0, 0, 1}, {kInf, 0, 1},   {-1.0, 0, 50},
      {-kInf, 0, 50},  {20.0, 0, 50},  {kNaN, StatusCode::InvalidParamValue, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hz);
    bus_.ClearLog();
    EXPECT_EQ(DutyCycle(kFerrikQ1, row.hz), row.status);
    const auto sends = bus_.Sends();
    if (row.periodMs < 0) {
      EXPECT_TRUE(sends.empty());
      continue;
    }
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].periodMs, row.periodMs);
  }
}

// NaN is refused after marking: the request is active and its group's frames stopped.
TEST_F(ControlDispatch, NaNFrequencyStillTakesOverTheGroup) {
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  bus_.ClearLog();
  EXPECT_EQ(Voltage(kFerrikQ1, kNaN), StatusCode::InvalidParamValue);
  EXPECT_FALSE(IsPeriodic(kFerrikQ1, 5));
  EXPECT_TRUE(bus_.Sends().empty());
  // Voltage is now the active request: sending it again stops nothing.
  bus_.ClearLog();
  ASSERT_EQ(Voltage(kFerrikQ1, 50.0), 0);
  EXPECT_TRUE(bus_.Stops().empty());
}

TEST_F(ControlDispatch, GroupMembersReplaceEachOther) {
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  ASSERT_EQ(Voltage(kFerrikQ1, 100.0), 0);
  EXPECT_FALSE(IsPeriodic(kFerrikQ1, 5));
  EXPECT_TRUE(IsPeriodic(kFerrikQ1, 6));

  bus_.ClearLog();
  ASSERT_EQ(Voltage(kFerrikQ1, 200.0), 0);  // same request again: nothing stopped, frame replaced
  EXPECT_TRUE(bus_.Stops().empty());
  EXPECT_EQ(Periodic().begin()->second.periodMs, 5);

  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  EXPECT_FALSE(IsPeriodic(kFerrikQ1, 6));
  EXPECT_TRUE(IsPeriodic(kFerrikQ1, 5));
  const auto stops = bus_.Stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].second, ControlArbitrationId(kFerrikQ1, 6));
}

TEST_F(ControlDispatch, SharedControlIdReplacesWithoutStopping) {
  ASSERT_EQ(c_kyvo_vireon6_RequestControlNeutralOut(net(), kFerrikQ1, false, 100.0), 0);
  bus_.ClearLog();
  ASSERT_EQ(c_kyvo_vireon6_RequestControlCoastOut(net(), kFerrikQ1, false, 100.0), 0);
  EXPECT_TRUE(bus_.Stops().empty());
  const auto frames = Periodic();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.begin()->second.data[0], 0x04);  // the coast frame
}

// One control stream per motor on a model with groups: a running control outside every
// group (torque current on the external-motor model) gives way to a new control too.
TEST_F(ControlDispatch, ControlOutsideEveryGroupGivesWay) {
  ASSERT_EQ(TorqueCurrent(kFerrikQE2, 100.0), 0);
  EXPECT_TRUE(IsPeriodic(kFerrikQE2, 7));
  ASSERT_EQ(DutyCycle(kFerrikQE2, 100.0), 0);
  EXPECT_FALSE(IsPeriodic(kFerrikQE2, 7));
  EXPECT_TRUE(IsPeriodic(kFerrikQE2, 5));
  EXPECT_EQ(PeriodicCount(), 1u);
}

// The empty request stops every control the device runs, also those outside every group
// and those of a model without groups, and forgets them.
TEST_F(ControlDispatch, EmptyRequestStopsEverything) {
  const uint32_t noGroups = Hash(4, 261);
  ASSERT_EQ(TorqueCurrent(kFerrikQE2, 100.0), 0);
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  ASSERT_EQ(DutyCycle(noGroups, 100.0), 0);
  ASSERT_EQ(Voltage(noGroups, 100.0), 0);  // no groups: both run side by side
  ASSERT_EQ(PeriodicCount(), 4u);

  for (uint32_t hash : {kFerrikQE2, kFerrikQ1, noGroups}) {
    EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(net(), hash, 0.0), 0);
  }
  EXPECT_EQ(PeriodicCount(), 0u);

  // The sets are empty now: a second empty request stops nothing.
  bus_.ClearLog();
  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(net(), kFerrikQ1, 0.0), 0);
  EXPECT_TRUE(bus_.Stops().empty());
}

TEST_F(ControlDispatch, ConflictingRequests) {
  const auto q = c_kyvo_vireon6_GetConflictingRequests(kFerrikQ1, 7);
  ASSERT_EQ(q.size(), 37u);
  const std::vector<ControlId> first(q.begin(), q.begin() + 5);
  EXPECT_EQ(first, (std::vector<ControlId>{5, 7, 6, 8, 9}));
  EXPECT_EQ(q.back(), 38u);

  const auto qe = c_kyvo_vireon6_GetConflictingRequests(kFerrikQE2, 7);
  EXPECT_EQ(qe.data(), nullptr);
  EXPECT_EQ(qe.size(), 0u);
  EXPECT_EQ(c_kyvo_vireon6_GetConflictingRequests(kFerrikQE2, 5).size(), 29u);

  const auto led = c_kyvo_vireon6_GetConflictingRequests(Hash(2, kModelGlowen), 178);
  ASSERT_EQ(led.size(), 1u);
  EXPECT_EQ(led[0], 178u);
  EXPECT_TRUE(c_kyvo_vireon6_GetConflictingRequests(Hash(2, 261), 5).empty());
}

TEST_F(ControlDispatch, ContextFlagAddressesItsOwnEntry) {
  const uint32_t diag = Hash(1, kModelFerrikQ, 1);
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  ASSERT_EQ(Voltage(diag, 100.0), 0);
  EXPECT_TRUE(IsPeriodic(kFerrikQ1, 5));  // a different registry entry: not stopped
  EXPECT_TRUE(Periodic().count(0x02049D81u));
}

// The empty name and the default bus's name are one network, so one device with one set.
TEST_F(ControlDispatch, EmptyNameIsTheDefaultBus) {
  const uint32_t hash = Hash(9, kModelFerrikQ);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut("", hash, true, false, false, false, false, false, 100.0, 0.1,
                                                      false),
            0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlVoltageOut("can0", hash, true, false, false, false, false, false, 100.0,
                                                    1.0, false),
            0);
  const auto frames = bus_.PeriodicFrames();
  EXPECT_EQ(frames.count({"can0", ControlArbitrationId(hash, 5)}), 0u);
  EXPECT_EQ(frames.count({"can0", ControlArbitrationId(hash, 6)}), 1u);
  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty("", hash, 0.0), 0);
  EXPECT_EQ(bus_.PeriodicFrames().count({"can0", ControlArbitrationId(hash, 6)}), 0u);
}

// A hash whose device type would spill past 29 bits addresses nothing; a null name or
// buffer is refused. Neither touches the device's state.
TEST_F(ControlDispatch, RefusedArgumentsChangeNothing) {
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  bus_.ClearLog();
  const uint32_t spilling = Hash(1, 0x0142);  // type byte 0x42
  EXPECT_EQ(DutyCycle(spilling, 100.0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(net(), spilling, 0.0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_RequestControlVoltageOut(nullptr, kFerrikQ1, true, false, false, false, false, false,
                                                    100.0, 1.0, false),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(nullptr, kFerrikQ1, 0.0), StatusCode::InvalidParamValue);
  EXPECT_TRUE(bus_.Sends().empty());
  EXPECT_TRUE(bus_.Stops().empty());
  EXPECT_TRUE(IsPeriodic(kFerrikQ1, 5));
}

// Bits 23-31 of a hash are no part of the arbitration id. A hash with any of them set would
// keep an active-request set of its own for the same device: after duty cycle (hash),
// voltage (stray hash), duty cycle (hash) again, the last request found its id still marked
// and left the voltage frame running next to it. Such a hash is refused and changes nothing.
TEST_F(ControlDispatch, HashWithBitsAboveTheContextFlagIsRefused) {
  for (const uint32_t bit : {23u, 27u, 31u}) {
    const uint32_t stray = kFerrikQ1 | (1u << bit);
    SCOPED_TRACE(bit);
    ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
    bus_.ClearLog();
    EXPECT_FALSE(IsAddressableDeviceHash(stray));
    EXPECT_EQ(Voltage(stray, 100.0), StatusCode::InvalidParamValue);
    EXPECT_TRUE(bus_.Sends().empty());
    EXPECT_TRUE(bus_.Stops().empty());
    ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
    EXPECT_TRUE(IsPeriodic(kFerrikQ1, 5));
    EXPECT_EQ(PeriodicCount(), 1u);  // one control of the group runs
    EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(net(), stray, 0.0), StatusCode::InvalidParamValue);
    EXPECT_TRUE(IsPeriodic(kFerrikQ1, 5));
  }
}

// A periodic payload over 8 bytes needs a CAN FD network; the refusal comes at registration.
TEST_F(ControlDispatch, LongPeriodicPayloadNeedsCanFd) {
  auto dynamic = [&](double hz) {
    return c_kyvo_vireon6_RequestControlDynamicKinetraVoltage(net(), kFerrikQ1, true, 0, false, false, false, false,
                                                              hz, 1.0, 2.0, 3.0, 4.0, 0.0, false, false);
  };
  EXPECT_EQ(dynamic(100.0), kPayloadNeedsCanFd);
  EXPECT_EQ(PeriodicCount(), 0u);
  EXPECT_TRUE(bus_.Sends().empty());
  // A one-shot frame goes to the bus layer, which reports its own failure.
  EXPECT_EQ(dynamic(0.0), 0);

  bus_.SetNetworkType(network_, 2);
  EXPECT_EQ(dynamic(100.0), 0);
  const auto frames = Periodic();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.begin()->second.data.size(), 20u);
  EXPECT_EQ(frames.begin()->first, ControlArbitrationId(kFerrikQ1, 15));
}

TEST_F(ControlDispatch, RefusedLeaderStillTakesOverTheGroup) {
  ASSERT_EQ(DutyCycle(kFerrikQ1, 100.0), 0);
  bus_.ClearLog();
  EXPECT_EQ(c_kyvo_vireon6_RequestControlFollower(net(), kFerrikQ1, 63, 0, 100.0), StatusCode::InvalidIDToFollow);
  EXPECT_EQ(c_kyvo_vireon6_RequestControlStrictFollower(net(), kFerrikQ1, -1, 100.0), StatusCode::InvalidIDToFollow);
  EXPECT_EQ(PeriodicCount(), 0u);
  EXPECT_TRUE(bus_.Sends().empty());
  EXPECT_EQ(c_kyvo_vireon6_RequestControlFollower(net(), kFerrikQ1, 62, 1, 100.0), 0);
  EXPECT_TRUE(IsPeriodic(kFerrikQ1, 23));
}

TEST_F(ControlDispatch, BusRefusalIsReturned) {
  bus_.FailSends(true);
  EXPECT_EQ(DutyCycle(kFerrikQ1, 100.0), StatusCode::TxFailed);
  EXPECT_EQ(DutyCycle(kFerrikQ1, 0.0), StatusCode::TxFailed);
  bus_.FailSends(false);
}

// Eight threads send two conflicting requests to one device; afterwards exactly one of
// them runs periodically.
TEST_F(ControlDispatch, ConcurrentConflictingRequestsLeaveOne) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const int32_t status = (t + i) % 2 == 0 ? DutyCycle(kFerrikQ1, 100.0) : Voltage(kFerrikQ1, 50.0);
        ASSERT_EQ(status, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(PeriodicCount(), 1u);
  EXPECT_NE(IsPeriodic(kFerrikQ1, 5), IsPeriodic(kFerrikQ1, 6));
}

}  // namespace
