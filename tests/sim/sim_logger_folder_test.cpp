// The simulation build's signal logger and a log folder the program may not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/yarl_logger.h"
#include "log_writer/logger_accounting.h"
#include "log_writer/unprivileged_child.h"
#include "log_writer/writer_fixture.h"
#include "sim/sim_test_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;
using vireon::platform::can::YarlLogger;

class SimLoggerFolderTest : public SimTest {};

// Set to a folder it may not write, the logger keeps the folder it had. Its folder stops taking
// files after it was set: the start still answers OK (the logger runs), the report on standard
// error names the folder and the system's reason, the user values answered OK meanwhile are
// counted, and the file is opened as soon as the folder can be written again.
TEST_F(SimLoggerFolderTest, AFolderThatCannotBeWrittenIsRefusedOrReportedWithTheSystemsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vireon6::utils::SetTimeSource(nullptr);  // the writers' report spacing runs on the real clock
        ChildChecks checks;
        checks.Expect(BecomeUnprivileged(), "root could not become the user nobody");
        {
          TempDir dir;
          const std::filesystem::path kept = dir.path() / "kept";
          const std::filesystem::path readOnly = dir.path() / "read-only";
          const auto readOnlyMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
          std::filesystem::create_directory(kept);
          std::filesystem::create_directory(readOnly);
          std::filesystem::permissions(readOnly, readOnlyMode);
          YarlLogger logger;
          checks.Expect(logger.SetLoggerPath(kept.c_str()) == StatusCode::OK, "a folder it may write is taken");
          checks.Expect(logger.SetLoggerPath(readOnly.c_str()) == StatusCode::DirectoryMissing,
                        "a folder it may not write is refused as a missing one");
          checks.Expect(logger.GetLoggerPath() == kept.string(), "the folder set before is kept");

          std::filesystem::permissions(kept, readOnlyMode);
          checks.Expect(logger.Start() == StatusCode::OK, "the start answers OK");
          checks.Expect(logger.IsRunning(), "the logger runs");
          const uint64_t answered = LogValues(logger, "x", 5);
          checks.Expect(answered == 5, "user values are answered OK");
          const uint64_t passes = logger.PassCount();
          checks.Expect(WaitUntil([&] { return logger.PassCount() >= passes + 2; }), "the logger passes");
          checks.Expect(LogFiles(dir.path()).empty(), "no file while the folder cannot be written");
          std::filesystem::permissions(kept, std::filesystem::perms::owner_all);
          checks.Expect(WaitUntil([&] { return LogFiles(kept).size() == 1; }, std::chrono::seconds(30)),
                        "the file is opened once the folder can be written");
          checks.Expect(logger.Stop() == StatusCode::OK, "stop");
          const std::vector<std::filesystem::path> files = LogFiles(kept);
          const UserSignalTally tally = TallyUserSignals(files);
          checks.Expect(files.size() == 1 && tally.countedDropped == 5,
                        "the values logged while no file could be opened are counted in the file");
        }
        checks.Exit();
      },
      ::testing::ExitedWithCode(0),
      "\\[vireon\\] Signal Logger Failed to Start \\(Network: sim\\): could not create its folder "
      "[^ ]*/kept/[0-9_-]+/: Permission denied");
}

}  // namespace
}  // namespace kyvo::test
