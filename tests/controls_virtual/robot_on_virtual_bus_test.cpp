// A C robot program's control requests through the whole hardware stack: the control
// exports, the network state manager, the hardware dispatcher over an adapter engine, the
// bus manager's transmit thread and a bus on the virtual CAN network, seen by a peer socket
// on the same interface.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capi/control_encoders.h"
#include "platform/can/bus_manager.h"
#include "platform/can/network_state_manager.h"
#include "platform/can/socketcan/virtual_can.h"
#include "robot_program.h"
#include "support/virtual_can_fixture.h"
#include "support/wait_until.h"

namespace kyvo::vireon::platform::can::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr const char* kNetwork = "can0";
constexpr uint32_t kDutyCycleId = 0x02041D41;  // DutyCycleOut of device 1
constexpr uint32_t kVoltageId = 0x02041D81;    // VoltageOut of device 1
// Frames of one periodic id to collect before judging its rate: enough for a median.
constexpr size_t kFramesToJudge = 15;
// Bounds of the gaps between frames of a 10 ms registration as the peer sees them. The
// transmit thread sends a 10 ms frame 10 to 11 ms after the previous one (the median measured
// here is 10.0 to 11.1 ms on an idle machine), later when its wake-up is late: with sanitized
// programs side by side on two cores the median grew to 16 ms. A late wake-up only lengthens
// gaps, so the median still tells 10 ms from 5 ms, and the quickest fifth of the gaps, which
// the occasional late wake-up spares, tells 10 ms from 20 ms. The exact due rule is the bus
// manager's own tests' business, with their own clock.
constexpr double kMinMedianGapMs = 9.0;
constexpr double kMaxQuickGapMs = 15.0;
// Bounded waits: only reached when something is wrong.
constexpr auto kArrivalLimit = kyvo::test::kWaitLimit;

// One frame as the peer received it.
struct Received {
  uint32_t arbId;
  Clock::time_point at;
  ssize_t size;  // CAN_MTU or CANFD_MTU
  Bytes data;
};

// A peer socket on the interface with a thread that receives every frame and stamps it
// with the time it arrived.
class FrameRecorder {
 public:
  FrameRecorder(VirtualCanNetwork& network, const std::string& interfaceName) : peer_(network, interfaceName) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameRecorder() {
    stop_.store(true);
    thread_.join();
  }
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  bool IsOpen() const { return peer_.IsOpen(); }
  std::vector<Received> All() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  // Frames of the id from position `from` of the receive order on.
  std::vector<Received> Of(uint32_t arbId, size_t from = 0) const {
    std::vector<Received> out;
    const std::vector<Received> all = All();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].arbId == arbId) out.push_back(all[i]);
    }
    return out;
  }
  // Polls until the condition holds on the frames received so far, or the limit passes.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& condition,
               Clock::duration limit = kArrivalLimit) const {
    return kyvo::test::WaitUntil([&] { return condition(All()); },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  }
  bool WaitForFrames(uint32_t arbId, size_t count, size_t from = 0) const {
    return WaitFor([&](const std::vector<Received>& all) {
      return static_cast<size_t>(std::count_if(all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())),
                                               all.end(), [&](const Received& r) { return r.arbId == arbId; })) >=
             count;
    });
  }

 private:
  void Run() {
    while (!stop_.load()) {
      canfd_frame frame{};
      const ssize_t size = peer_.Receive(frame, 5);
      if (size <= 0) continue;
      const Clock::time_point at = Clock::now();
      std::lock_guard lock(mutex_);
      frames_.push_back({frame.can_id & CAN_EFF_MASK, at, size, Bytes(frame.data, frame.data + frame.len)});
    }
  }

  VirtualCanPeer peer_;
  mutable std::mutex mutex_;
  std::vector<Received> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The gap in milliseconds between successive frames of the list below which the fraction `q`
// of the gaps lies (0.5: the median).
double GapQuantileMs(const std::vector<Received>& frames, double q) {
  std::vector<double> gaps;
  for (size_t i = 1; i < frames.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
  }
  if (gaps.empty()) return 0;
  std::sort(gaps.begin(), gaps.end());
  return gaps[static_cast<size_t>(q * static_cast<double>(gaps.size() - 1) + 0.5)];
}

// Position in the receive order of the first frame that satisfies the predicate, else the size.
size_t FirstIndex(const std::vector<Received>& all, const std::function<bool(const Received&)>& pred,
                  size_t from = 0) {
  for (size_t i = from; i < all.size(); ++i) {
    if (pred(all[i])) return i;
  }
  return all.size();
}

Bytes VoltagePayload(double volts) {
  uint8_t data[64] = {};
  uint8_t length = 0;
  EXPECT_EQ(vireon6::capi::EncodeVoltageOut(data, sizeof data, &length, true, false, false, false, false, false,
                                            volts, false),
            0);
  return Bytes(data, data + length);
}

struct BusCase {
  const char* name;
  int mtu;         // of the interface: CANFD_MTU or CAN_MTU
  bool heartbeat;  // the network state manager's 10 ms heartbeat thread runs, as in a robot program
};

class RobotOnVirtualBus : public ::testing::TestWithParam<BusCase> {
 protected:
  void SetUp() override {
    // The bus is up before the program starts, so its frames go out as the interface allows.
    bench_.emplace(std::vector<kyvo::test::VirtualCanBench::Interface>{{kNetwork, GetParam().mtu}});
    ASSERT_TRUE(bench_->ok()) << bench_->failure();
    recorder_.emplace(bench_->network(), kNetwork);
    ASSERT_TRUE(recorder_->IsOpen());
    if (GetParam().heartbeat) {
      NetworkStateManager::GetInstance().StartThread();
    } else {
      NetworkStateManager::GetInstance().StopThread();
    }
    manager_ = bench_->engine().GetBus(kNetwork, false);
    ASSERT_NE(manager_, nullptr);
  }

  void TearDown() override {
    if (motor_ != 0) (void)robot_release_motor(kNetwork, motor_);
    NetworkStateManager::DisposeInstance();
    manager_.reset();
    if (bench_) {
      bench_->Shutdown();
      recorder_.reset();
      EXPECT_EQ(bench_->network().OpenSocketCount(), 0u);
    }
  }

  bool Registered(uint32_t arbId) { return manager_->GetPeriodicMessages().contains(arbId); }
  // Period of the id's registration in the bus manager, 0 when it has none.
  uint32_t PeriodOf(uint32_t arbId) {
    const PeriodicTable table = manager_->GetPeriodicMessages();
    const auto it = table.find(arbId);
    return it == table.end() ? 0 : it->second.periodMs;
  }
  ssize_t ExpectedFrameSize() const { return GetParam().mtu == CANFD_MTU ? CANFD_MTU : CAN_MTU; }

  std::optional<kyvo::test::VirtualCanBench> bench_;
  std::optional<FrameRecorder> recorder_;
  std::shared_ptr<BusMgr> manager_;
  uint32_t motor_ = 0;
};

// The program's duty cycle at 100 Hz goes out every 10 ms; its voltage request stops the
// duty cycle and takes its place at the same rate; a one-shot voltage frame ends the
// periodic one of the same id; releasing the motor stops what drives it.
TEST_P(RobotOnVirtualBus, DutyCycleThenVoltageThenOneShot) {
  ASSERT_EQ(robot_open_motor(kNetwork, 1, &motor_), 0);
  const Bytes dutyPayload = {0x00, 0x02, 0x00, 0x02, 0, 0, 0, 0};  // 0.5 with EnableFOC
  const Bytes voltagePayload = VoltagePayload(12.0);
  const Bytes pulsePayload = VoltagePayload(6.0);
  ASSERT_NE(voltagePayload, pulsePayload);

  // Duty cycle at 100 Hz: a frame of its id every 10 ms (a period of P ms is due after P
  // to P + 1 ms of the 1 ms transmit cycle), with the encoded payload, as the interface allows.
  ASSERT_EQ(robot_drive_duty_cycle(kNetwork, motor_, 0.5), 0);
  EXPECT_EQ(PeriodOf(kDutyCycleId), 10u);
  ASSERT_TRUE(recorder_->WaitForFrames(kDutyCycleId, kFramesToJudge));
  const std::vector<Received> duty = recorder_->Of(kDutyCycleId);
  for (const Received& r : duty) {
    EXPECT_EQ(r.size, ExpectedFrameSize());
    EXPECT_EQ(r.data, dutyPayload);
  }
  EXPECT_GE(GapQuantileMs(duty, 0.5), kMinMedianGapMs);
  EXPECT_LE(GapQuantileMs(duty, 0.2), kMaxQuickGapMs);

  // Voltage at 100 Hz: the duty cycle's registration is gone when the call returns, and no
  // duty-cycle frame follows the first voltage frame.
  ASSERT_EQ(robot_drive_voltage(kNetwork, motor_, 12.0), 0);
  EXPECT_FALSE(Registered(kDutyCycleId));
  EXPECT_EQ(PeriodOf(kVoltageId), 10u);
  ASSERT_TRUE(recorder_->WaitForFrames(kVoltageId, kFramesToJudge));
  std::vector<Received> all = recorder_->All();
  const size_t firstVoltage = FirstIndex(all, [](const Received& r) { return r.arbId == kVoltageId; });
  EXPECT_EQ(FirstIndex(all, [](const Received& r) { return r.arbId == kDutyCycleId; }, firstVoltage), all.size())
      << "a duty-cycle frame followed the voltage request";
  const std::vector<Received> voltage = recorder_->Of(kVoltageId);
  for (const Received& r : voltage) {
    EXPECT_EQ(r.size, ExpectedFrameSize());
    EXPECT_EQ(r.data, voltagePayload);
  }
  EXPECT_GE(GapQuantileMs(voltage, 0.5), kMinMedianGapMs);
  EXPECT_LE(GapQuantileMs(voltage, 0.2), kMaxQuickGapMs);

  // One voltage frame sent once: the bus manager drops the periodic registration of that id
  // before sending it, so the one-shot frame is the last of the id.
  const size_t beforePulse = recorder_->Count();
  ASSERT_EQ(robot_pulse_voltage(kNetwork, motor_, 6.0), 0);
  EXPECT_FALSE(Registered(kVoltageId));
  EXPECT_TRUE(manager_->GetPeriodicMessages().empty());
  const auto isPulse = [&](const Received& r) { return r.arbId == kVoltageId && r.data == pulsePayload; };
  ASSERT_TRUE(recorder_->WaitFor([&](const std::vector<Received>& frames) {
    return FirstIndex(frames, isPulse, beforePulse) < frames.size();
  }));
  // Six periods of the old rate without another frame of the id.
  const auto periodicAfterPulse = [&](const std::vector<Received>& frames) {
    const size_t pulse = FirstIndex(frames, isPulse, beforePulse);
    return FirstIndex(frames, [](const Received& r) { return r.arbId == kVoltageId; }, pulse + 1) < frames.size();
  };
  EXPECT_FALSE(recorder_->WaitFor(periodicAfterPulse, 60ms)) << "the voltage id kept arriving after the one-shot";
  all = recorder_->All();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), isPulse), 1);

  // Releasing the motor while it is driven again stops its periodic frame.
  ASSERT_EQ(robot_drive_duty_cycle(kNetwork, motor_, 0.5), 0);
  EXPECT_TRUE(Registered(kDutyCycleId));
  ASSERT_EQ(robot_release_motor(kNetwork, motor_), 0);
  EXPECT_TRUE(manager_->GetPeriodicMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Interfaces, RobotOnVirtualBus,
                         ::testing::Values(BusCase{"CanFd", CANFD_MTU, false}, BusCase{"Classic", CAN_MTU, false},
                                           BusCase{"CanFdWithHeartbeat", CANFD_MTU, true}),
                         [](const ::testing::TestParamInfo<BusCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
