// The simulation build's signal logger when a directory change meets a Stop.
#include <gtest/gtest.h>

#include "log/yarl_logger.h"
#include "log_writer/logger_path_race.h"
#include "sim/sim_test_fixture.h"
#include "support/temp_dir.h"

namespace kyvo::test {
namespace {

class SimLoggerPathRaceTest : public SimTest {
 protected:
  TempDir first{"kyvo-sim-logger-first"};
  TempDir second{"kyvo-sim-logger-second"};
  vireon::platform::can::YarlLogger logger;
};

// A directory change that stops and starts a running logger never starts it again after a
// Stop beside it returned.
TEST_F(SimLoggerPathRaceTest, StopRacingAPathChangeLeavesTheLoggerStopped) {
  ASSERT_EQ(logger.SetLoggerPath(first.path().c_str()), vireon::StatusCode::OK);
  ExpectStoppedAfterEveryStopRacingAPathChange(logger, first.path(), second.path(), 100);
}

}  // namespace
}  // namespace kyvo::test
