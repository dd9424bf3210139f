// The per-bus dynamic-id server against a scripted bus: the test delivers the devices'
// frames and steps the server tick by tick.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "diagnostics/devices/dyn_id_server.h"
#include "platform/text_log.h"
#include "support/scripted_bus.h"

namespace kyvo::test {
namespace {

using vireon::diagnostics::DynIdServer;

constexpr uint32_t kType = 2;  // a motor controller

std::vector<uint8_t> Token(uint8_t who, uint16_t tail = 0) {
  return {who, 0x11, 0x22, 0x33, 0x44, 0x55, static_cast<uint8_t>(tail >> 8), static_cast<uint8_t>(tail)};
}
canframe_t Request(uint32_t number, uint8_t who) { return MakeFrame(kType << 24 | 0x4F800 | number, Token(who)); }
canframe_t Claim(uint32_t number, uint8_t who, uint16_t id) {
  return MakeFrame(kType << 24 | 0x4F880 | number, Token(who, id));
}
canframe_t InfoAnswer(uint32_t dynamicId, uint32_t number) {
  return MakeFrame(kType << 24 | 0x4F9C0 | dynamicId, {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(number)});
}

class DynIdServerTest : public ::testing::Test {
 protected:
  size_t Count(uint32_t id) const {
    size_t n = 0;
    for (const SentFrame& f : bus_.sent) n += f.arbId == id;
    return n;
  }
  void Tick(DynIdServer& s) {
    s.Step();
    s.ReceiveFrames();
  }
  // Ticks until the server is in `state`; false after `limit` ticks.
  bool TickUntil(DynIdServer& s, int32_t state, int limit = 200) {
    for (int i = 0; i < limit && s.GetState() != state; ++i) Tick(s);
    return s.GetState() == state;
  }
  // From construction to collecting requests: discovery request sent, session opened.
  void Open(DynIdServer& s) {
    Tick(s);
    Tick(s);
    ASSERT_EQ(s.GetState(), DynIdServer::WaitDisc);
    ASSERT_EQ(Count(DynIdServer::kDiscoveryRequestId), 1u);
  }

  ScriptedBus bus_;
};

TEST_F(DynIdServerTest, TwoDevicesSharingAnIdGetDynamicIds6And7) {
  vireon::platform::SetLogLevelMasks(1 | 8, 0);
  testing::internal::CaptureStderr();
  DynIdServer s("can0");
  Open(s);

  // Both ask in one batch: one offer, of id 6.
  bus_.Deliver(Request(1, 0xA));
  bus_.Deliver(Request(1, 0xB));
  s.ReceiveFrames();
  ASSERT_EQ(Count(DynIdServer::kOfferId), 1u);
  EXPECT_EQ(bus_.sent.back().data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 6}));

  // Both claim it; the first claim is acknowledged (echoed), the second no longer matches.
  bus_.Deliver(Claim(1, 0xA, 6));
  bus_.Deliver(Claim(1, 0xB, 6));
  s.ReceiveFrames();
  ASSERT_EQ(Count(DynIdServer::kAckId), 1u);
  EXPECT_EQ(bus_.sent.back().data, Token(0xA, 6));
  EXPECT_EQ(s.NextDynamicId(), 7u);

  bus_.Deliver(Request(1, 0xB));
  s.ReceiveFrames();
  bus_.Deliver(Claim(1, 0xB, 7));
  s.ReceiveFrames();
  EXPECT_EQ(Count(DynIdServer::kAckId), 2u);

  // Quiet for 61 ticks: the information cycle asks, the devices answer, the cycle commits.
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  EXPECT_EQ(Count(DynIdServer::kInfoRequestId), 1u);
  bus_.Deliver(InfoAnswer(6, 1));
  bus_.Deliver(InfoAnswer(7, 1));
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  EXPECT_EQ(s.CyclesCompleted(), 1u);

  uint32_t address = 0;
  EXPECT_EQ(s.LookupByReal(0x0204F401, address), 2u);  // class-61 key
  EXPECT_EQ(address, 0x0204F007u);                      // newest, as a class-60 address
  EXPECT_EQ(s.LookupByReal(0x0204FC01, address), 2u);  // class-63 key searched unchanged
  EXPECT_EQ(address, 0x0204F807u);
  uint32_t key = 0;
  EXPECT_EQ(s.LookupByDynamic(0x0204F006, key), 1u);
  EXPECT_EQ(key, 0x0204F401u);
  EXPECT_EQ(s.LookupByDynamic(0x0204F009, key), 0u);

  EXPECT_FALSE(s.IsSettled());
  for (int i = 0; i < 51; ++i) Tick(s);
  EXPECT_TRUE(s.IsSettled());

  const std::string log = testing::internal::GetCapturedStderr();
  vireon::platform::ResetLogLevelMasks();
  for (const char* line : {"[vireon-dserver] State Transition (can0): Reset => Reset",
                           "State Transition (can0): Reset => Setup", "State Transition (can0): Setup => WaitDisc",
                           "State Transition (can0): WaitDisc => WaitLastInfo",
                           "State Transition (can0): WaitLastInfo => WaitLastGet",
                           "State Transition (can0): WaitLastGet => Idle"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// A device that takes its id after the cycle's information request went out never heard the
// request: however long after its claim the cycle ends, another cycle asks again and maps it.
TEST_F(DynIdServerTest, ADeviceGrantedAfterTheInformationRequestIsAskedAgain) {
  DynIdServer s("can0");
  Open(s);
  bus_.Deliver(Request(1, 0xA));
  s.ReceiveFrames();
  bus_.Deliver(Claim(1, 0xA, 6));
  s.ReceiveFrames();
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  ASSERT_EQ(Count(DynIdServer::kInfoRequestId), 1u);
  bus_.Deliver(InfoAnswer(6, 1));
  // The second device's exchange comes early in the collection, long before the cycle ends.
  bus_.Deliver(Request(2, 0xB));
  Tick(s);
  bus_.Deliver(Claim(2, 0xB, 7));
  Tick(s);
  ASSERT_EQ(Count(DynIdServer::kAckId), 2u);
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  uint32_t address = 0;
  EXPECT_EQ(s.LookupByReal(kType << 24 | 0x4FC01, address), 1u);
  EXPECT_EQ(s.LookupByReal(kType << 24 | 0x4FC02, address), 0u) << "not mapped by the first cycle";

  // The next cycle's request reaches both devices.
  for (int i = 0; i < 200 && Count(DynIdServer::kInfoRequestId) < 2; ++i) Tick(s);
  ASSERT_EQ(Count(DynIdServer::kInfoRequestId), 2u);
  bus_.Deliver(InfoAnswer(6, 1));
  bus_.Deliver(InfoAnswer(7, 2));
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  EXPECT_EQ(s.LookupByReal(kType << 24 | 0x4FC02, address), 1u);
  EXPECT_EQ(address, kType << 24 | 0x4F800 | 7u);
  EXPECT_EQ(s.LookupByReal(kType << 24 | 0x4FC01, address), 1u);
}

TEST_F(DynIdServerTest, IdsWrapAfter62AndClaimsForOtherIdsAreIgnored) {
  DynIdServer s("can0");
  Open(s);
  for (uint16_t id = 6; id <= 62; ++id) {
    bus_.Deliver(Claim(1, 0xA, id));
    s.ReceiveFrames();
  }
  EXPECT_EQ(s.NextDynamicId(), 0u);
  const size_t acks = Count(DynIdServer::kAckId);
  EXPECT_EQ(acks, 57u);
  bus_.Deliver(Claim(1, 0xA, 9));
  bus_.Deliver(MakeFrame(kType << 24 | 0x4F880 | 1, {0, 0, 0, 0, 0, 0}));  // too short to claim
  s.ReceiveFrames();
  EXPECT_EQ(Count(DynIdServer::kAckId), acks);
  EXPECT_EQ(s.NextDynamicId(), 0u);
}

TEST_F(DynIdServerTest, HeldServerDiscardsAFinishedCycleButSignalsIt) {
  DynIdServer s("can0");
  Open(s);
  s.Hold();
  s.ClearCycleDone();
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  bus_.Deliver(InfoAnswer(6, 1));
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  EXPECT_EQ(s.WaitCycleDone(0), 0);
  EXPECT_TRUE(s.DynamicMapCopy().empty());

  // Released, the next cycle publishes.
  s.Release();
  s.RequestInfoRefresh(true);
  Tick(s);
  ASSERT_EQ(s.GetState(), DynIdServer::WaitLastInfo);
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  bus_.Deliver(InfoAnswer(6, 1));
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  EXPECT_EQ(s.DynamicMapCopy().size(), 1u);
}

TEST_F(DynIdServerTest, FailedDiscoveryRequestsLeadToErrAndBackToReset) {
  DynIdServer s("can0");
  bus_.failNextSends = 2;
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Reset);  // the first failure stays
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Err);
  for (int i = 0; i < 25; ++i) Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Err);
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Reset);
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Setup);
}

TEST_F(DynIdServerTest, RefreshAndRediscoveryAreRateLimitedUnlessForced) {
  DynIdServer s("can0");
  Open(s);
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  // The information request went out about half a second ago: no refresh without force.
  s.RequestInfoRefresh(false);
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Idle);
  s.RequestInfoRefresh(true);
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::WaitLastInfo);
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));

  const size_t discoveries = Count(DynIdServer::kDiscoveryRequestId);
  s.RequestRediscover(false);  // the last discovery request is under 4 s old
  Tick(s);
  EXPECT_EQ(Count(DynIdServer::kDiscoveryRequestId), discoveries);
  s.RequestRediscover(true);
  Tick(s);
  EXPECT_EQ(Count(DynIdServer::kDiscoveryRequestId), discoveries + 1);
  // Without requests for 4 s, the next one goes out unforced.
  for (int i = 0; i < 201; ++i) Tick(s);
  s.RequestRediscover(false);
  Tick(s);
  EXPECT_EQ(Count(DynIdServer::kDiscoveryRequestId), discoveries + 2);
}

TEST_F(DynIdServerTest, ReattachRecordsTheExpectedDeviceAtOnce) {
  DynIdServer s("can0");
  Open(s);
  s.ArmReattach(0x0204FC05);
  bus_.Deliver(Claim(5, 0xC, 6));
  s.ReceiveFrames();
  uint32_t code = 0;
  ASSERT_EQ(s.WaitReattach(0, code), 0);
  EXPECT_EQ(code, 0x0204F806u);
  uint32_t address = 0;
  EXPECT_EQ(s.LookupByReal(0x0204F405, address), 1u);
  EXPECT_EQ(address, 0x0204F006u);
}

// Ids that devices hold. The counter comes round (a device that reboots asks again and again);
// an id a listed device answers to, or one answered in the cycle in progress, is passed over,
// whatever the device type of its holder; when every id is held nothing is offered.

// The id of the latest offer, or -1 when the request got none.
int32_t OfferedAfter(ScriptedBus& bus, DynIdServer& s, const canframe_t& request) {
  const size_t before = bus.sent.size();
  bus.Deliver(request);
  s.ReceiveFrames();
  for (size_t i = before; i < bus.sent.size(); ++i) {
    if (bus.sent[i].arbId == DynIdServer::kOfferId) return bus.sent[i].data[6] << 8 | bus.sent[i].data[7];
  }
  return -1;
}

TEST_F(DynIdServerTest, TheCounterComingRoundPassesOverIdsThatDevicesHold) {
  DynIdServer s("can0");
  Open(s);
  // Devices 1 and 2 take 6 and 7 and are listed by the information cycle.
  for (const auto& [number, who] : {std::pair{1u, uint8_t{0xA}}, std::pair{2u, uint8_t{0xB}}}) {
    const int32_t id = OfferedAfter(bus_, s, Request(number, who));
    bus_.Deliver(Claim(number, who, static_cast<uint16_t>(id)));
    s.ReceiveFrames();
  }
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  bus_.Deliver(InfoAnswer(6, 1));
  bus_.Deliver(InfoAnswer(7, 2));
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  // In the next cycle, a device of another type answers under id 9 (the listed two have not
  // answered yet).
  s.RequestInfoRefresh(true);
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  bus_.Deliver(MakeFrame(5u << 24 | 0x4F9C0 | 9, {0, 0, 0, 0, 0, 0, 0, 4}));
  s.ReceiveFrames();
  ASSERT_EQ(s.DynamicMapCopy().size(), 2u);

  // Device 3 reboots over and over: every boot asks and claims what it is offered.
  std::vector<int32_t> offered;
  for (int boot = 0; boot < 2 * 63; ++boot) {
    const auto who = static_cast<uint8_t>(0x30 + boot % 2);
    const int32_t id = OfferedAfter(bus_, s, Request(3, who));
    ASSERT_GE(id, 0) << "boot " << boot;
    offered.push_back(id);
    bus_.Deliver(Claim(3, who, static_cast<uint16_t>(id)));
    s.ReceiveFrames();
    ASSERT_EQ(s.NextDynamicId(), id == 62 ? 0u : static_cast<uint32_t>(id) + 1) << "boot " << boot;
  }
  // In offer order from 8 (62 followed by 0), round and round, without 6, 7 and 9.
  std::vector<int32_t> expected;
  for (uint32_t n = 8; expected.size() < offered.size(); n = n == 62 ? 0 : n + 1) {
    if (n != 6 && n != 7 && n != 9) expected.push_back(static_cast<int32_t>(n));
  }
  EXPECT_EQ(offered, expected);
}

TEST_F(DynIdServerTest, WithEveryIdHeldNothingIsOfferedAndTheCycleFreesTheIdsOfDevicesGone) {
  vireon::platform::SetLogLevelMasks(1, 0);
  testing::internal::CaptureStderr();
  DynIdServer s("can0");
  Open(s);
  const auto answerAllBut = [&](int32_t missing) {
    for (uint32_t id = 0; id <= DynIdServer::kLastDynamicId; ++id) {
      if (static_cast<int32_t>(id) != missing) bus_.Deliver(InfoAnswer(id, id % 63));
    }
  };
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  answerAllBut(-1);
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  ASSERT_EQ(s.DynamicMapCopy().size(), 63u);

  // Asked twice, in vain; said once.
  EXPECT_EQ(OfferedAfter(bus_, s, Request(3, 0xC)), -1);
  Tick(s);
  EXPECT_EQ(OfferedAfter(bus_, s, Request(3, 0xC)), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  vireon::platform::ResetLogLevelMasks();
  const std::string report = "No free dynamic id on can0";
  ASSERT_NE(log.find(report), std::string::npos) << log;
  EXPECT_EQ(log.find(report), log.rfind(report)) << log;
  // A request that goes unanswered is no activity: the server stays idle.
  Tick(s);
  EXPECT_EQ(s.GetState(), DynIdServer::Idle);

  // The device that held 20 has gone: the next cycle no longer lists it, and 20 is offered.
  s.RequestInfoRefresh(true);
  ASSERT_TRUE(TickUntil(s, DynIdServer::WaitLastGet));
  answerAllBut(20);
  ASSERT_TRUE(TickUntil(s, DynIdServer::Idle));
  EXPECT_EQ(OfferedAfter(bus_, s, Request(3, 0xC)), 20);
}

}  // namespace
}  // namespace kyvo::test
