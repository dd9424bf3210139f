#pragma once
// Shared by the tests of the stand-in motor controllers: the fixture (the simulation engine with
// the stand-in devices) and waits that feed enable while they poll, as a robot program's loop
// does, so the motor keeps its output while the test waits for what it reports.
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "platform/c_platform_exports.h"
#include "platform/runtime_state.h"

namespace kyvo::test {

// A device answers a configuration write within this on a loaded machine.
inline constexpr units::time::second_t kAnswer{5.0};

// The motor the tests' FerrikQEs drive: a brushless motor with its data cable. A FerrikQE drives
// nothing until its configuration selects its motor arrangement, as on the robot.
inline vireon6::configs::CommutationConfigs ArrangedMotor() {
  vireon6::configs::CommutationConfigs c;
  c.MotorArrangement = vireon6::signals::MotorArrangementValue::Tavik_JST;
  return c;
}

class StandinMotors : public DeviceApiSim {
 protected:
  // The robot program's enable feed: enabled for the next 100 ms.
  static void FeedEnable() { c_kyvo_vireon6_unmanaged_feed_enable(100); }

  // Feeds enable while it polls `condition`; true once the condition holds (within the wait's
  // generous bound for a loaded machine).
  static bool WhileEnabled(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      FeedEnable();
      return condition();
    });
  }

  // True once `read` comes within `tolerance` of `expected` while enable is fed; the message
  // shows the last value read.
  template <typename Read>
  static testing::AssertionResult Reaches(Read read, double expected, double tolerance) {
    double last = 0.0;
    if (WhileEnabled([&] {
          last = read();
          return std::fabs(last - expected) <= tolerance;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "reads " << last << ", expected " << expected;
  }

  // Feeds enable for `seconds` of wall time: for what must hold over a stretch of time (a limit
  // that keeps holding, a profile that runs its course). A loaded machine only lengthens it.
  static void EnabledFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      FeedEnable();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

}  // namespace kyvo::test
