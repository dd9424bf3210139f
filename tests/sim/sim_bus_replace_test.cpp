// Robot threads making bus calls of every kind (periodic registrations, one-shot sends, stops,
// waits, reads, stream sessions) while the simulated bus is reset, looked up again and
// cleared with its listeners: every call reaches a bus manager and answers as it should.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/can/bus_manager.h"
#include "platform/can/canbus_exports.h"
#include "sim/sim_canbus.h"
#include "sim/sim_test_fixture.h"

namespace kyvo::test {
namespace {

namespace can = kyvo::vireon::platform::can;
using kyvo::vireon::StatusCode;

class SimBusReplaceTest : public SimTest {};

TEST_F(SimBusReplaceTest, CallsOfEveryKindWhileTheBusIsReplaced) {
  std::atomic<bool> run{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      uint8_t d[8] = {static_cast<uint8_t>(t)};
      // Adding t shifts the starting kind for each thread, so the kinds overlap: at n = 0 thread 2
      // waits for messages while thread 0 registers a periodic frame, which thread 2 does at n =
      // 4, since (4 + 2) % 6 is 0.
      for (uint32_t n = 0; run.load(); ++n) {
        int status = -1;
        switch ((n + t) % 6) {
          case 0:
            can::CANComm_SendPeriodicMessage(0x100 + t, d, 8, 5, &status, "", false);
            if (status != 0) ++wrong;
            break;
          case 1: can::CANComm_SendMessage(0x100 + t, d, 8, &status, "", false); break;
          // 0x600 does arrive from the main loop, so a wait that ended on part of its set would be
          // counted as wrong.
          case 2: {
            const std::set<uint32_t> ids{0x500u + t, 0x600u};  // 0x500 + t never comes
            can::CANComm_WaitForMessages(ids, 2, &status, "", false);
            if (status != StatusCode::RxTimeout) ++wrong;
            break;
          }
          case 3: can::CANComm_StopPeriodicMessage(0x100 + t, nullptr, 0, &status, "", false); break;
          case 4: {
            can::canframe_t frame;
            // Whether 0x700 has reached the bus in place at this moment is a matter of timing, so
            // the status is not counted.
            can::CANComm_ReceiveMessage(0x700, frame, &status, "", false);
            break;
          }
          default: {
            uint32_t handle = 0;
            can::CANComm_OpenStreamSession(&handle, 0, 0, 4, &status, "", false);
            if (status != 0) ++wrong;
            // A replacement can fall between open and close, so the close must cope with a bus
            // manager that did not give out this handle.
            can::CANComm_CloseStreamSession(handle, "", false);
            break;
          }
        }
      }
    });
  }
  vireon::platform::NetworkListener listener = vireon::platform::SimRegisterNetworkListener();
  const uint8_t b[1] = {1};
  // Thirty rounds make ten resets, ten look-ups and ten clears.
  for (int i = 0; i < 30; ++i) {
    (void)listener.send(0x600, 1, b, 1);
    (void)listener.send(0x700, 1, b, 1);
    if (i % 3 == 0) {
      Engine().Reset();
    } else if (i % 3 == 1) {
      EXPECT_NE(Engine().GetBus(""), nullptr);
    } else {
      // The listener is given up before the clear and registered anew after it, because the next
      // round sends through it again.
      vireon::platform::SimDeregisterNetworkListener(std::move(listener));
      Engine().Clear();
      listener = vireon::platform::SimRegisterNetworkListener();
    }
  }
  // The flag must fall before the joins, or the callers would loop for ever; the count is read
  // after them, when no thread can still add to it.
  run.store(false);
  for (auto& c : callers) c.join();
  vireon::platform::SimDeregisterNetworkListener(std::move(listener));
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kyvo::test
