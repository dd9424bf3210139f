#pragma once
// Shared by the tests of the stand-in motor controllers: the fixture (the simulation engine with
// the stand-in devices) and a wait that feeds enable while it polls (support/enable_feed.h), as a
// robot program's loop does, so the motor keeps its output while the test waits for what it
// reports.
#include <cmath>
#include <sstream>
#include <string>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "platform/c_platform_exports.h"
#include "platform/runtime_state.h"
#include "support/enable_feed.h"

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
  // These tests poll fault flags and other signals a motor controller sends every 250 ms while
  // checking that nothing went wrong: a frame the busy machine delivered late is not a finding.
  void SetUp() override {
    DeviceApiSim::SetUp();
    ReportRecorder::IgnoreLateFrames(true);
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
};

}  // namespace kyvo::test
