// The logger entry points, the signal logger of this build, the logger manager, the
// diagnostics server stand-in, and the heartbeat thread's start and stop.
#include <chrono>
#include <filesystem>
#include <thread>

#include "diagnostics/vireon_diagnostics_server.h"
#include "log/yarl_logger.h"
#include "nsm_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace can = vireon::platform::can;
using vireon6::yarl::UserDataType;
using vireon6::yarl::UserSchemaType;

TEST_F(NsmTest, LogUserSignalStampsTheTimeSourcePlusTheOffsetNeverBelowZero) {
  g_fakeNowNs = 2'500'000'999;  // 2.500000999 s: whole microseconds count
  const uint8_t v = 7;
  struct Row {
    double offset;
    double expected;
  };
  for (const Row& row : {Row{0.0, 2.500000}, Row{0.25, 2.750000}, Row{-2.5, 0.0}, Row{-3.0, 0.0}}) {
    SCOPED_TRACE(row.offset);
    logger.records.clear();
    EXPECT_EQ(can::CANComm_LogUserSignal("s", "V", "", UserSchemaType{3}, UserDataType::Integer, &v, 1, row.offset), 0);
    ASSERT_EQ(logger.records.size(), 1u);
    EXPECT_DOUBLE_EQ(logger.records[0].timestamp, row.expected);
    EXPECT_EQ(logger.records[0].units, "V");
    EXPECT_EQ(logger.records[0].schemaType, 3);
    EXPECT_EQ(logger.records[0].dataType, 2);
  }
}

TEST_F(NsmTest, EntryPointsForwardToTheInstalledLogger) {
  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_TRUE(logger.running);
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_FALSE(logger.running);
  EXPECT_EQ(can::CANComm_GetLoggerPath(), "./logs");
  EXPECT_EQ(can::CANComm_AddUserSchema("x", UserSchemaType{1}, nullptr, 0), StatusCode::FeatureNotSupported);
  EXPECT_FALSE(can::CANComm_HasUserSchema("x", UserSchemaType{1}));
}

// The build's own logger (no test logger installed).
TEST(SignalLogger, RefusesUserSignalsWhileStopped) {
  can::BaseYarlLogger& log = can::SignalLogger();
  ASSERT_EQ(&log, can::YarlLogger::GetInstance());
  const uint8_t v = 1;
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_EQ(can::CANComm_LogUserSignal("s", "", "", UserSchemaType{0}, UserDataType::Boolean, &v, 1, 0),
            StatusCode::LoggerNotRunning);
  EXPECT_EQ(can::CANComm_AddUserSchema("x", UserSchemaType{0}, &v, 1), StatusCode::LoggerNotRunning);
  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_EQ(can::CANComm_LogUserSignal("s", "", "", UserSchemaType{0}, UserDataType::Boolean, &v, 1, 0), 0);
  EXPECT_EQ(can::CANComm_AddUserSchema("x", UserSchemaType{0}, &v, 1), 0);
  // No bus has a writer yet: the schema is kept for every writer to come, so it is known.
  EXPECT_TRUE(can::CANComm_HasUserSchema("x", UserSchemaType{0}));
  // Stopped, not disposed: the exit step's dispose is for good in a process (a start after it is
  // refused), and the tests after this one start the build's logger again.
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_FALSE(log.IsRunning());
}

TEST(SignalLogger, PathMustExistAndARunningLoggerRestarts) {
  TempDir dir;
  const std::string a = dir.path().string(), missing = a + "/missing";
  ASSERT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_EQ(can::CANComm_SetLoggerPath(missing.c_str()), StatusCode::DirectoryMissing);
  EXPECT_EQ(can::CANComm_GetLoggerPath(), "./logs");
  EXPECT_EQ(can::CANComm_SetLoggerPath(a.c_str()), 0);
  EXPECT_EQ(can::CANComm_GetLoggerPath(), a);
  EXPECT_TRUE(can::SignalLogger().IsRunning());
  EXPECT_EQ(can::CANComm_SetLoggerPath(a.c_str()), 0);  // same path: nothing changes
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(can::CANComm_SetLoggerPath(""), 0);  // the default directory, created when missing
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs"));
  EXPECT_EQ(can::CANComm_GetLoggerPath(), "./logs");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
}

TEST(DiagnosticsServer, CreatedWithItsSettingsAndDisposedOnce) {
  auto* server = vireon::diagnostics::VireonDiagnosticsServer::GetInstance();
  ASSERT_EQ(server, vireon::diagnostics::VireonDiagnosticsServer::GetInstance());
  EXPECT_EQ(server->GetPort(), 1250);
  EXPECT_EQ(server->GetStartDelayMs(), 5000);
  testing::internal::CaptureStderr();
  vireon::diagnostics::VireonDiagnosticsServer::DisposeInstance();
  vireon::diagnostics::VireonDiagnosticsServer::DisposeInstance();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[vireon-diagnostics] Server shutdown cleanly. (dur:", 0), 0u) << err;
  EXPECT_EQ(err.find("shutdown", err.find("shutdown") + 1), std::string::npos) << err;
}

TEST_F(NsmTest, HeartbeatThreadRunsUntilDisposedAndStopsWithOneMessage) {
  FeedEnabled();
  can::NetworkStateManager running(can::NetworkStateManager::Heartbeat::Thread);
  EXPECT_TRUE(running.IsRunning());
  ASSERT_EQ(running.SendPeriodicTxFrame("can0", Frame(0x10, 1), 10), 0);
  // The thread ticks by itself: the enable frame shows up within a short bounded wait.
  EXPECT_TRUE(kyvo::test::WaitUntil([&] { return !dispatcher.Calls(DispatcherCall::SendFrame).empty(); }));

  testing::internal::CaptureStderr();
  running.Dispose();
  running.Dispose();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[vireon] Library shutdown cleanly\n");
  EXPECT_FALSE(running.IsRunning());
  // A disposed manager forgot its networks but still answers.
  canframe_t out;
  EXPECT_EQ(running.GetLastTx("can0", 0x10, out), StatusCode::TxFailed);
  EXPECT_EQ(running.SendTxFrame("can0", Frame(0x11, 1)), 0);
}

}  // namespace
}  // namespace kyvo::test
