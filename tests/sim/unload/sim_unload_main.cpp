// Loads the simulation build of the tools library, runs a simulated device on the simulated
// bus, and returns from main. The library's exit step must stop and join the engine thread
// and the bus threads. Each of the two threads that call into the plug-in (the engine
// thread, which steps the device, and the bus transmit thread, which sends a periodic frame
// to it) carries a thread-local object whose destructor runs only when the thread ends by
// itself; a thread still running at process exit is torn down without it. The test passes
// when both have ended: "all simulation threads ended" on standard output.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/can/canbus_exports.h"
#include "platform/sim_platform.h"
#include "sim/echo_plugin.h"
#include "sim/sim_plugin_registry.h"
#include "support/wait_until.h"

namespace {

std::atomic<int> g_ended{0};

struct ThreadEndWitness {
  bool armed = false;
  ~ThreadEndWitness() {
    if (armed && g_ended.fetch_add(1) + 1 == 2) {
      const char text[] = "all simulation threads ended\n";
      (void)!write(STDOUT_FILENO, text, std::strlen(text));
    }
  }
};

thread_local ThreadEndWitness t_witness;
std::atomic<bool> g_engineArmed{false};
std::atomic<bool> g_transmitArmed{false};

int32_t Init(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  const int32_t r = kyvo::test::EchoPlugin<0>::Init(host, api);
  // Wrap two entry points to arm the witness of the thread that runs them.
  static int32_t (*update)(void*, uint16_t) = api.Update;
  static int32_t (*robotFrameIn)(uint32_t, uint32_t, const void*) = api.RobotFrameIn;
  api.Update = [](void* handle, uint16_t dt) {
    if (!g_engineArmed.exchange(true)) t_witness.armed = true;
    return update(handle, dt);
  };
  api.RobotFrameIn = [](uint32_t arbId, uint32_t length, const void* data) {
    // Periodic frames come from the transmit thread.
    if (arbId == 0x0A0D0001 && !g_transmitArmed.exchange(true)) t_witness.armed = true;
    return robotFrameIn(arbId, length, data);
  };
  return r;
}

int Fail(const char* what) {
  std::printf("setup failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  namespace platform = kyvo::vireon::platform;
  platform::SetSimLibraryExport(platform::DeviceType::FerrikQ, &Init);
  if (platform::SimCreate(platform::DeviceType::FerrikQ, 1) != 0) return Fail("SimCreate");
  int status = -1;
  const uint8_t b[1] = {1};
  platform::can::CANComm_SendPeriodicMessage(0x0A0D0001, b, 1, 5, &status, "", false);
  if (status != 0) return Fail("periodic send");
  if (!kyvo::test::WaitUntil([] { return g_engineArmed && g_transmitArmed; })) {
    return Fail("threads never reached the plug-in");
  }
  std::fflush(stdout);
  return 0;
}
