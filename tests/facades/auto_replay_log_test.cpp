// Replay-driven values in the log files of the hardware build's logger: a schema value's schema,
// added once as the value is registered, stays in the files the logger opens afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "hardware/replay_query.h"
#include "hardware/signal_logger.h"
#include "hardware/yarl_auto_replay.h"
#include "log/yarl_logger.h"
#include "log_writer/schema_files.h"
#include "platform/can/logger_entry_points.h"
#include "support/temp_dir.h"
#include "support/virtual_can_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test::facades {
namespace auto_replay_log_test {

using vireon::StatusCode;
using vireon::platform::can::YarlLogger;
using vireon6::SignalLogger;
using vireon6::YarlAutoReplay;
using vireon6::YarlSchemaType;
namespace fs = std::filesystem;

bool NotReplay() { return false; }

// One bus of the virtual network and the hardware build's logger over it, behind the entry
// points the facades call.
class AutoReplayLog : public ::testing::Test {
 protected:
  AutoReplayLog() : bench({{"can0", CANFD_MTU}}), logger(Options()) {}
  void SetUp() override {
    ASSERT_TRUE(bench.ok()) << bench.failure();
    vireon::platform::can::InstallSignalLogger(&logger);
    vireon6::detail::SetReplayQuery(&NotReplay);
  }
  void TearDown() override {
    logger.Stop();
    vireon::platform::can::InstallSignalLogger(nullptr);
    vireon6::detail::SetReplayQuery(nullptr);
  }
  YarlLogger::Options Options() {
    YarlLogger::Options o;
    o.engine = &bench.engine();
    return o;
  }
  // Everything handed to the logger before the call is in its file once two passes went by.
  bool Passes(uint64_t n) {
    const uint64_t target = logger.PassCount() + n;
    return WaitUntil([&] { return logger.PassCount() >= target; });
  }
  // The one file in `folder`, once it is there.
  static fs::path FileIn(const fs::path& folder) {
    std::vector<fs::path> files;
    EXPECT_TRUE(WaitUntil([&] {
      files = LogFiles(folder);
      return !files.empty();
    })) << folder;
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? fs::path() : files[0];
  }

  TempDir dir{"kyvo-auto-replay-log"};
  VirtualCanBench bench;
  YarlLogger logger;
};

TEST_F(AutoReplayLog, SchemaValuesAreInTheFileOfANewFolder) {
  const fs::path first = dir.path() / "first", second = dir.path() / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  ASSERT_EQ(SignalLogger::SetPath(first.c_str()), StatusCode::OK);
  ASSERT_EQ(SignalLogger::Start(), StatusCode::OK);
  const fs::path firstFile = FileIn(first);

  const std::string_view schema = "x:f64";
  uint8_t step = 1;
  YarlAutoReplay registry;
  registry.WithSchemaValue("pose", "Pose", static_cast<YarlSchemaType>(7), schema,
                           [&] { return std::span<const uint8_t>(&step, 1); }, nullptr);
  registry.Update();
  ASSERT_TRUE(Passes(2));

  ASSERT_EQ(SignalLogger::SetPath(second.c_str()), StatusCode::OK);
  EXPECT_TRUE(SignalLogger::HasSchema("Pose", static_cast<YarlSchemaType>(7)));
  const fs::path secondFile = FileIn(second);
  step = 2;
  registry.Update();
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(SignalLogger::Stop(), StatusCode::OK);

  const std::vector<std::pair<fs::path, uint8_t>> expected = {{firstFile, 1}, {secondFile, 2}};
  for (const auto& [file, value] : expected) {
    const SchemasInFile got = ReadSchemas(file, {"pose"});
    EXPECT_TRUE(got.complete) << file << "\n" << got.listing;
    EXPECT_EQ(got.definitions, (std::map<std::string, int>{{"Pose", 1}})) << file << "\n" << got.listing;
    EXPECT_EQ(got.values.at("pose"), StepValues({value})) << file;
  }
}

}  // namespace auto_replay_log_test
}  // namespace kyvo::test::facades
