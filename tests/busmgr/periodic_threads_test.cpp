// Several robot threads changing the periodic frames of one bus at once, each its own id, while
// the transmit cycle runs: every frame reaches the driver whole, each id's frames in the order
// they were written, and an id's last payload is the one that goes on being sent. An id whose
// registration ends (a one-shot send, a stop) never sends an older periodic frame afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BaseCANDriver;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::SocketCANBus;

// Keeps every frame it is handed in one sequence, periodic batches and one-shot sends alike.
class SequenceDriver final : public BaseCANDriver {
 public:
  struct Frame {
    uint32_t id;
    bool periodic;
    std::vector<uint8_t> data;
  };
  StatusCode GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status, SocketCANBus*) override {
    status = 0;
    return StatusCode::OK;
  }
  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus*) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({arbId, false, std::vector<uint8_t>(data, data + length)});
    return StatusCode::OK;
  }
  StatusCode SendFrames(const canframe_t* frames, uint32_t count, SocketCANBus*) override {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
      frames_.push_back({frames[i].arbId, true, std::vector<uint8_t>(frames[i].data, frames[i].data + frames[i].len)});
    }
    return StatusCode::OK;
  }
  uint16_t GetReceiveBatchSize() override { return 1; }
  StatusCode ReceiveFrames(canframe_t*, uint32_t, uint32_t* count, int, SocketCANBus*) override {
    *count = 0;
    return StatusCode(1);
  }
  std::vector<Frame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// Bytes 0..3 the count, 4..7 its complement: a frame mixed from two writes shows.
std::vector<uint8_t> CountPayload(uint32_t count) {
  std::vector<uint8_t> data(8);
  const uint32_t inverse = ~count;
  std::memcpy(data.data(), &count, 4);
  std::memcpy(data.data() + 4, &inverse, 4);
  return data;
}

bool Whole(const std::vector<uint8_t>& data, uint32_t& count) {
  if (data.size() != 8) return false;
  uint32_t inverse = 0;
  std::memcpy(&count, data.data(), 4);
  std::memcpy(&inverse, data.data() + 4, 4);
  return inverse == ~count;
}

TEST(PeriodicThreads, PayloadUpdatesFromSeveralThreadsReachTheDriverWholeAndInOrder) {
  constexpr uint32_t kWriters = 4;
  constexpr uint32_t kUpdates = 20000;
  constexpr uint32_t kChurnId = 0x700;  // registered, stopped, sent once and re-periodised meanwhile
  SequenceDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver, [] { return true; });

  std::atomic<bool> writing{true};
  std::atomic<int64_t> nowUs{1'000'000'000};
  // The transmit cycle, every "millisecond", as fast as it can, until the writers are done.
  std::thread transmit([&] {
    while (writing.load()) mgr.RunTransmitCycle(nowUs.fetch_add(1000) + 1000);
  });
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&mgr, w] {
      for (uint32_t n = 1; n <= kUpdates; ++n) {
        const auto data = CountPayload(n);
        EXPECT_EQ(mgr.SendPeriodicMessage(0x100 + w, data.data(), 8, 1), StatusCode::OK);
      }
    });
  }
  std::thread churn([&] {
    for (uint32_t n = 1; n <= 2000; ++n) {
      const auto data = CountPayload(n);
      switch (n % 4) {
        case 0: EXPECT_EQ(mgr.SendMessage(kChurnId, data.data(), 8), StatusCode::OK); break;
        case 1: EXPECT_EQ(mgr.StopPeriodicMessage(kChurnId), StatusCode::OK); break;
        default: EXPECT_EQ(mgr.SendPeriodicMessage(kChurnId, data.data(), 8, static_cast<int>(n % 4)), 0); break;
      }
    }
  });
  for (auto& t : writers) t.join();
  churn.join();
  writing.store(false);
  transmit.join();
  mgr.RunTransmitCycle(nowUs.load() + 1000);  // after the last writes: the final payloads

  std::map<uint32_t, uint32_t> last;  // id -> count of its latest frame
  uint32_t lastOneShot = 0;            // count of the churned id's latest one-shot send
  for (const auto& frame : driver.Frames()) {
    uint32_t count = 0;
    ASSERT_TRUE(Whole(frame.data, count)) << "id " << std::hex << frame.id << ": a torn payload";
    if (frame.id == kChurnId && !frame.periodic) {
      lastOneShot = count;  // a one-shot send ends the id's periodic frame
    } else if (frame.id == kChurnId) {
      EXPECT_GT(count, lastOneShot) << "a periodic frame older than the one-shot sent before it";
    }
    EXPECT_GE(count, last[frame.id]) << "id " << std::hex << frame.id << " went back";
    last[frame.id] = count;
  }
  for (uint32_t w = 0; w < kWriters; ++w) EXPECT_EQ(last[0x100 + w], kUpdates) << "writer " << w;
  const auto table = mgr.GetPeriodicMessages();
  ASSERT_EQ(table.size(), kWriters) << "the writers' ids; the churned one ended with a one-shot send";
  uint32_t count = 0;
  ASSERT_TRUE(Whole(std::vector<uint8_t>(table.at(0x100).frame.data, table.at(0x100).frame.data + 8), count));
  EXPECT_EQ(count, kUpdates);
}

// A payload-only update never brings back a registration that has ended, and a new period
// goes through the schedule.
TEST(PeriodicThreads, UpdatesAfterAStopOrWithANewPeriodRegisterAnew) {
  kyvo::test::FakeCANDriver driver;
  BusMgr mgr(BusMgr::NoBus(), &driver, [] { return true; });
  const uint8_t a[2] = {1, 1};
  const uint8_t b[2] = {2, 2};
  ASSERT_EQ(mgr.SendPeriodicMessage(0x10, a, 2, 10), StatusCode::OK);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x10, b, 2, 10), StatusCode::OK);
  EXPECT_EQ(mgr.GetPeriodicMessages().at(0x10).frame.data[0], 2);

  ASSERT_EQ(mgr.StopPeriodicMessage(0x10), StatusCode::OK);
  EXPECT_TRUE(mgr.GetPeriodicMessages().empty());
  ASSERT_EQ(mgr.SendPeriodicMessage(0x10, a, 2, 10), StatusCode::OK);
  const auto table = mgr.GetPeriodicMessages();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(0x10).frame.data[0], 1);
  EXPECT_EQ(table.at(0x10).lastSentUs, 0) << "registered anew: due at the next cycle";

  ASSERT_EQ(mgr.SendPeriodicMessage(0x10, b, 2, 20), StatusCode::OK);
  EXPECT_EQ(mgr.GetPeriodicMessages().at(0x10).periodMs, 20u);
  ASSERT_EQ(mgr.ClearPeriodicMessages(), 0);
  ASSERT_EQ(mgr.SendPeriodicMessage(0x10, b, 2, 20), StatusCode::OK);
  EXPECT_EQ(mgr.GetPeriodicMessages().size(), 1u) << "cleared, then registered anew";

  // Frames carried over to another manager take their payload updates there.
  kyvo::test::FakeCANDriver otherDriver;
  BusMgr other(BusMgr::NoBus(), &otherDriver, [] { return true; });
  other.AddPeriodicMessages(mgr.GetPeriodicMessages());
  ASSERT_EQ(other.SendPeriodicMessage(0x10, a, 2, 20), StatusCode::OK);
  other.RunTransmitCycle(1'000'000);
  ASSERT_EQ(otherDriver.Batches().size(), 1u);
  ASSERT_EQ(otherDriver.Batches()[0].size(), 1u);
  EXPECT_EQ(otherDriver.Batches()[0][0].data[0], 1);
}

}  // namespace
