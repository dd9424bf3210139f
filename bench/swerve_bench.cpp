// One swerve drivetrain of four modules in the hardware build, on "can0" (CAN FD) of the
// virtual CAN network: the device classes, the control and signal exports, the hardware
// dispatcher, the bus manager and the SocketCAN bus with its receive and transmit threads.
// A peer socket plays the devices: every 4 ms it puts one frame of each status frame the
// odometry waits for on the bus (all 13 devices' frames; zeros, which read as a robot
// standing still), and every 250 ms each device's compliancy frame with the number this
// library expects, so the devices pass their firmware check as real ones do. See
// odometry_pass.h for the figures.
//
//   BM_OdometryPassLockedBody     the locked body of one pass alone
//   BM_OdometryPassCpu/0          the loop's CPU per pass against a bare 250 Hz thread; the
//                                 peer sends each period's frames at once
//   BM_OdometryPassCpu/1          the same with the frames spread over 2 ms of the period, as
//                                 devices with their own phases put them on a bus
#include <benchmark/benchmark.h>
#include <linux/can.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "hardware/parent_device.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "odometry_pass.h"
#include "platform/can/signal_plans.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::bench::odometry::Drivetrain;
namespace odometry = kyvo::bench::odometry;
namespace nw = kyvo::vireon6::networking;
using kyvo::test::VirtualCanBench;

// The arbitration ids of the frames that carry the pass's signals on a CAN FD bus.
std::vector<uint32_t> FramesOfThePass(Drivetrain& drivetrain) {
  const nw::SignalPlans& plans = nw::SignalPlans::For(nw::kNetworkTypeCanFD);
  std::vector<uint32_t> ids;
  for (const auto* signal :
       kyvo::vireon6::swerve::impl::OdometryPassProbe::Signals(drivetrain.GetOdometryThread())) {
    const nw::DeviceHashFields device = nw::DeviceHashFieldsOf(signal->GetDeviceIdentifier().deviceHash);
    ids.push_back(nw::FrameArbitrationId(plans.Of(signal->GetSpn()).descriptor.frameIndex, device.modelCode,
                                         device.deviceNumber));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

struct PlayedFrame {
  uint32_t id = 0;
  uint8_t data[64] = {};
};

// Each device's compliancy frame, holding the number this library expects.
std::vector<PlayedFrame> CompliancyFrames(Drivetrain& drivetrain) {
  const nw::SignalPlans& plans = nw::SignalPlans::For(nw::kNetworkTypeCanFD);
  const nw::SpnDescriptor& d = plans.Of(kyvo::vireon6::hardware::ParentDevice::kCompliancySpn).descriptor;
  const auto raw = static_cast<uint64_t>(kyvo::vireon::unmanaged::GetApiCompliancy());
  std::vector<uint32_t> devices;
  for (const auto* signal :
       kyvo::vireon6::swerve::impl::OdometryPassProbe::Signals(drivetrain.GetOdometryThread())) {
    devices.push_back(signal->GetDeviceIdentifier().deviceHash);
  }
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  std::vector<PlayedFrame> frames;
  for (const uint32_t hash : devices) {
    const nw::DeviceHashFields device = nw::DeviceHashFieldsOf(hash);
    PlayedFrame f;
    f.id = nw::FrameArbitrationId(d.frameIndex, device.modelCode, device.deviceNumber);
    for (uint16_t bit = 0; bit < d.bitLength && bit < 64; ++bit) {
      const unsigned at = d.bitOffset + bit;
      if (((raw >> bit) & 1u) != 0 && at < 512) f.data[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
    double decoded = -1.0;
    if (nw::FrameDecoder(f.id, f.data, sizeof f.data).Decode(d, &decoded) != kyvo::vireon::StatusCode::OK ||
        decoded != static_cast<double>(raw)) {
      std::fprintf(stderr, "compliancy frame of device %u does not read back\n", hash);
    }
    frames.push_back(f);
  }
  return frames;
}

// The devices' side: a thread that puts one CAN FD frame of each id on the bus every 4 ms,
// all at once or spread over `spreadUs` of the period.
class StatusPlayer {
 public:
  StatusPlayer(kyvo::vireon::platform::can::VirtualCanNetwork& network, Drivetrain& drivetrain, long spreadUs)
      : peer_(network, VirtualCanBench::kFdInterface),
        ids_(FramesOfThePass(drivetrain)),
        compliancy_(CompliancyFrames(drivetrain)),
        spreadUs_(spreadUs) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StatusPlayer() {
    stop_.store(true);
    thread_.join();
  }
  StatusPlayer(const StatusPlayer&) = delete;
  StatusPlayer& operator=(const StatusPlayer&) = delete;

 private:
  static void Advance(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000) {
      t.tv_nsec -= 1000000000;
      ++t.tv_sec;
    }
  }

  void Run() {
    const uint8_t zeros[64] = {};
    const long gapNs = ids_.size() > 1 ? spreadUs_ * 1000 / static_cast<long>(ids_.size() - 1) : 0;
    timespec period{};
    clock_gettime(CLOCK_MONOTONIC, &period);
    for (uint64_t n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
      if (n % 62 == 0) {
        for (const PlayedFrame& f : compliancy_) static_cast<void>(peer_.Send(f.id, f.data, sizeof f.data, true, true));
      }
      Advance(period, 4000000);
      timespec at = period;
      for (size_t i = 0; i < ids_.size(); ++i) {
        if (i == 0 || gapNs > 0) {
          while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
          }
        }
        static_cast<void>(peer_.Send(ids_[i], zeros, sizeof zeros, true, true));
        Advance(at, gapNs);
      }
    }
  }

  kyvo::vireon::platform::can::VirtualCanPeer peer_;
  const std::vector<uint32_t> ids_;
  const std::vector<PlayedFrame> compliancy_;
  const long spreadUs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The network and the bus stack, made once and kept for every benchmark of the program.
VirtualCanBench* Bench() {
  static VirtualCanBench* const bench = [] {
    auto* made = new VirtualCanBench({{VirtualCanBench::kFdInterface, CANFD_MTU}});
    if (!made->ok()) std::fprintf(stderr, "virtual CAN network: %s\n", made->failure().c_str());
    return made;
  }();
  return bench->ok() ? bench : nullptr;
}

// The drivetrain on "can0"; null, the benchmark skipped, when the network is not there.
std::unique_ptr<Drivetrain> DrivetrainOnTheBus(benchmark::State& state) {
  if (Bench() == nullptr) {
    state.SkipWithError("no virtual CAN bus");
    return nullptr;
  }
  return odometry::MakeDrivetrain(VirtualCanBench::kFdInterface);
}

void BM_OdometryPassLockedBody(benchmark::State& state) {
  auto drivetrain = DrivetrainOnTheBus(state);
  if (!drivetrain) return;
  StatusPlayer devices(Bench()->network(), *drivetrain, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // their first frames
  odometry::LockedBody(state, *drivetrain);
}
BENCHMARK(BM_OdometryPassLockedBody)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

void BM_OdometryPassCpu(benchmark::State& state) {
  auto drivetrain = DrivetrainOnTheBus(state);
  if (!drivetrain) return;
  StatusPlayer devices(Bench()->network(), *drivetrain, state.range(0) != 0 ? 2000 : 0);
  odometry::PassCpu(state, *drivetrain);
}
BENCHMARK(BM_OdometryPassCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
