// The simulation build's signal logger: one writer for the bus "sim", fed by a listener on
// the simulated network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "log/yarl_dump.h"
#include "log/yarl_logger.h"
#include "log_writer/logger_accounting.h"
#include "log_writer/schema_files.h"
#include "log_writer/writer_fixture.h"
#include "sim/sim_test_fixture.h"
#include "support/temp_dir.h"
#include "support/virtual_can_fixture.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;
using vireon::platform::can::YarlLogger;
using vireon6::yarl::UserDataType;
using vireon6::yarl::UserSchemaType;

class SimLoggerTest : public SimTest {
 protected:
  bool Passes(uint64_t n) {
    const uint64_t target = logger.PassCount() + n;
    return WaitUntil([&] { return logger.PassCount() >= target; });
  }

  TempDir dir{"kyvo-sim-logger"};
  YarlLogger logger;
};

TEST_F(SimLoggerTest, RobotFramesAndUserSignalsGoToTheSimBusFile) {
  ASSERT_EQ(logger.SetLoggerPath(dir.path().c_str()), StatusCode::OK);
  const uint8_t one = 1;
  EXPECT_EQ(logger.LogUserSignal("Enabled", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0),
            StatusCode::LoggerNotRunning);
  EXPECT_EQ(logger.ListenerId(), 0);

  ASSERT_EQ(logger.Start(), StatusCode::OK);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  const int64_t firstListener = logger.ListenerId();
  EXPECT_NE(firstListener, 0);
  EXPECT_EQ(logger.LogUserSignal("Enabled", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0),
            StatusCode::OK);
  const Bytes schema = {'a', ':', 'u', '8'};
  EXPECT_EQ(logger.AddUserSchema("S", UserSchemaType{2}, schema.data(), 4), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("S", UserSchemaType{2}));

  for (uint8_t n = 0; n < 5; ++n) {
    const uint8_t data[8] = {n, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(Engine().SendFrame(0x0204'0001u + n, data, 8), StatusCode::OK);
  }
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("S", UserSchemaType{2})) << "kept for the file of the next start";
  EXPECT_EQ(logger.ListenerId(), 0) << "the listener is deregistered";

  const auto files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("sim_", 0), 0u) << files[0];
  const LogContents log = ReadLog(files[0]);
  EXPECT_TRUE(log.complete);
  ASSERT_EQ(log.frames.size(), 5u);
  for (uint8_t n = 0; n < 5; ++n) {
    EXPECT_EQ(log.frames[n].header.idWord & vireon6::yarl::kYarlIdMask, 0x0204'0001u + n);
  }
  EXPECT_EQ(log.ValuesOf("Enabled"), (std::vector<Bytes>{Bytes{1}}));
  std::ostringstream listing;
  EXPECT_EQ(vireon6::yarl::DumpYarlFile(files[0].c_str(), listing), 0);
  EXPECT_NE(listing.str().find("adapter \"Simulation\""), std::string::npos) << listing.str();

  // A new start: a new writer with its own file and a new listener.
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  EXPECT_NE(logger.ListenerId(), 0);
  EXPECT_NE(logger.ListenerId(), firstListener);
  ASSERT_TRUE(Passes(1));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_EQ(LogFiles(dir.path()).size(), 2u);
}

// Producers log all the time while the logger is stopped and started again and again (one
// of them under the name of the writer's drop counter, as a double). Every value answered OK
// is in a file or in a file's drop count; while the logger is stopped, values are answered
// LoggerNotRunning.
TEST_F(SimLoggerTest, AStartAfterTheExitStepIsRefusedAndStartsNoThread) {
  ExpectAStartAfterTheExitStepRefused(logger, dir.path());
}

TEST_F(SimLoggerTest, EveryUserSignalAnsweredOkAroundStartsAndStopsIsInAFileOrCounted) {
  ASSERT_EQ(logger.SetLoggerPath(dir.path().c_str()), StatusCode::OK);
  UserSignalProducers producers(logger, 4);
  const int runs = StartAndStop(logger, 8, [&] { return Passes(2); });
  producers.Stop();
  ASSERT_EQ(runs, 8);
  EXPECT_EQ(producers.OtherAnswers(), 0u);
  ExpectEveryValueInAFileOrCounted(LogFiles(dir.path()), producers.AnsweredOk());
}

// User signals answered OK in a run that made no file (its log folder had gone) are counted
// in the file of the next run.
TEST_F(SimLoggerTest, UserSignalsOfARunWithoutAFileAreCountedInTheNextRunsFile) {
  const std::filesystem::path logs = dir.path() / "logs";
  std::filesystem::create_directory(logs);
  ASSERT_EQ(logger.SetLoggerPath(logs.c_str()), StatusCode::OK);
  std::filesystem::remove(logs);
  uint64_t answeredOk = 0;
  auto logValues = [&](int n) { answeredOk += LogValues(logger, "x", n); };
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  logValues(10);
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(LogFiles(dir.path()).empty());

  std::filesystem::create_directory(logs);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  logValues(5);
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);

  EXPECT_EQ(answeredOk, 15u);
  const auto files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const LogContents log = ReadLog(files[0]);
  EXPECT_EQ(log.ValuesOf("x").size(), 5u);
  EXPECT_EQ(log.ValuesOf("UserSignalsDropped"), (std::vector<Bytes>{BytesOf(int64_t{10})}));
}

// A program adds each schema once: one added while no file could open, then the folder changed
// and the logger stopped and started, and one added with a file open, are in every file opened
// afterwards, its folder gone and back included, once each, with every value written of them.
TEST_F(SimLoggerTest, EverySchemaAcceptedIsInEveryFileOpenedAfterwards) {
  namespace fs = std::filesystem;
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  for (const fs::path& p : {a, b, c}) fs::create_directory(p);
  ASSERT_EQ(logger.SetLoggerPath(a.c_str()), StatusCode::OK);
  fs::remove(a);
  const Bytes pose = {'x', ':', 'f', '6', '4'};
  const Bytes twist = {'w', ':', 'f', '6', '4'};
  const UserSchemaType kind{7};
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  ASSERT_TRUE(Passes(1));
  ASSERT_EQ(logger.AddUserSchema("Pose", kind, pose.data(), 5), StatusCode::OK) << "no file open";
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("Pose", kind)) << "kept while the logger is stopped";
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  ASSERT_EQ(logger.SetLoggerPath(b.c_str()), StatusCode::OK);

  std::vector<fs::path> seen;
  // The one file opened since the last call.
  auto newFile = [&] {
    fs::path fresh;
    EXPECT_TRUE(WaitUntil([&] {
      for (const fs::path& p : LogFiles(dir.path())) {
        if (std::find(seen.begin(), seen.end(), p) == seen.end()) fresh = p;
      }
      return !fresh.empty();
    }));
    seen.push_back(fresh);
    return fresh;
  };
  auto write = [&](uint8_t step) {
    EXPECT_EQ(logger.LogUserSignal("pose", "", "Pose", kind, UserDataType::SchemaValue, &step, 1, 0.0), StatusCode::OK);
    EXPECT_EQ(logger.LogUserSignal("twist", "", "Twist", kind, UserDataType::SchemaValue, &step, 1, 0.0),
              StatusCode::OK);
    EXPECT_TRUE(Passes(2));
  };
  std::vector<std::pair<fs::path, uint8_t>> expected;  // each file and the step it holds

  expected.push_back({newFile(), 1});
  ASSERT_EQ(logger.AddUserSchema("Twist", kind, twist.data(), 5), StatusCode::OK) << "a file is open";
  write(1);
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  expected.push_back({newFile(), 2});
  write(2);
  ASSERT_EQ(logger.SetLoggerPath(c.c_str()), StatusCode::OK);
  expected.push_back({newFile(), 3});
  write(3);
  // The folder goes with the file being written (lost with it), and comes back.
  fs::remove_all(c);
  ASSERT_TRUE(Passes(2));
  std::erase_if(seen, [](const fs::path& p) { return !fs::exists(p); });  // a name the next file may take
  fs::create_directory(c);
  expected.push_back({newFile(), 4});
  write(4);
  ASSERT_EQ(logger.Stop(), StatusCode::OK);

  for (const auto& [file, step] : expected) {
    if (step == 3) continue;  // removed with its folder (the next file may have taken its name)
    const SchemasInFile got = ReadSchemas(file, {"pose", "twist"});
    EXPECT_TRUE(got.complete) << file << "\n" << got.listing;
    EXPECT_EQ(got.definitions, (std::map<std::string, int>{{"Pose", 1}, {"Twist", 1}})) << file << "\n" << got.listing;
    EXPECT_EQ(got.values.at("pose"), StepValues({step})) << file;
    EXPECT_EQ(got.values.at("twist"), StepValues({step})) << file;
  }
}

// A device whose status frame runs at 1000 Hz on the engine's own thread, and a program that
// takes every frame the bus gives it until it stops the logger, run after run, each stop at
// another moment of the logger's cycle: every frame the program received while the logger
// listened is in that run's file, the last ones before Stop included.
TEST_F(SimLoggerTest, EveryFrameTheProgramReceivedBeforeStopIsInTheFile) {
  vireon6::utils::SetTimeSource(nullptr);  // the engine thread steps by the real clock
  Engine().SetThreadEnabled(true);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  constexpr uint32_t kStatus = EchoStatusId(1);
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    const std::filesystem::path runDir = dir.path() / std::to_string(run);
    std::filesystem::create_directory(runDir);
    ASSERT_EQ(logger.SetLoggerPath(runDir.c_str()), StatusCode::OK);
    ASSERT_EQ(logger.Start(), StatusCode::OK);
    ASSERT_TRUE(WaitUntil([&] { return logger.ListenerId() != 0; }));
    DrainRobotQueue();
    // 3 to 40 frames: the stops fall all over the logger's 20 ms cycle.
    const std::size_t wanted = 3 + static_cast<std::size_t>(run * 13 % 38);
    std::vector<uint32_t> received;
    ASSERT_TRUE(WaitUntil([&] {
      canframe_t frames[64];
      uint32_t n = 0;
      if (Engine().ReceiveFrames(frames, 64, &n, 5) == 0) {
        for (uint32_t i = 0; i < n; ++i) {
          if (frames[i].arbId != kStatus) continue;
          uint32_t counter = 0;
          std::memcpy(&counter, frames[i].data + 2, 4);
          received.push_back(counter);
        }
      }
      return received.size() >= wanted;
    }));
    ASSERT_EQ(logger.Stop(), StatusCode::OK);
    const auto files = LogFiles(runDir);
    ASSERT_EQ(files.size(), 1u);
    ExpectEveryReceivedFrameInTheFile(files[0], kStatus, received, 2);
  }
}

}  // namespace
}  // namespace kyvo::test
