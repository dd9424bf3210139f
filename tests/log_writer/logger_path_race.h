#pragma once
// A change of the log directory racing a Stop, for the signal-logger tests of both builds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "log/base_yarl_logger.h"

namespace kyvo::test {

// Round after round the logger runs, then one thread moves it to the other of two directories
// while another stops it, both let go at the same moment. However the two calls meet, both
// answer OK, the directory is the new one, and once both have returned the logger is stopped:
// a user value is refused as logged while stopped. The logger must be set to `first` before.
inline void ExpectStoppedAfterEveryStopRacingAPathChange(vireon::platform::can::BaseYarlLogger& logger,
                                                         const std::filesystem::path& first,
                                                         const std::filesystem::path& second, int rounds) {
  using vireon::StatusCode;
  int leftRunning = 0;
  int firstLeftRunning = -1;
  for (int round = 0; round < rounds; ++round) {
    const std::string to = (round % 2 == 0 ? second : first).string();
    ASSERT_EQ(logger.Start(), StatusCode::OK) << "round " << round;
    std::atomic<int> arrived{0};
    auto together = [&arrived] {
      arrived.fetch_add(1);
      while (arrived.load() < 2) std::this_thread::yield();
    };
    StatusCode moved = StatusCode::GeneralError;
    std::thread mover([&] {
      together();
      moved = logger.SetLoggerPath(to.c_str());
    });
    together();
    const StatusCode stopped = logger.Stop();
    mover.join();
    EXPECT_EQ(moved, StatusCode::OK) << "round " << round;
    EXPECT_EQ(stopped, StatusCode::OK) << "round " << round;
    EXPECT_EQ(logger.GetLoggerPath(), to) << "round " << round;

    const double value = round;
    const StatusCode logged =
        logger.LogUserSignal("AfterStop", "", "", vireon6::yarl::UserSchemaType{}, vireon6::yarl::UserDataType::Double,
                             reinterpret_cast<const uint8_t*>(&value), 8, 1.0);
    if (logger.IsRunning() || logged != StatusCode::LoggerNotRunning) {
      if (leftRunning++ == 0) firstLeftRunning = round;
      logger.Stop();
    }
  }
  EXPECT_EQ(leftRunning, 0) << "rounds of " << rounds << " that left the logger running after Stop returned, the first "
                            << firstLeftRunning;
}

}  // namespace kyvo::test
