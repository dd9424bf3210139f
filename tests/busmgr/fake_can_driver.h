#pragma once
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/can/base_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "support/wait_until.h"

namespace kyvo::test {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BaseCANDriver;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::SocketCANBus;

// In-memory driver under a bus manager: records what is sent, delivers queued frames to
// the receive thread in batches, and counts how often each slot was called.
class FakeCANDriver : public BaseCANDriver {
 public:
  struct Sent {
    uint32_t arbId;
    std::vector<uint8_t> data;
    SocketCANBus* bus;
  };

  explicit FakeCANDriver(uint16_t batchSize = 16) : batchSize_(batchSize) {}

  StatusCode GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status, SocketCANBus*) override {
    status = 0;
    return StatusCode::OK;
  }

  StatusCode SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, SocketCANBus* bus) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({arbId, std::vector<uint8_t>(data, data + length), bus});
    return sendResult_;
  }

  StatusCode SendFrames(const canframe_t* frames, uint32_t count, SocketCANBus* bus) override {
    std::lock_guard lock(mutex_);
    std::vector<canframe_t> batch(frames, frames + count);
    batches_.push_back(std::move(batch));
    (void)bus;
    cv_.notify_all();
    return sendResult_;
  }

  uint16_t GetReceiveBatchSize() override { return batchSize_; }

  StatusCode ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t* count, int timeoutMs,
                           SocketCANBus*) override {
    std::unique_lock lock(mutex_);
    ++receiveCalls_;
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !rxQueue_.empty(); });
    uint32_t n = 0;
    while (n < capacity && !rxQueue_.empty()) {
      frames[n++] = rxQueue_.front();
      rxQueue_.pop_front();
    }
    *count = n;
    delivered_ += n;
    cv_.notify_all();
    return n == 0 ? StatusCode(1) : StatusCode::OK;
  }

  // Queues frames for the receive thread.
  void Push(const std::vector<canframe_t>& frames) {
    std::lock_guard lock(mutex_);
    rxQueue_.insert(rxQueue_.end(), frames.begin(), frames.end());
    cv_.notify_all();
  }

  // Waits (bounded) until the receive thread has taken every queued frame and come back
  // for more, so the frames it took have been processed.
  bool WaitDrained(std::chrono::milliseconds limit = kyvo::test::kWaitLimit) {
    std::unique_lock lock(mutex_);
    const uint64_t calls = receiveCalls_;
    return cv_.wait_for(lock, limit, [&] { return rxQueue_.empty() && receiveCalls_ > calls + 1; });
  }

  // Waits (bounded) until at least n SendFrames calls were made.
  bool WaitBatches(size_t n, std::chrono::milliseconds limit = kyvo::test::kWaitLimit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return batches_.size() >= n; });
  }

  std::vector<Sent> SentFrames() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::vector<canframe_t>> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  void ClearRecords() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    batches_.clear();
  }
  void SetSendResult(StatusCode result) {
    std::lock_guard lock(mutex_);
    sendResult_ = result;
  }
  uint64_t ReceiveCalls() {
    std::lock_guard lock(mutex_);
    return receiveCalls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint16_t batchSize_;
  StatusCode sendResult_ = StatusCode::OK;
  std::vector<Sent> sent_;
  std::vector<std::vector<canframe_t>> batches_;
  std::deque<canframe_t> rxQueue_;
  uint64_t receiveCalls_ = 0;
  uint64_t delivered_ = 0;
};

inline canframe_t Frame(uint32_t arbId, uint8_t first = 0, uint8_t len = 8, uint64_t rxUs = 0) {
  canframe_t f{};
  f.arbId = arbId;
  f.len = len;
  f.data[0] = first;
  f.rxTimestampUs = rxUs;
  f.hwTimestampUs = rxUs;
  return f;
}

}  // namespace kyvo::test

namespace kyvo::test {

// A bus that was never connected: the fake driver only passes it along, and a bus is what
// makes a bus manager start its threads. Its bring-up never finished, so it is not CAN FD.
inline kyvo::vireon::platform::can::BusMgr::OwnedBus StandInBus() {
  return std::make_unique<SocketCANBus>("busmgr-test", false);
}

}  // namespace kyvo::test
