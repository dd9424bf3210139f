// Signal reads end to end on the virtual CAN network: a motor controller thread sends its
// status frames from a peer socket, the bus stack receives them into its latest-frame table,
// and a caller reads the signals by device hash and signal number.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/can/signal_read.h"
#include "platform/can/socketcan/virtual_can.h"
#include "signal_bus.h"
#include "support/virtual_can_fixture.h"

namespace kyvo::test {
namespace {

using namespace std::chrono_literals;
using namespace kyvo::vireon6::networking;
using kyvo::vireon::platform::can::VirtualCanNetwork;
using kyvo::vireon::platform::can::VirtualCanPeer;

// A motor controller on a peer socket: sends all its status frames every 2 ms until stopped.
class MotorDevice {
 public:
  MotorDevice(VirtualCanNetwork& network, const std::string& interfaceName, uint32_t deviceNumber, bool fd)
      : peer_(network, interfaceName), frames_(deviceNumber, fd) {}
  ~MotorDevice() { Stop(); }

  // Changes the frames the device sends from its next period on.
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(frames_);
  }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        SendAll();
        std::this_thread::sleep_for(2ms);  // the device's frame period, not a wait for the test
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // One period's frames, sent from the calling thread.
  void SendAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t index : frames_.FrameIndices()) {
      const canframe_t f = frames_.Frame(index, 0, 0);
      peer_.Send(f.arbId, f.data, f.len, frames_.fd(), frames_.fd());
    }
    ++periods_;
  }
  int Periods() const { return periods_; }

 private:
  VirtualCanPeer peer_;
  std::mutex mutex_;
  MotorFrames frames_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> periods_{0};
};

// The hardware build's dispatcher and adapter engine over the virtual CAN network, with a CAN
// FD interface "can0" and a classic interface "can1", both brought up before a test begins.
class VirtualNetworkRead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bench_.ok()) << bench_.failure(); }
  void TearDown() override {
    devices_.clear();
    bench_.Shutdown();
    EXPECT_EQ(network_.OpenSocketCount(), 0u);
  }

  MotorDevice& AddDevice(const std::string& interfaceName, uint32_t deviceNumber, bool fd) {
    devices_.push_back(std::make_unique<MotorDevice>(network_, interfaceName, deviceNumber, fd));
    return *devices_.back();
  }

  SignalClock clock_;
  VirtualCanBench bench_;
  VirtualCanNetwork& network_ = bench_.network();
  std::vector<std::unique_ptr<MotorDevice>> devices_;
};

std::vector<SignalValue> Answers(size_t n) {
  std::vector<SignalValue> a(n);
  for (SignalValue& v : a) v.value = -777.0;
  return a;
}

struct BusCase {
  const char* interfaceName;
  bool fd;
};

class VirtualNetworkBothTypes : public VirtualNetworkRead, public ::testing::WithParamInterface<BusCase> {};

TEST_P(VirtualNetworkBothTypes, ReadsAMotorControllersStatusSignals) {
  const BusCase& c = GetParam();
  // The interface stamps frames 4 ms before the kit's clock; the device's clock runs 6 ms
  // behind the hardware stamp: both within their windows.
  const uint64_t nowUs = static_cast<uint64_t>(SignalClock::NowUs());
  const uint64_t hwUs = nowUs - 4000;
  network_.SetHardwareStamp(c.interfaceName, hwUs * 1000);
  const uint64_t deviceCounts = (hwUs - 6000) / 256;

  MotorDevice& motor = AddDevice(c.interfaceName, 21, c.fd);
  motor.Update([&](MotorFrames& f) {
    f.SetSigned(1789, -2560);  // -5 rps
    f.SetSigned(1790, 40960);  // 10 rotations
    f.SetRaw(1781, 320);       // 12 V
    f.SetRaw(1799, 13);        // VelocityVoltage
    f.SetSigned(1793, -250);   // integrated output, voltage form: -2.5 V
    f.SetSigned(1846, 1024);   // 2 rps
    f.SetDeviceTimeCounts(deviceCounts);
  });
  motor.Start();

  const uint32_t hash = MotorHash(21);
  const std::vector<SignalRef> requests = {{hash, 1789}, {hash, 1790}, {hash, 1781}, {hash, 1793}, {hash, 1846}};
  std::vector<SignalValue> answers = Answers(requests.size());
  ASSERT_EQ(c_kyvo_vireon6_get_signal(static_cast<int>(requests.size()), requests.data(), answers.data(),
                                      c.interfaceName, true, 5.0),
            0);

  const struct {
    double value;
    uint32_t decoded;
    const char* units;
  } expected[] = {
      {-5.0, 1789, "rotations per second"}, {10.0, 1790, "rotations"}, {12.0, 1781, "V"},
      {-2.5, 1794, "V"},                    {2.0, 1846, "rotations per second"},
  };
  const double device = c.fd ? std::fma(0.000256, static_cast<double>(deviceCounts), 0.0) : 0.0;
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].spn);
    EXPECT_EQ(answers[i].statusCode, 0);
    EXPECT_DOUBLE_EQ(answers[i].value, expected[i].value);
    EXPECT_EQ(answers[i].unitsKey, expected[i].decoded);
    EXPECT_STREQ(answers[i].units, expected[i].units);
    EXPECT_DOUBLE_EQ(answers[i].hwtimeStampSeconds, static_cast<double>(hwUs) / 1e6);
    EXPECT_DOUBLE_EQ(answers[i].swtimeStampSeconds, static_cast<double>(nowUs) / 1e6);
    EXPECT_DOUBLE_EQ(answers[i].ecutimeStampSeconds, device);
  }

  // Read alone, each signal gets the same answer as in the read of all of them.
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].spn);
    std::vector<SignalValue> alone = Answers(1);
    ASSERT_EQ(c_kyvo_vireon6_get_signal(1, &requests[i], alone.data(), c.interfaceName, false, 5.0), 0);
    EXPECT_EQ(alone[0].statusCode, answers[i].statusCode);
    EXPECT_EQ(alone[0].value, answers[i].value);
    EXPECT_EQ(alone[0].unitsKey, answers[i].unitsKey);
    EXPECT_EQ(alone[0].units, answers[i].units);
    EXPECT_EQ(alone[0].hwtimeStampSeconds, answers[i].hwtimeStampSeconds);
    EXPECT_EQ(alone[0].ecutimeStampSeconds, answers[i].ecutimeStampSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, VirtualNetworkBothTypes,
                         ::testing::Values(BusCase{"can0", true}, BusCase{"can1", false}),
                         [](const ::testing::TestParamInfo<BusCase>& info) {
                           return std::string(info.param.fd ? "CanFD" : "Can20");
                         });

TEST_F(VirtualNetworkRead, DeviceTimestampOutsideItsWindowIsDropped) {
  const uint64_t nowUs = static_cast<uint64_t>(SignalClock::NowUs());
  MotorDevice& motor = AddDevice("can0", 22, true);
  motor.Update([&](MotorFrames& f) { f.SetDeviceTimeCounts((nowUs - 30000) / 256); });  // 30 ms behind
  motor.Start();
  const SignalRef request{MotorHash(22), 1789};
  std::vector<SignalValue> answer = Answers(1);
  ASSERT_EQ(c_kyvo_vireon6_get_signal(1, &request, answer.data(), "can0", true, 5.0), 0);
  // No hardware stamp from the interface: the receive time stands in for it.
  EXPECT_DOUBLE_EQ(answer[0].hwtimeStampSeconds, static_cast<double>(nowUs) / 1e6);
  EXPECT_EQ(answer[0].ecutimeStampSeconds, 0.0);
}

TEST_F(VirtualNetworkRead, VariantFollowsTheLiveControlMode) {
  MotorDevice& motor = AddDevice("can0", 23, true);
  motor.Update([](MotorFrames& f) {
    f.SetRaw(1799, 13);
    f.SetSigned(1793, 100);
  });
  motor.Start();
  // The position carries a generation number, so a read can tell the frames sent after a
  // change from those still on their way; both come from the same copy of frame 61.
  const SignalRef requests[] = {{MotorHash(23), 1793}, {MotorHash(23), 1790}};
  struct Row {
    uint64_t mode;
    uint32_t decoded;
    const char* units;
    double value;
  };
  const Row rows[] = {{13, 1794, "V", 1.0}, {7, 1793, "fractional", 100.0 / 1024.0}, {22, 1795, "A", 10.0}};
  int generation = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ++generation;
    motor.Update([&](MotorFrames& f) {
      f.SetRaw(1799, row.mode);
      f.SetSigned(1790, generation * 4096);  // whole rotations
    });
    std::vector<SignalValue> answers = Answers(2);
    for (int i = 0; i < 1000 && answers[1].value != generation; ++i) {
      ASSERT_EQ(c_kyvo_vireon6_get_signal(2, requests, answers.data(), "can0", true, 5.0), 0);
    }
    ASSERT_EQ(answers[1].value, generation);
    EXPECT_EQ(answers[0].unitsKey, row.decoded);
    EXPECT_STREQ(answers[0].units, row.units);
    EXPECT_DOUBLE_EQ(answers[0].value, row.value);
  }
}

TEST_F(VirtualNetworkRead, WaitEndsWhenTheFramesArriveAfterTheCall) {
  MotorDevice& motor = AddDevice("can0", 24, true);
  motor.Update([](MotorFrames& f) { f.SetSigned(1789, 512); });
  const SignalRef requests[] = {{MotorHash(24), 1789}, {MotorHash(24), 1846}};
  std::vector<SignalValue> answers = Answers(2);
  // The device sends once; a read that does not wait takes that copy as soon as the bus has
  // stored it.
  motor.SendAll();
  ASSERT_TRUE(WaitUntil([&] { return c_kyvo_vireon6_get_signal(2, requests, answers.data(), "can0", false, 0) == 0; }));
  ASSERT_EQ(answers[0].statusCode, 0);

  // A waiting read needs frames sent after it began: with a silent device it times out and
  // still answers from the copies it has.
  answers = Answers(2);
  EXPECT_EQ(c_kyvo_vireon6_get_signal(2, requests, answers.data(), "can0", true, 0.05), StatusCode::RxTimeout);
  EXPECT_EQ(answers[0].statusCode, 0);
  EXPECT_DOUBLE_EQ(answers[0].value, 1.0);
  EXPECT_EQ(answers[1].statusCode, 0);

  // With the device sending again, a long wait ends with the next period's frames.
  motor.Start();
  const auto start = std::chrono::steady_clock::now();
  answers = Answers(2);
  EXPECT_EQ(c_kyvo_vireon6_get_signal(2, requests, answers.data(), "can0", true, 30.0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(VirtualNetworkRead, SignalsOfSeveralDevicesAndBusesInOneProgram) {
  MotorDevice& a = AddDevice("can0", 1, true);
  MotorDevice& b = AddDevice("can0", 2, true);
  MotorDevice& c = AddDevice("can1", 1, false);
  a.Update([](MotorFrames& f) { f.SetSigned(1789, 512 * 1); });
  b.Update([](MotorFrames& f) { f.SetSigned(1789, 512 * 2); });
  c.Update([](MotorFrames& f) { f.SetSigned(1789, 512 * 3); });
  a.Start();
  b.Start();
  c.Start();
  const SignalRef fdRequests[] = {{MotorHash(1), 1789}, {MotorHash(2), 1789}};
  std::vector<SignalValue> fd = Answers(2);
  ASSERT_EQ(c_kyvo_vireon6_get_signal(2, fdRequests, fd.data(), "can0", true, 5.0), 0);
  EXPECT_DOUBLE_EQ(fd[0].value, 1.0);
  EXPECT_DOUBLE_EQ(fd[1].value, 2.0);
  const SignalRef classicRequest{MotorHash(1), 1789};
  std::vector<SignalValue> classic = Answers(1);
  ASSERT_EQ(c_kyvo_vireon6_get_signal(1, &classicRequest, classic.data(), "can1", true, 5.0), 0);
  EXPECT_DOUBLE_EQ(classic[0].value, 3.0);
}

// Readers on several threads while the devices keep sending, on two buses through the
// hardware dispatcher: every read sees whole frames (velocity and position carry the same
// generation number, and signals of one frame share its timestamps), and each reader's
// receive timestamps never go back.
TEST_F(VirtualNetworkRead, ReadersOnSeveralThreadsSeeWholeFramesWhileTheyArrive) {
  MotorDevice& fdMotor = AddDevice("can0", 25, true);
  MotorDevice& classicMotor = AddDevice("can1", 26, false);
  const auto setGeneration = [](int generation) {
    return [generation](MotorFrames& f) {
      f.SetSigned(1789, generation * 512);   // generation rps
      f.SetSigned(1790, generation * 4096);  // generation rotations
    };
  };
  fdMotor.Update(setGeneration(1));
  classicMotor.Update(setGeneration(1));
  fdMotor.Start();
  classicMotor.Start();
  struct BusRequests {
    const char* name;
    SignalRef requests[2];
  };
  const BusRequests buses[] = {{"can0", {{MotorHash(25), 1789}, {MotorHash(25), 1790}}},
                               {"can1", {{MotorHash(26), 1789}, {MotorHash(26), 1790}}}};
  for (const BusRequests& bus : buses) {
    std::vector<SignalValue> first = Answers(2);
    ASSERT_EQ(c_kyvo_vireon6_get_signal(2, bus.requests, first.data(), bus.name, true, 5.0), 0) << bus.name;
  }

  std::atomic<bool> readersDone{false};
  std::atomic<int> errors{0};
  std::atomic<int> torn{0};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      double lastRx[2] = {0.0, 0.0};
      for (int i = 0; i < 1500; ++i) {
        const size_t b = static_cast<size_t>((i + t) % 2);
        std::vector<SignalValue> a = Answers(2);
        const int status = c_kyvo_vireon6_get_signal(2, buses[b].requests, a.data(), buses[b].name, false, 0.0);
        // Stale or out-of-sync frames (a slow sanitizer run) still carry their values.
        if (status < 0 || a[0].statusCode < 0 || a[1].statusCode < 0) {
          ++errors;
          continue;
        }
        if (a[0].value != a[1].value || a[0].value < 1.0 || a[0].hwtimeStampSeconds != a[1].hwtimeStampSeconds ||
            a[0].swtimeStampSeconds != a[1].swtimeStampSeconds) {
          ++torn;
        }
        if (a[0].swtimeStampSeconds < lastRx[b]) ++backwards;
        lastRx[b] = a[0].swtimeStampSeconds;
      }
    });
  }
  std::thread finisher([&] {
    for (auto& r : readers) r.join();
    readersDone = true;
  });
  // New generations while the readers run.
  for (int generation = 2; !readersDone; ++generation) {
    fdMotor.Update(setGeneration(generation));
    classicMotor.Update(setGeneration(generation));
    std::this_thread::sleep_for(1ms);  // pace of the changes, not a wait for the readers
  }
  finisher.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
}

}  // namespace
}  // namespace kyvo::test
