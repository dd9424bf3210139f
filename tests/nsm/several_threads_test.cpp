// Several robot threads sending frames at once, the heartbeat ticking meanwhile: every frame
// is recorded before it reaches the bus, and the bus gets the frames of one id in the order
// they were recorded, whichever threads send them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "capi/control_dispatch.h"
#include "capi/control_encoders.h"
#include "capi/control_exports.h"
#include "platform/can/network_state_manager.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test {
namespace several_threads_test {

using vireon::StatusCode;
using vireon::platform::can::canframe_t;
using vireon::platform::can::InstallDispatcher;
using vireon::platform::can::NetworkStateManager;

// What the bus got of one id, in order: the payload, or empty for the end of its periodic
// sending (a one-shot send or a stop).
struct BusEntry {
  bool periodic;
  std::vector<uint8_t> data;
};

// At every frame it is handed, asks the manager for the id's record: a periodic frame must
// already be the record, a one-shot frame must have ended it. Answers every scheduler poll
// with a loss, so the heartbeat keeps registering the stored frames again.
class RecordCheckingBus final : public AcceptingDispatcher {
 public:
  explicit RecordCheckingBus(NetworkStateManager& nsm) : nsm_(nsm) {}

  int CANbus_GetNetworkType(const char*) override { return 2; }
  void CANComm_SendMessage(uint32_t id, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool) override {
    canframe_t record{};
    Note(id, false, nsm_.GetLastTx(name, id, record) == StatusCode::TxFailed, data, length);
    *status = 0;
  }
  void CANComm_SendPeriodicMessage(uint32_t id, const uint8_t* data, uint8_t length, int, int* status,
                                   const char* name, bool) override {
    canframe_t record{};
    const bool recorded = nsm_.GetLastTx(name, id, record) == 0 && record.len == length &&
                          std::memcmp(record.data, data, length) == 0;
    Note(id, true, recorded, data, length);
    *status = 0;
  }
  void CANComm_StopPeriodicMessage(uint32_t id, const uint8_t*, uint8_t, int* status, const char* name,
                                   bool) override {
    canframe_t record{};
    Note(id, false, nsm_.GetLastTx(name, id, record) == StatusCode::TxFailed, nullptr, 0);
    *status = 0;
  }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char*, bool) override {
    polls_.fetch_add(1);
    return -1;
  }

  std::map<uint32_t, std::vector<BusEntry>> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int Unrecorded() const {
    std::lock_guard lock(mutex_);
    return unrecorded_;
  }
  int Polls() const { return polls_.load(); }

 private:
  void Note(uint32_t id, bool periodic, bool asRecorded, const uint8_t* data, uint8_t length) {
    std::lock_guard lock(mutex_);
    if (!asRecorded) ++unrecorded_;
    sent_[id].push_back(BusEntry{periodic, data == nullptr ? std::vector<uint8_t>{}
                                                           : std::vector<uint8_t>(data, data + length)});
  }

  NetworkStateManager& nsm_;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::vector<BusEntry>> sent_;
  int unrecorded_ = 0;
  std::atomic<int> polls_{0};
};

canframe_t CountFrame(uint32_t id, uint32_t thread, uint32_t count) {
  canframe_t f{};
  f.arbId = id;
  f.len = 8;
  std::memcpy(f.data, &thread, sizeof thread);
  std::memcpy(f.data + 4, &count, sizeof count);
  return f;
}

// The robot program's road: each thread drives its own motor controller with a periodic
// closed-loop request through the control export, as a mechanism thread does.
TEST(SeveralThreads, EachThreadDrivingItsOwnDeviceGetsEveryRequestOnTheBusInItsOrder) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 300;
  constexpr vireon6::capi::ControlId kPositionVoltage = 9;
  NetworkStateManager& nsm = NetworkStateManager::GetInstance();
  RecordCheckingBus bus(nsm);
  InstallDispatcher(&bus);

  std::vector<std::vector<std::vector<uint8_t>>> expected(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &expected] {
      const uint32_t device = static_cast<uint32_t>(40 + t) | 2u << 6;  // FerrikQ 40..43
      for (int i = 0; i < kRequests; ++i) {
        const double position = 0.01 * i;
        canframe_t payload{};
        ASSERT_EQ(vireon6::capi::EncodePositionVoltage(payload.data, 64, &payload.len, true, 0, false, false, false,
                                                       false, position, 0.0, 0.0, false, false),
                  0);
        expected[t].emplace_back(payload.data, payload.data + payload.len);
        ASSERT_EQ(c_kyvo_vireon6_RequestControlPositionVoltage("mt0", device, true, 0, false, false, false, false,
                                                               100.0, position, 0.0, 0.0, false, false),
                  0);
      }
    });
  }
  for (auto& th : threads) th.join();
  nsm.StopThread();  // its heartbeat ticked with the senders
  InstallDispatcher(nullptr);

  EXPECT_EQ(bus.Unrecorded(), 0);
  const auto sent = bus.Sent();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const uint32_t id = vireon6::capi::ControlArbitrationId(static_cast<uint32_t>(40 + t) | 2u << 6, kPositionVoltage);
    ASSERT_TRUE(sent.contains(id));
    std::vector<std::vector<uint8_t>> got;
    for (const BusEntry& e : sent.at(id)) {
      if (e.periodic) got.push_back(e.data);
    }
    // A recovery of the heartbeat may register a stored frame once more in between.
    std::vector<std::vector<uint8_t>> inOrder;
    for (const auto& data : got) {
      if (inOrder.empty() || inOrder.back() != data) inOrder.push_back(data);
    }
    EXPECT_EQ(inOrder, expected[t]);
  }
}

// Threads that share an id (and each have one of their own) with the heartbeat registering
// the stored frames again all the while: the bus and the record agree after every call, and
// the last frame the bus got of an id is the record that stays.
TEST(SeveralThreads, SharedIdsStayInRecordOrderWhileTheHeartbeatRecovers) {
  constexpr uint32_t kThreads = 3;
  constexpr uint32_t kShared = 0x100;
  NetworkStateManager nsm{NetworkStateManager::Heartbeat::Manual};
  RecordCheckingBus bus(nsm);
  InstallDispatcher(&bus);

  // The bus is named before the heartbeat starts: it is polled from its first ticks on.
  ASSERT_EQ(nsm.SendPeriodicTxFrame("mt1", CountFrame(0x300, 0, 1), 10), 0);
  std::atomic<bool> sendersDone{false};
  std::thread heartbeat([&] {
    // On while the senders run, and until the bus was polled twice (each a reported loss, so
    // a recovery 20 ticks later): a poll is skipped on a tick that finds the network's lock
    // held by a sender, so their number follows the scheduling, not the tick count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!sendersDone.load() || bus.Polls() < 2) && std::chrono::steady_clock::now() < deadline) {
      nsm.TickOnce();
    }
  });
  std::vector<std::thread> senders;
  for (uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      const uint32_t own = 0x200 + t;
      for (uint32_t i = 1; i <= 400; ++i) {
        EXPECT_EQ(nsm.SendPeriodicTxFrame("mt1", CountFrame(own, t, i), 10), 0);
        EXPECT_EQ(nsm.SendPeriodicTxFrame("mt1", CountFrame(kShared, t, i), 10), 0);
        if (i % 50 == 0) {
          EXPECT_EQ(nsm.SendTxFrame("mt1", CountFrame(kShared, t, i)), 0);
        }
        if (i % 70 == 0) {
          EXPECT_EQ(nsm.StopPeriodicTxFrame("mt1", kShared), 0);
        }
        if (i % 30 == 0) {
          EXPECT_EQ(nsm.UpdatePeriodicTxFrame("mt1", CountFrame(own, t, i + 1000)), 0);
        }
      }
    });
  }
  for (auto& th : senders) th.join();
  sendersDone = true;
  heartbeat.join();
  InstallDispatcher(nullptr);

  EXPECT_GE(bus.Polls(), 2);
  EXPECT_EQ(bus.Unrecorded(), 0);
  const auto sent = bus.Sent();
  for (uint32_t id : {kShared, 0x200u, 0x201u, 0x202u}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(sent.contains(id));
    const BusEntry& last = sent.at(id).back();
    canframe_t record{};
    const StatusCode stored = nsm.GetLastTx("mt1", id, record);
    if (last.periodic) {
      ASSERT_EQ(stored, 0);
      EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.len), last.data);
    } else {
      EXPECT_EQ(stored, StatusCode::TxFailed);
    }
  }
}

}  // namespace several_threads_test
}  // namespace kyvo::test
