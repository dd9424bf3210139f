// One device used from several threads at once: signal lookups and refreshes, multi-signal
// reads, the connection test and reset detection, and control sends, while the firmware check
// runs for the first time. Run under ThreadSanitizer as well.
#include <barrier>
#include <thread>
#include <vector>

#include "device_api_fixture.h"
#include "test_requests.h"

namespace kyvo::test {
namespace {

using vireon6::BaseStatusSignal;
using vireon6::controls::EmptyControl;
using namespace units::literals;

TEST_F(DeviceApiSim, RefreshesAndControlSendsFromSeveralThreads) {
  TestDevice device{60, "ferrik q", ""};  // built before the device runs: the check is still to pass
  Start(kFerrikQKind, 60, "ferrik q");
  constexpr int kRounds = 150;
  std::barrier start(5);
  std::vector<std::thread> threads;
  // Each reader thread has signals of its own: a signal object is not shared between refreshes.
  for (uint16_t first : {1772, 1785}) {
    threads.emplace_back([&, first] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        device.LookupStatusSignal<double>(first, "A", true, true);
        auto& b = device.LookupStatusSignal<double>(static_cast<uint16_t>(first + 1), "B", true, false);
        auto& c = device.LookupStatusSignal<double>(static_cast<uint16_t>(first + 2), "C", true, false);
        BaseStatusSignal::RefreshAll(b, c);
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) device.SetControlPrivate(DutyCycleRequest{0.01 * (i % 50)});
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      device.SetControlPrivate(EmptyControl{});
      (void)device.GetAppliedControl()->GetName();
    }
  });
  threads.emplace_back([&] {
    auto checker = device.GetResetOccurredChecker();
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      device.IsConnected(1_s);
      device.HasResetOccurred();
      checker();
      device.GetFirmwareChecker().ReportIfTooOld();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(WaitUntil([&] {
    device.GetFirmwareChecker().ReportIfTooOld();
    return device.GetFirmwareChecker().GetStatus() == StatusCode::OK;
  }));
  EXPECT_TRUE(device.IsConnected(1_s));
  EXPECT_EQ(device.GetSignalNumbers().size(), 2u + 6u);
}

}  // namespace
}  // namespace kyvo::test
