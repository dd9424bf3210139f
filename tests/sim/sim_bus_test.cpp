// The simulated bus under the unchanged CAN stack: the bus exports, the network state
// manager and the control requests reach the plug-ins, and device frames come back through
// the bus manager's receive thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/socketcan_bus.h"  // the bus type a bus manager owns
#include "platform/can/canbus_exports.h"
#include "platform/can/network_state_manager.h"
#include "sim/sim_canbus.h"
#include "sim/sim_test_fixture.h"
#include "support/accepting_dispatcher.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;
namespace can = kyvo::vireon::platform::can;

class SimBusTest : public SimTest {
 protected:
  void TearDown() override {
    can::NetworkStateManager::DisposeInstance();
    SimTest::TearDown();
  }

  // The latest frame of the id on the robot side, waiting (bounded) for the receive thread.
  static bool ReceiveOnRobotSide(uint32_t arbId, canframe_t& frame) {
    return WaitUntil([&] {
      int status = -1;
      can::CANComm_ReceiveMessage(arbId, frame, &status, "", false);
      return status == 0;
    });
  }

  template <int Tag>
  static bool WaitForPlugInFrame(uint32_t arbId, size_t count = 1) {
    return WaitUntil([&] { return EchoPlugin<Tag>::RobotFramesWithId(arbId).size() >= count; });
  }
};

TEST_F(SimBusTest, OneCanFdBusWhateverTheName) {
  const auto list = can::GetCANbusList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], "");
  for (const char* name : {"", "can0", "anything"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(can::CANbus_GetNetworkType(name), 2);
    EXPECT_EQ(can::CANComm_GetTxSchedulerStatus(nullptr, name, false), 0);
  }
  // Status: the simulated driver writes nothing, every output keeps the caller's value.
  float utilization = 0.5f;
  uint32_t busOff = 1, txFull = 2, rxErrors = 3, txErrors = 4;
  int status = 5;
  can::CANbus_GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, "", false);
  EXPECT_EQ(utilization, 0.5f);
  EXPECT_EQ(busOff, 1u);
  EXPECT_EQ(txFull, 2u);
  EXPECT_EQ(rxErrors, 3u);
  EXPECT_EQ(txErrors, 4u);
  EXPECT_EQ(status, 5);
  // The hardware-only operations keep the base answers.
  uint8_t buffer[8] = {};
  uint32_t replyLength = 0;
  EXPECT_EQ(can::HavrelDiagTransaction(buffer, 1, 8, replyLength, 0, "", false), StatusCode::FeatureNotSupported);
  EXPECT_EQ(can::RegisterCANbus("", false), StatusCode::NotImplemented);
  EXPECT_EQ(can::GetHavrelDevName(""), "");
  EXPECT_EQ(can::CANComm_SetRxSchedPriority(1, true, "", false), StatusCode::NotSupported);
  EXPECT_EQ(can::CANComm_SetTxSchedPriority(1, true, "", false), StatusCode::NotSupported);
}

// The empty name is not turned into "can0" on its way to the dispatcher.
TEST_F(SimBusTest, TheDispatcherGetsTheNameAsGiven) {
  struct Recorder final : AcceptingDispatcher {
    std::string lastName = "unset";
    int CANbus_GetNetworkType(const char* name) override { return lastName = name, 2; }
    void CANComm_SendMessage(uint32_t, const uint8_t*, uint8_t, int* status, const char* name, bool) override {
      lastName = name;
      *status = 0;
    }
    void CANComm_ReceiveMessage(uint32_t, canframe_t&, int*, const char*, bool) override {}
    void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int*, const char*, bool) override {}
  } recorder;
  can::InstallDispatcher(&recorder);
  int status = -1;
  const uint8_t b[1] = {1};
  can::CANComm_SendMessage(0x10, b, 1, &status, "", false);
  EXPECT_EQ(recorder.lastName, "");
  (void)can::CANbus_GetNetworkType("");
  EXPECT_EQ(recorder.lastName, "");
  can::InstallDispatcher(nullptr);
  EXPECT_EQ(&can::Dispatcher(), &can::SimCANbusDispatcher::GetInstance());
}

TEST_F(SimBusTest, AControlRequestOnTheEmptyNameReachesThePlugIn) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  const uint32_t hash = 3u | uint32_t{vireon6::capi::kModelFerrikQ} << 6;
  const uint32_t controlId = vireon6::capi::ControlArbitrationId(hash, 5);
  // Sent once (no update frequency): straight through the bus manager to the plug-in.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut("", hash, true, false, false, false, false, false, 0.0, 0.5,
                                                      false),
            0);
  const auto frames = EchoPlugin<0>::RobotFramesWithId(controlId);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].data.empty());

  // At 100 Hz the bus manager's transmit thread keeps sending it.
  vireon6::utils::SetTimeSource(nullptr);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut("", hash, true, false, false, false, false, false, 100.0, 0.5,
                                                      false),
            0);
  EXPECT_TRUE(WaitForPlugInFrame<0>(controlId, 3));
  ASSERT_EQ(c_kyvo_vireon6_RequestControlEmpty("", hash, 0.0), 0);
}

TEST_F(SimBusTest, TheNetworkStateManagersFramesReachThePlugInAndItsAnswerTheRobotSide) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), StatusCode::OK);
  canframe_t request;
  request.arbId = EchoRequestId(4);
  request.len = 20;
  for (uint8_t i = 0; i < 20; ++i) request.data[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_EQ(can::NetworkStateManager::GetInstance().SendTxFrame("", request), StatusCode::OK);
  ASSERT_EQ(EchoPlugin<0>::RobotFramesWithId(EchoRequestId(4)).size(), 1u);

  canframe_t reply;
  ASSERT_TRUE(ReceiveOnRobotSide(EchoReplyId(4), reply));
  EXPECT_EQ(reply.len, 20);
  EXPECT_EQ(reply.data[19], 0x40 + 19);
}

TEST_F(SimBusTest, FramesSentFromUpdateReachTheRobotSide) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 6), StatusCode::OK);
  (void)Engine().GetBus("");  // the receive thread runs before the device sends
  StepAfter(1);
  StepAfter(4);
  canframe_t frame;
  ASSERT_TRUE(ReceiveOnRobotSide(EchoStatusId(6), frame));
  // Wait for the second step's last frame: the latest frame of the id is kept. The step of 4 ms
  // updates the device in four parts of 1 ms.
  (void)WaitUntil([&] { return ReceiveOnRobotSide(EchoStatusId(6), frame) && frame.data[2] == 5; });
  EXPECT_EQ(frame.data[2], 5) << "the fifth update: the second step's last part";
  EXPECT_EQ(frame.data[0], 1) << "dt of that part";
  EXPECT_EQ(frame.len, 16);
  EXPECT_EQ(frame.rxTimestampUs, static_cast<uint64_t>(g_simNowNs.load() / 1000));
  int status = -1;
  can::CANComm_WaitForMessages({EchoStatusId(6)}, 10, &status, "", false);
  EXPECT_EQ(status, StatusCode::RxTimeout) << "no new frame after the wait began";
}

// A device's status frame, laid out as the CAN FD descriptors say, decodes on the robot side.
TEST_F(SimBusTest, ADeviceStatusFrameDecodesWithTheCanFdDescriptors) {
  namespace net = vireon6::networking;
  const net::SpnTableRow* row = net::FindSpnTableRow(973);  // SupplyVoltage
  ASSERT_NE(row, nullptr);
  const net::SpnPlace* place = net::SpnPlaceFor(*row, 2);
  ASSERT_NE(place, nullptr);
  ASSERT_EQ(place->kind, net::SpnFieldKind::Unsigned);
  const auto raw = static_cast<uint64_t>((12.0 - row->offset) / row->scale);
  std::vector<uint8_t> data(64, 0);
  for (uint16_t bit = 0; bit < place->bitLength; ++bit) {
    const uint32_t at = place->bitOffset + bit;
    if ((raw >> bit) & 1u) data[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  }
  const uint32_t arbId = net::FrameArbitrationId(place->frameIndex, vireon6::capi::kModelFerrikQ, 3);
  EchoPlugin<0>::S().extraFrames[3] = {EchoFrame{arbId, data, 0}};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  (void)Engine().GetBus("");
  StepAfter(1);
  canframe_t frame;
  ASSERT_TRUE(ReceiveOnRobotSide(arbId, frame));
  const net::FrameDecoder decoder(frame);
  EXPECT_TRUE(decoder.IsFD());
  EXPECT_DOUBLE_EQ(decoder.DecodeSignal(place->frameIndex, 973, nullptr, nullptr), 12.0);
}

// Forgetting every device leaves the simulated bus itself working for the robot side.
TEST_F(SimBusTest, DestroyAllKeepsTheRobotSideReceiving) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  (void)Engine().GetBus("");
  ASSERT_EQ(vireon::platform::SimDestroyAll(), StatusCode::OK);
  vireon::platform::NetworkListener listener = vireon::platform::SimRegisterNetworkListener();
  const uint8_t b[2] = {7, 8};
  ASSERT_EQ(listener.send(0x777, 2, b, 1), 0);
  canframe_t frame;
  ASSERT_TRUE(ReceiveOnRobotSide(0x777, frame));
  EXPECT_EQ(frame.data[1], 8);
  vireon::platform::SimDeregisterNetworkListener(std::move(listener));
}

// At library exit the engine stops and the simulated bus loses its threads: sends still
// reach the plug-ins, nothing more is received on the robot side. The test keeps the old bus
// manager, as a caller in the middle of a bus call would: its threads end all the same.
TEST_F(SimBusTest, DisposeLeavesABusManagerWithoutThreads) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  const auto before = Engine().GetBus("");
  can::DisposeOwnDispatcher();
  const auto after = Engine().GetBus("");
  EXPECT_NE(before.get(), after.get());
  EXPECT_FALSE(Engine().IsThreadRunning());

  int status = -1;
  const uint8_t b[1] = {1};
  can::CANComm_SendMessage(EchoRequestId(2), b, 1, &status, "", false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(EchoPlugin<0>::RobotFramesWithId(EchoRequestId(2)).size(), 1u);
  canframe_t frame;
  can::CANComm_ReceiveMessage(EchoReplyId(2), frame, &status, "", false);
  EXPECT_EQ(status, StatusCode::RxTimeout);
  // Proof that something does not happen needs a bound: a receive thread of the old bus
  // manager that outlived the exit step would take the answer within this time and store it.
  EXPECT_FALSE(WaitUntil([&] { return before->ReceiveMessage(EchoReplyId(2), frame) == StatusCode::OK; },
                         std::chrono::milliseconds(50)))
      << "a thread of the disposed bus manager still receives";
  const auto queued = DrainRobotQueue();
  ASSERT_EQ(queued.size(), 1u) << "nobody took the answer off the robot-side queue";
  EXPECT_EQ(queued[0].arbId, EchoReplyId(2));
}

// Robot threads keep registering periodic frames, each its own id, while the bus is reset
// (library exit, or a test clearing the engine) and looked up again: every call reaches a
// bus manager, none waits for another, and the bus in place at the end holds what each
// thread registered after the last reset.
TEST_F(SimBusTest, PeriodicSendersGoOnWhileTheBusIsReplaced) {
  constexpr uint32_t kThreads = 4;
  std::atomic<bool> run{true};
  std::atomic<uint32_t> failures{0};
  std::vector<std::thread> senders;
  for (uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      uint8_t data[8] = {};
      for (uint32_t n = 0; run.load(std::memory_order_relaxed); ++n) {
        std::memcpy(data, &n, sizeof n);
        int status = -1;
        can::CANComm_SendPeriodicMessage(0x200 + t, data, 8, 10, &status, "", false);
        if (status != 0) failures.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 4; ++i) {
    if (i % 2 == 0) {
      Engine().Reset();
    } else {
      Engine().Clear();
    }
    EXPECT_NE(Engine().GetBus(""), nullptr);
  }
  run.store(false);
  for (auto& t : senders) t.join();
  EXPECT_EQ(failures.load(), 0u);
  const uint8_t data[1] = {7};
  for (uint32_t t = 0; t < kThreads; ++t) {
    int status = -1;
    can::CANComm_SendPeriodicMessage(0x200 + t, data, 1, 10, &status, "", false);
    EXPECT_EQ(status, 0);
  }
  const auto table = Engine().GetBus("")->GetPeriodicMessages();
  for (uint32_t t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(table.contains(0x200 + t)) << t;
    EXPECT_EQ(table.at(0x200 + t).frame.len, 1);
    EXPECT_EQ(table.at(0x200 + t).frame.data[0], 7);
  }
}

TEST_F(SimBusTest, CallersRacingAtTheFirstCallShareOneBusManager) {
  std::vector<std::shared_ptr<can::BusMgr>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = Engine().GetBus("x"); });
  for (auto& t : threads) t.join();
  for (const auto& bus : seen) EXPECT_EQ(bus.get(), seen[0].get());
}

}  // namespace
}  // namespace kyvo::test
