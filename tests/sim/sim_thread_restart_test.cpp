// The engine's thread stops while no device exists and starts again with the next one. The time
// it did not run is not time the devices lived: the first step of a thread started again carries
// none of it, so a device made later does not begin with a late step (up to half a second of
// motion, in parts) within its first millisecond.
#include <chrono>
#include <thread>

#include "sim/sim_test_fixture.h"

namespace kyvo::test::thread_restart {
namespace {

using kyvo::vireon::StatusCode;

class SimThreadRestart : public SimTest {
 protected:
  // Waits (10 s at most) until device `id` of EchoPlugin<0> has had more than `updates` updates,
  // reading it under the engine's lock; the parts it recorded by then.
  static std::vector<std::array<uint16_t, 3>> PartsAfter(int32_t id, uint32_t updates) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::array<uint16_t, 3>> parts;
      bool more = false;
      Engine().ReadDevicesLocked([&] {
        const EchoDevice* d = EchoPlugin<0>::Device(id);
        more = d != nullptr && d->updates > updates;
        if (more) parts = d->parts;
      });
      if (more || std::chrono::steady_clock::now() > end) return parts;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(SimThreadRestart, TheFirstStepOfAThreadStartedAgainCarriesNoneOfTheTimeItWasStopped) {
  Engine().SetThreadEnabled(true);
  // The thread's own clock reads the test's time source, which moves only when the test moves it.
  struct Case {
    const char* what;
    int64_t stoppedForMs;
  } const cases[] = {{"stopped for 3 ms", 3}, {"stopped for 200 ms", 200}, {"stopped for 10 s", 10'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
    ASSERT_FALSE(PartsAfter(1, 0).empty()) << "the thread steps the device";
    Advance(5);
    uint32_t updates = 0;
    Engine().ReadDevicesLocked([&] { updates = EchoPlugin<0>::Device(1)->updates; });
    ASSERT_FALSE(PartsAfter(1, updates + 1).empty()) << "the thread steps the device";
    ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
    ASSERT_FALSE(Engine().IsThreadRunning()) << "no device: no thread";

    Advance(c.stoppedForMs);
    Engine().ReadDevicesLocked([&] {
      updates = EchoPlugin<0>::Device(1)->updates;
      EchoPlugin<0>::Device(1)->parts.clear();
    });
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
    const auto parts = PartsAfter(1, updates);
    ASSERT_FALSE(parts.empty()) << "the thread steps the device again";
    EXPECT_EQ(parts.front()[0], 0) << "the first step after the start carries no time";
    ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  }
}

}  // namespace
}  // namespace kyvo::test::thread_restart
