/*
 * Gives the read tests a bus, a clock and a motor that live in memory. MotorFrames packs raw
 * fields into bytes, SignalBus::Deliver files a finished frame under its arbitration id, and the
 * receive and wait calls answer from that store. One mutex guards the stored frames, the counters
 * and the wait log; a wait is judged by arrival counts, so a frame that is merely stored does not
 * satisfy it. The clock and the bus hook in process-wide when built and unhook when destroyed, so
 * they must outlive the reads made through them.
 */
#include "signal_bus.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/can/network_state_manager.h"
#include "platform/time_source.h"

namespace kyvo::test {

using namespace kyvo::vireon6::networking;

// --- Clock ------------------------------------------------------------------------------------

namespace {

std::atomic<int64_t> gNowNs{0};
int64_t FakeNowNs() { return gNowNs.load(); }

}  // namespace

SignalClock::SignalClock() {
  // Set before the source is installed, so no reader sees the time an earlier test left behind.
  SetSeconds(1000.0);
  kyvo::vireon6::utils::SetTimeSource(&FakeNowNs);
}
SignalClock::~SignalClock() { kyvo::vireon6::utils::SetTimeSource(nullptr); }
void SignalClock::SetSeconds(double seconds) { gNowNs = static_cast<int64_t>(seconds * 1e9); }
void SignalClock::AdvanceMs(int64_t ms) { gNowNs += ms * 1000000; }
int64_t SignalClock::NowUs() { return gNowNs.load() / 1000; }

// --- Motor frames -------------------------------------------------------------------------------

uint32_t MotorFrames::SetRaw(uint16_t spn, uint64_t raw) {
  const SpnTableRow* row = FindSpnTableRow(spn);
  if (row == nullptr) return 0;
  const SpnPlace* place = SpnPlaceFor(*row, fd_ ? kNetworkTypeCanFD : kNetworkTypeCan20);
  if (place == nullptr) return 0;
  std::vector<uint8_t>& bytes = data_[place->frameIndex];
  // Zero-fills on the first write to a frame and changes nothing later, so fields set earlier in
  // the same frame survive.
  bytes.resize(fd_ ? 64 : 8);
  PutBits(bytes.data(), place->bitOffset, place->bitLength, raw);
  return place->frameIndex;
}

std::vector<uint32_t> MotorFrames::FrameIndices() const {
  std::vector<uint32_t> out;
  if (fd_) {
    out = {61, 62, 81};
  } else {
    for (uint32_t f = 65; f <= 81; ++f) {
      if (f != 67 && f != 68) out.push_back(f);  // the encoder and IMU frames are other devices'
    }
  }
  return out;
}

// A frame with no field set still goes out at full length with zero data, because f is
// value-initialised.
canframe_t MotorFrames::Frame(uint32_t frameIndex, uint64_t hwUs, uint64_t rxUs) const {
  canframe_t f{};
  f.arbId = Id(frameIndex);
  f.hwTimestampUs = hwUs;
  f.rxTimestampUs = rxUs;
  f.kind = fd_ ? 3u : 0u;
  f.len = fd_ ? 64 : 8;
  const auto it = data_.find(frameIndex);
  if (it != data_.end()) std::memcpy(f.data, it->second.data(), it->second.size());
  return f;
}

// --- SignalBus ----------------------------------------------------------------------------------

SignalBus::SignalBus(int type) : networkType(type) {
  kyvo::vireon::platform::can::InstallDispatcher(this);
}
SignalBus::~SignalBus() { kyvo::vireon::platform::can::InstallDispatcher(nullptr); }

void SignalBus::Deliver(const canframe_t& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_[frame.arbId] = frame;
    ++arrivals_[frame.arbId];
  }
  // Notified after the lock is released, so a woken waiter does not block on the mutex again.
  arrived_.notify_all();
}

// The lock is taken per frame, so a reader may see a new frame 61 beside an old 62.
void SignalBus::DeliverAll(const MotorFrames& device, int64_t ageMs) {
  const uint64_t at = static_cast<uint64_t>(SignalClock::NowUs() - ageMs * 1000);
  for (uint32_t f : device.FrameIndices()) Deliver(device.Frame(f, at, at));
}

int SignalBus::Fetches(uint32_t arbId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = fetches_.find(arbId);
  return it == fetches_.end() ? 0 : it->second;
}

int SignalBus::TotalFetches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [id, count] : fetches_) n += count;
  return n;
}

int SignalBus::NetworkTypeQueries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return networkTypeQueries_;
}

std::string SignalBus::LastNameAsked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastName_;
}

std::vector<SignalBus::Wait> SignalBus::Waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

int SignalBus::CANbus_GetNetworkType(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++networkTypeQueries_;
  std::snprintf(lastName_, sizeof lastName_, "%s", name);
  return networkType;
}

void SignalBus::CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char*, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the lookup, so a fetch that finds no frame counts too.
  ++fetches_[arbId];
  const auto it = latest_.find(arbId);
  if (it == latest_.end()) {
    *status = StatusCode::RxTimeout;
    return;
  }
  frame = it->second;
  *status = 0;
}

void SignalBus::CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status,
                                        const char*, bool) {
  std::unique_lock<std::mutex> lock(mutex_);
  waits_.push_back({arbIds, timeoutMs});
  // Snapshot of the arrival counts: an id at 3 must reach 4 to satisfy this wait.
  std::map<uint32_t, uint64_t> seen;
  for (uint32_t id : arbIds) seen[id] = arrivals_[id];
  const auto allArrived = [&] {
    for (uint32_t id : arbIds) {
      if (arrivals_[id] == seen[id]) return false;
    }
    return true;
  };
  // The mutex is not recursive and duringWait may call Deliver, which locks it, so it is released
  // here. The snapshot is already taken, so those deliveries count.
  if (duringWait) {
    lock.unlock();
    duringWait();
    lock.lock();
  }
  bool ok = allArrived();
  if (!ok && blockingWaits) {
    // Blocks in real time, not on the fake clock; the predicate is checked again under the lock at
    // each wake.
    ok = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), allArrived);
  }
  *status = ok ? 0 : static_cast<int>(StatusCode::RxTimeout);
}

// --- Program environment --------------------------------------------------------------------------

namespace {

// The network state manager's heartbeat stays stopped: only the reads drive the manager.
class SignalReadEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Created behind an idle bus so that its heartbeat never reaches the build's own dispatcher.
    SignalBus idle(2);
    kyvo::vireon::platform::can::NetworkStateManager::GetInstance().StopThread();
  }
  void TearDown() override { kyvo::vireon::platform::can::NetworkStateManager::DisposeInstance(); }
};

// Initialising this variable registers the environment before the tests run; gtest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SignalReadEnvironment);

}  // namespace

}  // namespace kyvo::test
