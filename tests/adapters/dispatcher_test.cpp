// The hardware dispatcher and the bus exports in front of it, on adapters and interfaces of
// the virtual CAN network.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adapter_fixture.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::vireon::platform::can::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class DispatcherTest : public DispatcherFixture {
 protected:
  void WaitForBringUp(const std::string& name) {
    const std::shared_ptr<BusMgr> manager = engine.GetBus(name, false);
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->GetBus(), nullptr);
    ASSERT_EQ(manager->GetBus()->WaitForBringUp(30000), 0) << name;
  }
};

TEST_F(DispatcherTest, NetworkTypeOfEveryListedBusAndOfTheDefaultBus) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  PlugAdapter("1-2", kId2, "quarnel", "can2");
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  ASSERT_GE(network.AddInterface("can5", CAN_MTU), 0);
  engine.OnLoop();
  ASSERT_EQ(RegisterCANbus("", false), StatusCode::OK);
  ASSERT_EQ(RegisterCANbus("can5", false), StatusCode::OK);

  const std::map<std::string, int> expected = {
      {kId1, 2},     // CAN FD adapter
      {kId2, 1},     // an adapter whose device name is "quarnel" is classic
      {"can0", 2},   // CAN FD interface
      {"can5", 1},   // classic interface
  };
  const Names listed = GetCANbusList();
  ASSERT_EQ(listed, (Names{kId1, "can0", "can5", kId2}));
  for (const std::string& name : listed) {
    SCOPED_TRACE(name);
    WaitForBringUp(name);
    EXPECT_EQ(CANbus_GetNetworkType(name.c_str()), expected.at(name));
  }
  EXPECT_EQ(CANbus_GetNetworkType(""), 2);
  EXPECT_EQ(CANbus_GetNetworkType("robot1"), 2);
  EXPECT_EQ(CANbus_GetNetworkType("quarnel"), 1);
  EXPECT_EQ(GetHavrelDevName(kId2), "quarnel");

  // A bus named "quarnel" is classic without being looked at, or made.
  const size_t buses = engine.RegisteredBusCount();
  HavrelEngine bare(usb.root() + "/none", 0);
  CANbusDispatcher bareDispatcher(bare);
  EXPECT_EQ(bareDispatcher.CANbus_GetNetworkType("quarnel"), 1);
  EXPECT_EQ(bare.RegisteredBusCount(), 0u);
  EXPECT_EQ(engine.RegisteredBusCount(), buses);
}

// What is kept per bus (the update-frequency records) is kept under the bus's key: every name
// of one bus gives that bus's key, and a name that can name no bus gives none.
TEST_F(DispatcherTest, EveryNameOfABusGivesItsKey) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  engine.OnLoop();
  const struct {
    const char* name;
    std::string key;
  } cases[] = {{kId1, kId1}, {"robot1", kId1}, {"can1", kId1}, {"", "can0"}, {"can0", "can0"}};
  for (const auto& c : cases) {
    std::string key = "untouched";
    EXPECT_EQ(CANbus_GetBusKey(c.name, key), StatusCode::OK) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
  }
  std::string key = "untouched";
  EXPECT_EQ(CANbus_GetBusKey("can0 ", key), StatusCode::InvalidNetwork) << "no interface name has a blank";
  EXPECT_EQ(CANbus_GetBusKey(nullptr, key), StatusCode::InvalidParamValue);
  EXPECT_EQ(key, "untouched");
}

TEST_F(DispatcherTest, NetworkTypeIsClassicUntilTheBringUpHasFinished) {
  engine.OnLoop();
  ASSERT_GE(network.AddInterface("can6", CANFD_MTU), 0);
  bringUp.Hold();
  EXPECT_EQ(CANbus_GetNetworkType("can6"), 1);
  bringUp.Release();
  WaitForBringUp("can6");
  EXPECT_EQ(CANbus_GetNetworkType("can6"), 2);
}

// Every export refuses a name that can name no bus, and nothing is made for it.
TEST_F(DispatcherTest, ExportsRefuseANameThatCanNameNoBus) {
  engine.OnLoop();
  const size_t threads = ThreadCount();
  const char* name = "no such network, not even a name";
  constexpr int kRefused = StatusCode::InvalidNetwork;
  const uint8_t data[8] = {};
  int status = 0;

  uint8_t buffer[64] = {};
  uint32_t replyLength = 7;
  EXPECT_EQ(HavrelDiagTransaction(buffer, 1, sizeof buffer, replyLength, 0, name, false), kRefused);
  EXPECT_EQ(RegisterCANbus(name, false), kRefused);
  EXPECT_EQ(GetHavrelDevName(name), "");
  EXPECT_EQ(CANbus_GetNetworkType(name), kRefused);
  float utilization = 0;
  uint32_t busOff = 0, txFull = 0, rxErrors = 0, txErrors = 0;
  CANbus_GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, name, false);
  EXPECT_EQ(status, kRefused);
  EXPECT_EQ(CANbus_SendFrame(0x10, data, 8, name, false), kRefused);
  status = 0;
  CANComm_SendMessage(0x10, data, 8, &status, name, false);
  EXPECT_EQ(status, kRefused);
  status = 0;
  CANComm_SendPeriodicMessage(0x10, data, 8, 10, &status, name, false);
  EXPECT_EQ(status, kRefused);
  status = 0;
  CANComm_StopPeriodicMessage(0x10, data, 8, &status, name, false);
  EXPECT_EQ(status, kRefused);
  canframe_t frame;
  frame.len = 5;
  CANComm_ReceiveMessage(0x10, frame, &status, name, false);
  EXPECT_EQ(status, kRefused);
  EXPECT_EQ(frame.len, 0);
  status = 0;
  CANComm_WaitForMessages({0x10}, 5, &status, name, false);
  EXPECT_EQ(status, kRefused);
  uint32_t handle = 99;
  CANComm_OpenStreamSession(&handle, 0x10, 0xFF, 16, &status, name, false);
  EXPECT_EQ(status, kRefused);
  EXPECT_EQ(handle, 0u);
  CANComm_CloseStreamSession(900, name, false);
  canframe_t frames[4];
  uint32_t count = 3;
  CANComm_ReadStreamSession(900, frames, 4, &count, &status, name, false);
  EXPECT_EQ(status, kRefused);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, name, false), kRefused);
  EXPECT_EQ(CANComm_SetRxSchedPriority(1, true, name, false), kRefused);
  EXPECT_EQ(CANComm_SetTxSchedPriority(1, true, name, false), kRefused);

  EXPECT_EQ(engine.RegisteredBusCount(), 0u);
  EXPECT_TRUE(GetCANbusList().empty());
  EXPECT_EQ(ThreadCount(), threads);
}

// A name no interface answers to still gets a bus manager: sends fail in the driver,
// receives and waits time out, the tables work.
TEST_F(DispatcherTest, ExportsOnANameThatNothingAnswers) {
  engine.OnLoop();
  const char* name = "can7";
  const uint8_t data[8] = {1, 2, 3};
  int status = 0;
  EXPECT_EQ(RegisterCANbus(name, false), StatusCode::OK);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
  EXPECT_TRUE(GetCANbusList().empty());
  EXPECT_EQ(GetHavrelDevName(name), "");
  EXPECT_EQ(CANbus_GetNetworkType(name), 1);
  EXPECT_EQ(CANbus_SendFrame(0x10, data, 3, name, false), -1);
  CANComm_SendMessage(0x10, data, 3, &status, name, false);
  EXPECT_EQ(status, -1);
  CANComm_SendPeriodicMessage(0x10, data, 3, 10, &status, name, false);
  EXPECT_EQ(status, 0);
  CANComm_StopPeriodicMessage(0x10, nullptr, 0, &status, name, false);
  EXPECT_EQ(status, 0);
  CANComm_StopPeriodicMessage(0x11, nullptr, 0, &status, name, false);  // never registered
  EXPECT_EQ(status, 0);
  canframe_t frame;
  CANComm_ReceiveMessage(0x10, frame, &status, name, false);
  EXPECT_EQ(status, StatusCode::RxTimeout);
  CANComm_WaitForMessages({0x10}, 5, &status, name, false);
  EXPECT_EQ(status, StatusCode::RxTimeout);
  CANComm_WaitForMessages({}, 5, &status, name, false);
  EXPECT_EQ(status, StatusCode::InvalidParamValue);
  uint32_t handle = 0;
  CANComm_OpenStreamSession(&handle, 0x10, 0xFF, 16, &status, name, false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(handle, 900u);
  canframe_t frames[4];
  uint32_t count = 9;
  CANComm_ReadStreamSession(handle, frames, 4, &count, &status, name, false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 0u);
  CANComm_CloseStreamSession(handle, name, false);
  CANComm_ReadStreamSession(handle, frames, 4, &count, &status, name, false);
  EXPECT_EQ(status, StatusCode::InvalidHandle);
  float utilization = 0;
  uint32_t busOff = 0, txFull = 0, rxErrors = 0, txErrors = 0;
  CANbus_GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, name, false);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, name, false), -1);  // the manager is new
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, name, false), 0);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);
}

TEST_F(DispatcherTest, OneShotSendLeavesThePeriodicFrameAndSendMessageEndsIt) {
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  engine.OnLoop();
  VirtualCanPeer peer(network, "can0");
  const uint8_t periodic[1] = {1};
  const uint8_t once[1] = {9};
  int status = 1;
  CANComm_SendPeriodicMessage(0x10, periodic, 1, 5, &status, "", false);  // the empty name is "can0"
  ASSERT_EQ(status, 0);
  const std::shared_ptr<BusMgr> can0 = engine.GetBus("can0", false);
  EXPECT_EQ(engine.RegisteredBusCount(), 1u);

  EXPECT_EQ(CANbus_SendFrame(0x10, once, 1, "can0", false), StatusCode::OK);
  EXPECT_TRUE(can0->GetPeriodicMessages().contains(0x10));
  canfd_frame frame{};
  bool sawOnce = false;
  for (int i = 0; i < 200 && !sawOnce; ++i) sawOnce = peer.Receive(frame, 50) > 0 && frame.data[0] == 9;
  EXPECT_TRUE(sawOnce);

  CANComm_SendMessage(0x10, once, 1, &status, "", false);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(can0->GetPeriodicMessages().contains(0x10));
}

// Robot threads each keep their own periodic frame on one bus up to date at once, while the
// engine publishes a new view of its buses: the bus carries each id's payloads whole and in
// the order they were written, up to the last one.
TEST_F(DispatcherTest, SeveralThreadsUpdatingTheirPeriodicFramesOnOneBus) {
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kUpdates = 3000;
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  engine.OnLoop();
  WaitForBringUp("can0");
  VirtualCanPeer peer(network, "can0");

  std::vector<std::thread> senders;
  for (uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([t] {
      for (uint32_t n = 1; n <= kUpdates; ++n) {
        uint8_t data[8];
        const uint32_t inverse = ~n;
        std::memcpy(data, &n, 4);
        std::memcpy(data + 4, &inverse, 4);
        int status = -1;
        CANComm_SendPeriodicMessage(0x300 + t, data, 8, 1, &status, "can0", false);
        EXPECT_EQ(status, 0);
      }
    });
  }
  ASSERT_GE(network.AddInterface("can1", CANFD_MTU), 0);
  (void)engine.GetBus("can1", false);  // a new bus: the engine publishes a new view meanwhile
  for (auto& s : senders) s.join();

  std::map<uint32_t, uint32_t> last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto allLast = [&] {
    for (uint32_t t = 0; t < kThreads; ++t) {
      if (last[0x300 + t] != kUpdates) return false;
    }
    return true;
  };
  while (!allLast() && std::chrono::steady_clock::now() < deadline) {
    canfd_frame frame{};
    if (peer.Receive(frame, 50) <= 0) continue;
    const uint32_t id = frame.can_id & CAN_EFF_MASK;
    if (id < 0x300 || id >= 0x300 + kThreads) continue;
    ASSERT_EQ(frame.len, 8);
    uint32_t n = 0;
    uint32_t inverse = 0;
    std::memcpy(&n, frame.data, 4);
    std::memcpy(&inverse, frame.data + 4, 4);
    ASSERT_EQ(inverse, ~n) << "a torn payload";
    EXPECT_GE(n, last[id]) << "id " << std::hex << id << " went back";
    last[id] = n;
  }
  EXPECT_TRUE(allLast()) << "every id's last payload reached the bus";
}

// Names that reach one bus manager each hear of its resets, so the periodic frames stored
// under each of them are registered again. "" and "can0" are one network to every caller.
TEST_F(DispatcherTest, EveryNameOfABusHearsOfItsReset) {
  PlugAdapter("1-1", kId1, "robot1", "can1");
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  engine.OnLoop();
  const Names aliases = {kId1, "robot1", "can1"};
  const auto pollAll = [&] {
    std::vector<int> results;
    for (const std::string& name : aliases) results.push_back(CANComm_GetTxSchedulerStatus(nullptr, name.c_str(), false));
    return results;
  };
  EXPECT_EQ(pollAll(), (std::vector<int>{-1, -1, -1}));  // the manager is new to each name
  EXPECT_EQ(pollAll(), (std::vector<int>{0, 0, 0}));
  engine.GetBus(kId1, false)->ClearPeriodicMessages();  // what the engine does when the adapter goes
  EXPECT_EQ(pollAll(), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(pollAll(), (std::vector<int>{0, 0, 0}));

  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, "", false), -1);
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, "can0", false), 0);
  engine.GetBus("can0", false)->ClearPeriodicMessages();
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, "can0", false), -1);
  EXPECT_EQ(CANComm_GetTxSchedulerStatus(nullptr, "", false), 0);
}

// The adapter's transaction: the dispatcher lays out the request, the adapter's driver
// answers, and the reply is judged.
class DiagTransactionTest : public DispatcherTest {
 protected:
  struct Reply {
    int error = 0;  // the driver refuses the request with this errno value
    uint8_t flags = 0;
    bool marker = true;
    std::vector<uint8_t> message;
  };

  void SetUp() override {
    DispatcherTest::SetUp();
    PlugAdapter("1-1", kId1, "robot1", "can1");
    network.SetPrivateRequestHandler("can1", [this](unsigned long request, void* data) {
      if (request != SIOCDEVPRIVATE + 2) return EOPNOTSUPP;
      auto* buffer = static_cast<uint8_t*>(data);
      std::memcpy(seen, buffer, sizeof seen);
      if (reply.error != 0) return reply.error;
      const uint16_t total = static_cast<uint16_t>(10 + reply.message.size());
      const uint16_t length = static_cast<uint16_t>(reply.message.size());
      std::memcpy(buffer, &total, 2);
      buffer[4] = reply.flags;
      buffer[6] = buffer[7] = reply.marker ? 0xAA : 0x00;
      std::memcpy(buffer + 8, &length, 2);
      std::memcpy(buffer + 10, reply.message.data(), reply.message.size());
      return 0;
    });
    engine.OnLoop();
  }

  Reply reply;
  uint8_t seen[11] = {};
};

TEST_F(DiagTransactionTest, RepliesMapToResults) {
  struct Case {
    const char* what;
    Reply reply;
    int result;
    int replyLength;  // -1: whatever the failed transaction left
  };
  const std::vector<Case> cases = {
      {"positive reply", {0, 0, true, {0x62, 0xF1, 0x90}}, 0, 3},
      {"negative reply with its code", {0, 0, true, {0x7F, 0x22, 0x31}}, 0x31, 3},
      {"negative reply of two bytes", {0, 0, true, {0x7F, 0x22}}, StatusCode::InsufficientSz, 2},
      {"empty reply", {0, 0, true, {}}, StatusCode::TimeoutIso15Response, 0},
      {"reply to another service", {0, 0, true, {0x50, 0x01}}, StatusCode::kDeviceResponseIncorrect, 2},
      {"negative reply without a code", {0, 0, true, {0x7F, 0x22, 0x00}}, StatusCode::kDeviceResponseIncorrect, 3},
      {"driver refuses the request", {EIO, 0, true, {}}, StatusCode::kListenFailed, -1},
      {"send failed", {0, 0x03, true, {}}, StatusCode::kSendFailed, -1},
      {"receive failed", {0, 0x02, true, {}}, StatusCode::kReceiveFailed, -1},
      {"reply without the marker", {0, 0, false, {0x62}}, StatusCode::kInvalidRespFormat, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply = c.reply;
    uint8_t buffer[64] = {};
    buffer[10] = 0x22;  // read data by identifier
    buffer[11] = 0xF1;
    buffer[12] = 0x90;
    uint32_t replyLength = 99;
    EXPECT_EQ(HavrelDiagTransaction(buffer, 3, sizeof buffer, replyLength, 0xABCD1234, kId1, false), c.result);
    if (c.replyLength >= 0) {
      EXPECT_EQ(replyLength, static_cast<uint32_t>(c.replyLength));
    }

    // What the adapter's driver was handed.
    uint16_t size = 0, parameter = 0, length = 0;
    std::memcpy(&size, seen, 2);
    std::memcpy(&parameter, seen + 2, 2);
    std::memcpy(&length, seen + 8, 2);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(parameter, 0x1234);
    EXPECT_EQ(seen[6], 0xAA);
    EXPECT_EQ(seen[7], 0xAA);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(seen[10], 0x22);
  }
}

// The size goes into a 16-bit field the driver trusts, and the request must fit behind the
// 10-byte header: anything else is refused before the buffer or a bus is touched.
TEST_F(DiagTransactionTest, SizesAreCheckedFirst) {
  reply.message = {0x62};
  struct Case {
    uint32_t bufferSize;
    uint32_t requestLength;
    bool accepted;
  };
  const Case cases[] = {
      {12, 1, false},      {13, 1, true},     {13, 3, true},          {13, 4, false},
      {65535, 1, true},    {65536, 1, false}, {100, 0xFFFFFFFF, false}, {100, 90, true},
      {100, 91, false},    {0, 0, false},
  };
  std::vector<uint8_t> buffer(70000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bufferSize << " / " << c.requestLength);
    std::fill(buffer.begin(), buffer.end(), 0x55);
    buffer[10] = 0x22;
    uint32_t replyLength = 0;
    const int result = HavrelDiagTransaction(buffer.data(), c.requestLength, c.bufferSize, replyLength, 0, kId1, false);
    if (c.accepted) {
      EXPECT_EQ(result, StatusCode::OK);
    } else {
      EXPECT_EQ(result, StatusCode::InvalidParamValue);
      EXPECT_EQ(buffer[0], 0x55);
      EXPECT_EQ(buffer[6], 0x55);
    }
  }
  uint32_t replyLength = 0;
  const size_t buses = engine.RegisteredBusCount();
  EXPECT_EQ(HavrelDiagTransaction(buffer.data(), 1, 12, replyLength, 0, "can9", false), StatusCode::InvalidParamValue);
  EXPECT_EQ(engine.RegisteredBusCount(), buses);
}

// The base defaults of the optional operations.
TEST(BaseCANbusDispatcher, DefaultsOfTheOptionalOperations) {
  // Only what every dispatcher must have; the optional operations keep the base's answers.
  class Minimal final : public kyvo::test::AcceptingDispatcher {
   public:
    int CANbus_GetNetworkType(const char*) override { return 1; }
    void CANComm_ReceiveMessage(uint32_t, canframe_t&, int*, const char*, bool) override {}
    void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int*, const char*, bool) override {}
  } minimal;
  uint8_t buffer[16] = {};
  uint32_t replyLength = 0;
  EXPECT_EQ(minimal.HavrelDiagTransaction(buffer, 1, 16, replyLength, 0, "can0", false),
            StatusCode::FeatureNotSupported);
  EXPECT_EQ(minimal.RegisterCANbus("can0", false), StatusCode::NotImplemented);
  EXPECT_EQ(minimal.GetHavrelDevName("can0"), "");
  EXPECT_EQ(minimal.CANComm_SetRxSchedPriority(1, true, "can0", false), StatusCode::NotSupported);
  EXPECT_EQ(minimal.CANComm_SetTxSchedPriority(1, true, "can0", false), StatusCode::NotSupported);
}

// With nothing installed, the exports reach the process's own dispatcher, which started the
// engine's thread; the exit step stops it again and leaves the objects.
TEST(OwnDispatcher, IsTheHardwareDispatcherAndTheExitStepStopsItsEngine) {
  // The process's dispatcher starts its engine once; the exit step stops it for good.
  if (HavrelEngine::GetInstanceIfCreated() != nullptr) GTEST_SKIP() << "the process's engine was already used";
  const size_t before = ThreadCount();
  InstallDispatcher(nullptr);
  BaseCANbusDispatcher& own = Dispatcher();
  EXPECT_EQ(&own, static_cast<BaseCANbusDispatcher*>(&CANbusDispatcher::GetInstance()));
  EXPECT_NE(HavrelEngine::GetInstanceIfCreated(), nullptr);
  EXPECT_EQ(ThreadCount(), before + 1);  // the engine's task
  EXPECT_TRUE(GetCANbusList().empty());
  DisposeOwnDispatcher();
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(&Dispatcher(), &own);
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
