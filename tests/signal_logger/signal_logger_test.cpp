// The signal logger service over the virtual CAN network: one file per bus with every frame,
// user signals and schemas fanned out, the log directory, buses that come and go, stopping
// under load, and the automatic-logging switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/logger_manager.h"
#include "log/yarl_dump.h"
#include "log/yarl_logger.h"
#include "log_writer/logger_accounting.h"
#include "log_writer/logger_path_race.h"
#include "log_writer/schema_files.h"
#include "log_writer/unprivileged_child.h"
#include "log_writer/writer_fixture.h"
#include "platform/c_platform_exports.h"
#include "platform/can/logger_entry_points.h"
#include "support/temp_dir.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::test::Bytes;
using kyvo::test::LogContents;
using kyvo::test::LogFiles;
using kyvo::test::ReadLog;
using kyvo::test::TallyUserSignals;
using kyvo::test::TempDir;
using kyvo::test::UserSignalTally;
using kyvo::test::VirtualCanBench;
using kyvo::test::WaitUntil;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::CANComm_AddUserSchema;
using kyvo::vireon::platform::can::CANComm_GetLoggerPath;
using kyvo::vireon::platform::can::CANComm_HasUserSchema;
using kyvo::vireon::platform::can::CANComm_LogUserSignal;
using kyvo::vireon::platform::can::CANComm_SetLoggerPath;
using kyvo::vireon::platform::can::CANComm_StartLogger;
using kyvo::vireon::platform::can::CANComm_StopLogger;
using kyvo::vireon::platform::can::InstallSignalLogger;
using kyvo::vireon::platform::can::LoggerManager;
using kyvo::vireon::platform::can::VirtualCanPeer;
using kyvo::vireon::platform::can::YarlLogger;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
namespace fs = std::filesystem;

// A writer environment that keeps the real file system and clocks, and collects reports
// (from the logger thread) under a lock. A report may be held up to look at the logger
// while a writer is in the middle of its final output.
struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> texts;
  std::string holdOn;  // a report containing this waits until released
  bool holding = false;
  bool released = true;

  kyvo::vireon6::yarl::YarlWriterEnvironment Environment() {
    auto env = kyvo::vireon6::yarl::YarlWriterEnvironment::Default();
    env.report = [this](bool, const std::string& text) {
      std::unique_lock<std::mutex> lock(m);
      texts.push_back(text);
      if (!holdOn.empty() && text.find(holdOn) != std::string::npos) {
        holding = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
      }
    };
    return env;
  }
};

// Three buses of the virtual network, a logger over their engine whose bus list the test
// can thin out, and peers that put traffic on them.
class SignalLoggerTest : public ::testing::Test {
 protected:
  SignalLoggerTest()
      : bench({{"can0", CANFD_MTU}, {"can1", CAN_MTU}, {"can2", CAN_MTU}}),
        logger(Options()) {}

  void SetUp() override {
    ASSERT_TRUE(bench.ok()) << bench.failure();
    for (const char* name : {"can0", "can1", "can2"}) {
      peers.push_back(std::make_unique<VirtualCanPeer>(bench.network(), name));
    }
    ASSERT_EQ(logger.SetLoggerPath(dir.path().c_str()), StatusCode::OK);
  }
  void TearDown() override {
    InstallSignalLogger(nullptr);
    logger.Stop();
  }

  YarlLogger::Options Options() {
    YarlLogger::Options o;
    o.engine = &bench.engine();
    o.busList = [this] {
      busListCalls.fetch_add(1);
      std::vector<std::string> names = bench.engine().GetCANbusList();
      std::lock_guard<std::mutex> lock(hiddenMutex);
      std::erase_if(names, [this](const std::string& n) { return hidden.count(n) != 0; });
      return names;
    };
    o.writerEnvironment = reports.Environment();
    return o;
  }
  void Hide(const std::string& name, bool hide) {
    std::lock_guard<std::mutex> lock(hiddenMutex);
    if (hide) {
      hidden.insert(name);
    } else {
      hidden.erase(name);
    }
  }

  // Waits until the logger thread has gone through `n` more passes: everything sent before
  // the call has then been read and flushed, and at least 20 ms per pass have gone by.
  // Waits for the passes up to a minute, far beyond what a loaded sanitized run takes.
  bool Passes(uint64_t n, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const uint64_t target = logger.PassCount() + n;
    return WaitUntil([&] { return logger.PassCount() >= target; }, limit);
  }
  bool StartAndFindBuses(size_t count = 3) {
    if (logger.Start() != StatusCode::OK) return false;
    return WaitUntil([&] { return logger.LoggedBuses().size() == count; });
  }
  void Send(size_t bus, uint32_t id, uint8_t n) {
    const uint8_t data[8] = {n, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_GT(peers[bus]->Send(id, data, 8), 0);
  }
  // Frames on bus 0 and on `other` (0x400 + bus) until `done`.
  std::thread Traffic(const std::atomic<bool>& done, size_t other) {
    return std::thread([this, &done, other] {
      uint8_t n = 0;
      while (!done.load()) {
        const uint8_t data[8] = {n++, 0, 0, 0, 0, 0, 0, 0};
        peers[0]->Send(0x400, data, 8);
        peers[other]->Send(0x400 + static_cast<uint32_t>(other), data, 8);
        // About the frame rate of a busy bus; the virtual network itself has no wire time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // The one file of a bus below the test directory.
  fs::path FileOf(const std::string& bus) {
    fs::path found;
    int count = 0;
    for (const fs::path& p : LogFiles(dir.path())) {
      if (p.filename().string().rfind(bus + "_", 0) == 0) {
        found = p;
        ++count;
      }
    }
    EXPECT_EQ(count, 1) << bus;
    return found;
  }
  static std::vector<uint32_t> FrameIds(const LogContents& log) {
    std::vector<uint32_t> ids;
    for (const auto& f : log.frames) ids.push_back(f.header.idWord & kyvo::vireon6::yarl::kYarlIdMask);
    return ids;
  }

  TempDir dir{"kyvo-signal-logger"};
  VirtualCanBench bench;
  Reports reports;
  std::mutex hiddenMutex;
  std::set<std::string> hidden;
  // Refreshes of the bus list: each, but the one that makes a bus's writer, logs "CANBusIsUp"
  // for every bus listed.
  std::atomic<uint64_t> busListCalls{0};
  YarlLogger logger;
  std::vector<std::unique_ptr<VirtualCanPeer>> peers;
};

TEST_F(SignalLoggerTest, EveryBusGetsOneReadableFileWithItsFramesBusUpRecordsAndTheUserSignals) {
  InstallSignalLogger(&logger);
  ASSERT_TRUE(StartAndFindBuses());
  EXPECT_EQ(logger.LoggedBuses(), (std::vector<std::string>{"can0", "can1", "can2"}));

  const Bytes schema = {'x', ':', 'f', '6', '4'};
  ASSERT_EQ(CANComm_AddUserSchema("Pose", UserSchemaType{3}, schema.data(), 5), StatusCode::OK);
  EXPECT_TRUE(CANComm_HasUserSchema("Pose", UserSchemaType{3})) << "every writer holds it";
  EXPECT_FALSE(CANComm_HasUserSchema("Pose", UserSchemaType{4}));
  for (size_t bus = 0; bus < 3; ++bus) {
    for (uint8_t n = 0; n < 20; ++n) Send(bus, 0x100 + static_cast<uint32_t>(bus), n);
  }
  const double volts = 12.5;
  ASSERT_EQ(CANComm_LogUserSignal("Voltage", "V", "", UserSchemaType{}, UserDataType::Double,
                                  reinterpret_cast<const uint8_t*>(&volts), 8, 0.0),
            StatusCode::OK);
  // Long enough for a refresh after the one that made the writers: bus-up records.
  ASSERT_TRUE(Passes(8));
  ASSERT_EQ(CANComm_StopLogger(), StatusCode::OK);

  EXPECT_TRUE(CANComm_HasUserSchema("Pose", UserSchemaType{3})) << "kept for the files of the next start";
  EXPECT_EQ(CANComm_LogUserSignal("Voltage", "V", "", UserSchemaType{}, UserDataType::Double,
                                  reinterpret_cast<const uint8_t*>(&volts), 8, 0.0),
            StatusCode::LoggerNotRunning);
  EXPECT_EQ(CANComm_AddUserSchema("Pose", UserSchemaType{3}, schema.data(), 5), StatusCode::LoggerNotRunning);

  ASSERT_EQ(LogFiles(dir.path()).size(), 3u);
  for (size_t bus = 0; bus < 3; ++bus) {
    const std::string name = "can" + std::to_string(bus);
    const fs::path file = FileOf(name);
    const LogContents log = ReadLog(file);
    EXPECT_TRUE(log.complete) << name;
    EXPECT_EQ(FrameIds(log), std::vector<uint32_t>(20, 0x100 + static_cast<uint32_t>(bus))) << name;
    for (uint8_t n = 0; n < 20; ++n) EXPECT_EQ(log.frames[n].payload.at(0), n) << name;
    EXPECT_EQ(log.ValuesOf("Voltage"), (std::vector<Bytes>{kyvo::test::BytesOf(volts)})) << name;
    EXPECT_EQ(log.schemaNames.size(), 1u) << name;
    const std::vector<Bytes> up = log.ValuesOf("CANBusIsUp");
    ASSERT_FALSE(up.empty()) << name;
    for (const Bytes& b : up) EXPECT_EQ(b, (Bytes{1})) << name;
    std::ostringstream listing;
    EXPECT_EQ(kyvo::vireon6::yarl::DumpYarlFile(file.c_str(), listing), 0) << listing.str();
  }
}

TEST_F(SignalLoggerTest, StartAndStopTwiceAndUserCallsOutsideARun) {
  const uint8_t one = 1;
  EXPECT_EQ(logger.LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0),
            StatusCode::LoggerNotRunning);
  EXPECT_FALSE(logger.HasUserSchema("s", UserSchemaType{}));
  EXPECT_EQ(logger.Stop(), StatusCode::OK) << "stopping a stopped logger changes nothing";

  // No bus up: the start still succeeds and user signals are dropped without error.
  Hide("can0", true);
  Hide("can1", true);
  Hide("can2", true);
  EXPECT_EQ(logger.Start(), StatusCode::OK);
  EXPECT_TRUE(logger.IsRunning());
  EXPECT_EQ(logger.LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0), StatusCode::OK);
  EXPECT_FALSE(logger.HasUserSchema("s", UserSchemaType{})) << "no writer holds anything";
  EXPECT_EQ(logger.Start(), StatusCode::OK) << "a second start changes nothing";
  EXPECT_TRUE(Passes(2));
  EXPECT_TRUE(logger.LoggedBuses().empty());
  EXPECT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_FALSE(logger.IsRunning());
  EXPECT_TRUE(LogFiles(dir.path()).empty());
}

TEST_F(SignalLoggerTest, AStartAfterTheExitStepIsRefusedAndStartsNoThread) {
  kyvo::test::ExpectAStartAfterTheExitStepRefused(logger, dir.path());
}

TEST_F(SignalLoggerTest, SetLoggerPathCases) {
  TempDir other{"kyvo-signal-logger-other"};
  const std::string base = dir.path().string();
  std::string_view before = logger.GetLoggerPath();
  EXPECT_EQ(before, base);
  ASSERT_TRUE(StartAndFindBuses());
  uint64_t runPasses = 0;

  struct Case {
    std::string path;
    int32_t status;
    bool restarts;
  };
  const fs::path regularFile = other.WriteFile("not-a-directory", "x");
  const std::vector<Case> cases = {
      {base + "/missing", StatusCode::DirectoryMissing, false},
      // Files cannot be written into a regular file: refused like a missing directory.
      {regularFile.string(), StatusCode::DirectoryMissing, false},
      {base, StatusCode::OK, false},         // the directory in use: nothing happens
      {base + "/", StatusCode::OK, true},    // another text for it: a restart
      {other.path().string(), StatusCode::OK, true},
  };
  std::string current = base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(Passes(1));
    runPasses = logger.PassCount();
    EXPECT_EQ(logger.SetLoggerPath(c.path.c_str()), c.status);
    if (c.status == StatusCode::OK) current = c.path;
    EXPECT_EQ(logger.GetLoggerPath(), current);
    EXPECT_TRUE(logger.IsRunning());
    // A restart starts the pass count afresh; without one it only grows.
    if (c.restarts) {
      EXPECT_TRUE(WaitUntil([&] { return logger.LoggedBuses().size() == 3; }));
    } else {
      EXPECT_GE(logger.PassCount(), runPasses);
    }
  }
  // The view handed out before stays readable after the directory changed.
  EXPECT_EQ(std::string(before), base);
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  // Two runs wrote into the first directory (before and after the trailing "/"), one into the other.
  EXPECT_EQ(LogFiles(dir.path()).size(), 6u);
  EXPECT_EQ(LogFiles(other.path()).size(), 3u);
}

TEST_F(SignalLoggerTest, ABusThatLeavesAndComesBackKeepsItsWriterAndFile) {
  ASSERT_TRUE(StartAndFindBuses());
  Send(1, 0x201, 0);
  ASSERT_TRUE(Passes(1));
  Hide("can1", true);
  ASSERT_TRUE(Passes(7));  // refreshes without the bus
  Send(1, 0x202, 1);       // its socket is still read
  ASSERT_TRUE(Passes(1));
  EXPECT_EQ(logger.LoggedBuses().size(), 3u) << "a bus that left keeps its entry";
  Hide("can1", false);
  ASSERT_TRUE(Passes(7));
  Send(1, 0x203, 2);
  ASSERT_TRUE(Passes(1));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);

  const LogContents log = ReadLog(FileOf("can1"));
  EXPECT_TRUE(log.complete);
  EXPECT_EQ(FrameIds(log), (std::vector<uint32_t>{0x201, 0x202, 0x203}));
  EXPECT_FALSE(log.ValuesOf("CANBusIsUp").empty());
}

TEST_F(SignalLoggerTest, TheFinalFileOutputOfAStopHoldsNoLockThatUserSignalsTake) {
  ASSERT_TRUE(StartAndFindBuses());
  for (uint8_t n = 0; n < 50; ++n) Send(0, 0x300, n);
  {
    std::lock_guard<std::mutex> lock(reports.m);
    reports.holdOn = "Stopped";
    reports.released = false;
  }
  std::thread stopper([&] { logger.Stop(); });
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(reports.m);
    held = reports.cv.wait_for(lock, std::chrono::seconds(10), [&] { return reports.holding; });
  }
  EXPECT_TRUE(held) << "a writer reports the close of its file";
  // A writer is in the middle of closing its file: the bus map's lock is free, and user
  // signals (the heartbeat's enable state) are answered at once.
  EXPECT_TRUE(logger.LoggedBuses().empty());
  const uint8_t one = 1;
  EXPECT_EQ(logger.LogUserSignal("RobotEnable", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0),
            StatusCode::LoggerNotRunning);
  {
    std::lock_guard<std::mutex> lock(reports.m);
    reports.released = true;
  }
  reports.cv.notify_all();
  stopper.join();
  EXPECT_EQ(LogFiles(dir.path()).size(), 3u);
}

// User signals that overflow a writer's queue while its thread is busy: every call still
// succeeds (the newest entry is always queued), and each file and a report tell how many
// older ones were dropped.
TEST_F(SignalLoggerTest, AnOverflowingUserSignalQueueIsCountedInEveryFileAndReported) {
  {
    std::lock_guard<std::mutex> lock(reports.m);
    reports.holdOn = "Signal Logger Started (Network: can0)";
    reports.released = false;
  }
  ASSERT_TRUE(StartAndFindBuses());
  {
    std::unique_lock<std::mutex> lock(reports.m);
    ASSERT_TRUE(reports.cv.wait_for(lock, std::chrono::seconds(30), [&] { return reports.holding; }));
  }
  // The logger thread waits in its first pass; nothing is written meanwhile.
  const std::size_t logged = kyvo::vireon6::yarl::YarlWriter::kMaxPendingUserSignals + 904;
  int refused = 0;
  for (std::size_t i = 0; i < logged; ++i) {
    const double v = static_cast<double>(i);
    refused += logger.LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Double,
                                    reinterpret_cast<const uint8_t*>(&v), 8, 1.0) != StatusCode::OK;
  }
  EXPECT_EQ(refused, 0);
  {
    std::lock_guard<std::mutex> lock(reports.m);
    reports.released = true;
  }
  reports.cv.notify_all();
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);

  for (const char* bus : {"can0", "can1", "can2"}) {
    const LogContents log = ReadLog(FileOf(bus));
    EXPECT_TRUE(log.complete) << bus;
    EXPECT_EQ(log.ValuesOf("x").size(), kyvo::vireon6::yarl::YarlWriter::kMaxPendingUserSignals) << bus;
    EXPECT_EQ(log.ValuesOf("UserSignalsDropped"), (std::vector<Bytes>{kyvo::test::BytesOf(int64_t{904})})) << bus;
    std::lock_guard<std::mutex> lock(reports.m);
    const std::string text = std::string("[vireon] Signal Logger: user signals dropped before they reached the log "
                                         "file: 904 (Network: ") + bus + ")";
    EXPECT_EQ(std::count(reports.texts.begin(), reports.texts.end(), text), 1) << bus;
  }
}

// A log folder that vanished after it was set: the start and the user signals still answer
// OK, as callers expect of them, and the reports say that nothing is written and how much
// was dropped.
TEST_F(SignalLoggerTest, AMissingLogFolderIsReportedWithTheUserSignalsItCostWhileCallsStillSucceed) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directory(logs);
  ASSERT_EQ(logger.SetLoggerPath(logs.c_str()), StatusCode::OK);
  fs::remove(logs);
  ASSERT_TRUE(StartAndFindBuses());
  const uint8_t one = 1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(logger.LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Boolean, &one, 1, 1.0), StatusCode::OK);
  }
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(LogFiles(dir.path()).empty());
  std::lock_guard<std::mutex> lock(reports.m);
  for (const char* bus : {"can0", "can1", "can2"}) {
    const std::string network = std::string(" (Network: ") + bus + ")";
    // The report names the folder that could not be made and the system's reason.
    const std::string failed = "[vireon] Signal Logger Failed to Start" + network +
                               ": could not create its folder " + logs.string() + "/" +
                               kyvo::vireon6::yarl::YarlRunFolder() + ": No such file or directory";
    EXPECT_NE(std::find(reports.texts.begin(), reports.texts.end(), failed), reports.texts.end())
        << bus << kyvo::test::JoinedTexts(reports.texts);
    uint64_t dropped = 0;
    const std::string prefix = "[vireon] Signal Logger: user signals dropped before they reached the log file: ";
    for (const std::string& t : reports.texts) {
      if (t.rfind(prefix, 0) == 0 && t.size() > network.size() && t.compare(t.size() - network.size(), network.size(), network) == 0) {
        dropped += std::stoull(t.substr(prefix.size()));
      }
    }
    EXPECT_GE(dropped, 10u) << bus;
  }
}

TEST_F(SignalLoggerTest, StopUnderLoadEndsEveryThreadAndKeepsEveryFileReadable) {
  InstallSignalLogger(&logger);
  ASSERT_TRUE(StartAndFindBuses());
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      const std::string name = "producer" + std::to_string(p);
      double v = 0;
      while (!done.load()) {
        v += 1;
        const StatusCode s = CANComm_LogUserSignal(name, "", "", UserSchemaType{}, UserDataType::Double,
                                                   reinterpret_cast<const uint8_t*>(&v), 8, 0.0);
        if (s == StatusCode::LoggerNotRunning) refused.fetch_add(1);
        CANComm_HasUserSchema("none", UserSchemaType{});
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  std::thread traffic = Traffic(done, 1);
  EXPECT_TRUE(Passes(3, std::chrono::seconds(30)));
  EXPECT_EQ(CANComm_StopLogger(), StatusCode::OK);
  EXPECT_TRUE(WaitUntil([&] { return refused.load() > 0; })) << "producers see the stopped logger";
  EXPECT_EQ(CANComm_StartLogger(), StatusCode::OK);
  EXPECT_TRUE(Passes(3, std::chrono::seconds(30)));
  EXPECT_EQ(CANComm_StopLogger(), StatusCode::OK);
  done = true;
  for (std::thread& t : producers) t.join();
  traffic.join();

  const std::vector<fs::path> files = LogFiles(dir.path());
  EXPECT_GE(files.size(), 4u);
  for (const fs::path& f : files) {
    const LogContents log = ReadLog(f);
    EXPECT_TRUE(log.complete) << f;
  }
}

// A device that sends a frame every millisecond, and a program whose own socket on the bus
// takes every frame until it stops the logger, run after run, each stop at another moment of
// the logger's cycle: every frame the program received while the logger listened is in that
// run's file, the last ones before Stop included.
TEST_F(SignalLoggerTest, EveryFrameTheProgramReceivedBeforeStopIsInTheFile) {
  Hide("can1", true);
  Hide("can2", true);
  VirtualCanPeer program(bench.network(), "can0");
  ASSERT_TRUE(program.IsOpen());
  constexpr uint32_t kId = 0x0204'0001;
  std::atomic<bool> done{false};
  std::thread device([&] {
    uint32_t counter = 0;
    auto next = std::chrono::steady_clock::now();
    while (!done.load()) {
      uint8_t data[8] = {};
      std::memcpy(data, &counter, 4);
      if (peers[0]->Send(kId, data, 8) > 0) ++counter;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      thread.join();
    }
  } join{done, device};
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    const fs::path runDir = dir.path() / std::to_string(run);
    fs::create_directory(runDir);
    ASSERT_EQ(logger.SetLoggerPath(runDir.c_str()), StatusCode::OK);
    ASSERT_TRUE(StartAndFindBuses(1));
    // 3 to 40 frames: the stops fall all over the logger's cycle.
    const std::size_t wanted = 3 + static_cast<std::size_t>(run * 13 % 38);
    std::vector<uint32_t> received;
    canfd_frame frame{};
    while (program.Receive(frame, 0) > 0) {
    }
    ASSERT_TRUE(WaitUntil([&] {
      if (program.Receive(frame, 5) > 0 && (frame.can_id & CAN_EFF_MASK) == kId) {
        uint32_t counter = 0;
        std::memcpy(&counter, frame.data, 4);
        received.push_back(counter);
      }
      return received.size() >= wanted;
    }));
    ASSERT_EQ(logger.Stop(), StatusCode::OK);
    const std::vector<fs::path> files = LogFiles(runDir);
    ASSERT_EQ(files.size(), 1u);
    kyvo::test::ExpectEveryReceivedFrameInTheFile(files[0], kId, received, 0);
  }
}

// Starts, stops and directory changes from threads of their own while frames arrive and
// producers log values at the edges (empty and long names, bytes that are no UTF-8, NaN and
// infinite times, large arrays): every call answers, and every file left behind is whole.
TEST_F(SignalLoggerTest, StartStopAndSetPathFromSeveralThreadsLeaveOnlyWholeFiles) {
  InstallSignalLogger(&logger);
  TempDir other{"kyvo-signal-logger-other"};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  const std::string longName(5000, 'n');
  const std::string notUtf8("\xFF\xFE\xC0\x80 \x00 end", 10);
  const std::vector<double> large(2000, 0.5);
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&, p] {
      double v = 0;
      const double times[] = {0.0, std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300, -1e300};
      for (int i = 0; !done.load(); ++i) {
        v += 1;
        const double t = times[static_cast<std::size_t>(i) % std::size(times)];
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
        CANComm_LogUserSignal("p" + std::to_string(p), "units", "", UserSchemaType{}, UserDataType::Double, bytes, 8, t);
        CANComm_LogUserSignal("", "", "", UserSchemaType{}, UserDataType::Double, bytes, 8, t);
        if (i % 20 == 0) {
          CANComm_LogUserSignal(longName, notUtf8, "", UserSchemaType{}, UserDataType::String,
                                reinterpret_cast<const uint8_t*>(notUtf8.data()), static_cast<uint32_t>(notUtf8.size()), t);
        }
        if (i % 200 == 0) {
          CANComm_LogUserSignal("large", "", "", UserSchemaType{}, UserDataType::DoubleArray,
                                reinterpret_cast<const uint8_t*>(large.data()),
                                static_cast<uint32_t>(large.size() * sizeof(double)), t);
        }
        const uint8_t schema[] = {'s'};
        if (!CANComm_HasUserSchema("S", UserSchemaType{})) CANComm_AddUserSchema("S", UserSchemaType{}, schema, 1);
        CANComm_LogUserSignal("sv", "", "S", UserSchemaType{}, UserDataType::SchemaValue, schema, 1, t);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  threads.push_back(Traffic(done, 2));
  std::atomic<int> refused{0};
  std::thread starter([&] {
    for (int i = 0; i < 4; ++i) {
      refused += CANComm_StartLogger() != StatusCode::OK;
      refused += CANComm_StopLogger() != StatusCode::OK;
    }
  });
  std::thread mover([&] {
    for (int i = 0; i < 4; ++i) {
      refused += CANComm_SetLoggerPath((i % 2 == 0 ? other.path() : dir.path()).c_str()) != StatusCode::OK;
    }
  });
  starter.join();
  mover.join();
  EXPECT_EQ(CANComm_StartLogger(), StatusCode::OK);
  EXPECT_TRUE(Passes(3, std::chrono::seconds(30)));
  EXPECT_EQ(CANComm_StopLogger(), StatusCode::OK);
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);

  std::vector<fs::path> files = LogFiles(dir.path());
  for (const fs::path& f : LogFiles(other.path())) files.push_back(f);
  EXPECT_GE(files.size(), 3u);
  for (const fs::path& f : files) {
    std::ostringstream listing;
    EXPECT_EQ(kyvo::vireon6::yarl::DumpYarlFile(f.c_str(), listing), 0) << f;
  }
}

// A directory change that stops and starts a running logger never starts it again after a
// Stop beside it returned.
TEST_F(SignalLoggerTest, StopRacingAPathChangeLeavesTheLoggerStopped) {
  Hide("can1", true);
  Hide("can2", true);
  TempDir other{"kyvo-signal-logger-other"};
  kyvo::test::ExpectStoppedAfterEveryStopRacingAPathChange(logger, dir.path(), other.path(), 100);
}

// Producers log all the time while the logger is stopped and started again and again (one
// of them under the name of the writer's drop counter, as a double). Every value answered OK
// is in a file or in a file's drop count; while the logger is stopped, values are answered
// LoggerNotRunning.
TEST_F(SignalLoggerTest, EveryUserSignalAnsweredOkAroundStartsAndStopsIsInAFileOrCounted) {
  Hide("can1", true);
  Hide("can2", true);  // one bus, so its files hold every user signal
  kyvo::test::UserSignalProducers producers(logger, 4);
  const int runs = kyvo::test::StartAndStop(logger, 8, [&] { return Passes(2); });
  producers.Stop();
  ASSERT_EQ(runs, 8);
  EXPECT_EQ(producers.OtherAnswers(), 0u);
  // Each run's first refresh made the writer; every later one logged "CANBusIsUp".
  const uint64_t busUpLogged = busListCalls.load() - static_cast<uint64_t>(runs);
  kyvo::test::ExpectEveryValueInAFileOrCounted(LogFiles(dir.path()), producers.AnsweredOk() + busUpLogged);
}

// User signals answered OK in runs that made no file (no bus up yet; then a log folder that
// had gone) are counted in the file of the next run that writes one.
TEST_F(SignalLoggerTest, UserSignalsOfRunsWithoutAFileAreCountedInTheNextRunsFile) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directory(logs);
  ASSERT_EQ(logger.SetLoggerPath(logs.c_str()), StatusCode::OK);
  uint64_t answeredOk = 0;
  auto logValues = [&](int n) { answeredOk += kyvo::test::LogValues(logger, "x", n); };
  for (const char* bus : {"can0", "can1", "can2"}) Hide(bus, true);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  logValues(3);  // no bus up: no writer to take them
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  const uint64_t callsWithoutBus = busListCalls.load();

  Hide("can0", false);
  fs::remove(logs);
  ASSERT_TRUE(StartAndFindBuses(1));
  logValues(10);  // queued, and dropped when the writer closes without a file
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(LogFiles(dir.path()).empty());

  fs::create_directory(logs);
  ASSERT_TRUE(StartAndFindBuses(1));
  logValues(5);
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);

  EXPECT_EQ(answeredOk, 18u);
  const std::vector<fs::path> files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  UserSignalTally tally = TallyUserSignals(files);
  EXPECT_EQ(tally.valuesByName["x"], 5u);
  EXPECT_GE(tally.countedDropped, 13u);
  // Two runs made a writer of can0 at their first refresh; every later refresh logged "CANBusIsUp".
  const uint64_t busUpLogged = busListCalls.load() - callsWithoutBus - 2;
  kyvo::test::ExpectEveryValueInAFileOrCounted(files, answeredOk + busUpLogged);
}

// A folder the process may not write is refused as a missing one is (-10029, DirectoryMissing):
// the folder set before is kept, running or not, and the report names the folder and the
// system's reason. So is "./logs" when the folder the program runs in may not be written, and
// so through the C export.
TEST(SignalLoggerFolder, SetPathRefusesAFolderTheProcessMayNotWriteAndKeepsTheFolderItHad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kyvo::test::ChildChecks checks;
        checks.Expect(kyvo::test::BecomeUnprivileged(), "root could not become the user nobody");
        {
          TempDir dir;
          const fs::path kept = dir.path() / "kept";
          const fs::path readOnly = dir.path() / "read-only";
          fs::create_directory(kept);
          fs::create_directory(readOnly);
          fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
          Reports reports;
          YarlLogger::Options options;
          options.busList = [] { return std::vector<std::string>{}; };
          options.writerEnvironment = reports.Environment();
          YarlLogger logger(options);
          checks.Expect(logger.SetLoggerPath(kept.c_str()) == StatusCode::OK, "a folder it may write is taken");
          const std::string refused = "[vireon] Signal Logger: log folder " + readOnly.string() +
                                      " refused, this process may not write to it: Permission denied; the log "
                                      "folder stays " + kept.string();
          const std::string notMade = "[vireon] Signal Logger: log folder ./logs (" + fs::canonical(readOnly).string() +
                                      "/logs) refused, it could not be created: Permission denied; the log folder "
                                      "stays " + kept.string();
          for (const bool running : {false, true}) {
            const std::string when = running ? " (running)" : " (stopped)";
            if (running) checks.Expect(logger.Start() == StatusCode::OK, "start");
            checks.Expect(logger.SetLoggerPath(readOnly.c_str()) == StatusCode::DirectoryMissing,
                          "a folder it may not write is refused as a missing one" + when);
            checks.Expect(logger.GetLoggerPath() == kept.string(), "the folder set before is kept" + when);
            const fs::path before = fs::current_path();
            fs::current_path(readOnly);
            checks.Expect(logger.SetLoggerPath("") == StatusCode::DirectoryMissing,
                          "./logs that cannot be made is refused" + when);
            fs::current_path(before);
            checks.Expect(logger.GetLoggerPath() == kept.string(), "the folder set before is kept" + when);
            checks.Expect(logger.IsRunning() == running, "a refusal neither starts nor stops the logger" + when);
            std::lock_guard<std::mutex> lock(reports.m);
            checks.Expect(std::count(reports.texts.begin(), reports.texts.end(), refused) == 1,
                          "reported once: " + refused + when + "\nreports:" + kyvo::test::JoinedTexts(reports.texts));
            checks.Expect(std::count(reports.texts.begin(), reports.texts.end(), notMade) == 1,
                          "reported once: " + notMade + when + "\nreports:" + kyvo::test::JoinedTexts(reports.texts));
            reports.texts.clear();
          }
          checks.Expect(logger.Stop() == StatusCode::OK, "stop");

          // The C export answers the same, and reports on standard error.
          checks.Expect(c_kyvo_vireon6_platform_set_logger_path(kept.c_str()) == 0, "C export: a folder it may write");
          checks.Expect(c_kyvo_vireon6_platform_set_logger_path(readOnly.c_str()) == -10029,
                        "C export: a folder it may not write");
          checks.Expect(CANComm_GetLoggerPath() == kept.string(), "C export: the folder set before is kept");
        }
        checks.Exit();
      },
      ::testing::ExitedWithCode(0),
      "\\[vireon\\] Signal Logger: log folder [^ ]*/read-only refused, this process may not write to it: "
      "Permission denied; the log folder stays [^ ]*/kept");
}

// The checks of the test below, in its child.
[[noreturn]] void CheckRefusalReportsThroughTheCExport() {
  kyvo::test::ChildChecks checks;
  checks.Expect(kyvo::test::BecomeUnprivileged(), "root could not become the user nobody");
  {
    TempDir dir;
    const fs::path kept = dir.path() / "kept";
    const fs::path readOnly = dir.path() / "read-only";
    const fs::path file = dir.WriteFile("file", "x");
    fs::create_directory(kept);
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    checks.Expect(c_kyvo_vireon6_platform_set_logger_path(kept.c_str()) == 0, "a folder it may write is taken");
    const struct {
      fs::path path;
      const char* why;
    } cases[] = {
        {dir.path() / "missing", "it does not exist: No such file or directory"},
        {readOnly, "this process may not write to it: Permission denied"},
        {file, "it is not a folder: Not a directory"},
    };
    for (const auto& c : cases) {
      ::testing::internal::CaptureStderr();
      const int32_t status = c_kyvo_vireon6_platform_set_logger_path(c.path.c_str());
      const std::string printed = ::testing::internal::GetCapturedStderr();
      const std::string expected = "[vireon] Signal Logger: log folder " + c.path.string() + " refused, " +
                                   c.why + "; the log folder stays " + kept.string() + "\n";
      checks.Expect(status == -10029, c.path.string() + ": refused with -10029");
      checks.Expect(printed == expected, c.path.string() + ": printed\n" + printed + "expected\n" + expected);
    }
  }
  checks.Exit();
}

// What a C program sees on standard error when the log folder is refused: one line that names
// the folder and the system's reason, for a folder that does not exist, one it may not write and
// a path that is not a folder, and nothing more. Checked in a child that is not root.
TEST(SignalLoggerFolder, EachRefusalThroughTheCExportIsOneLineNamingTheFolderAndTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckRefusalReportsThroughTheCExport(), ::testing::ExitedWithCode(0), "");
}

TEST(LoggerManager, AutomaticLoggingIsRefusedAndNeverStartsTheLogger) {
  YarlLogger logger{YarlLogger::Options{}};
  InstallSignalLogger(&logger);
  {
    LoggerManager manager;
    EXPECT_EQ(manager.EnableAutoLogging(true), StatusCode::FeatureNotSupported);
    EXPECT_EQ(manager.EnableAutoLogging(false), StatusCode::FeatureNotSupported);
    EXPECT_EQ(manager.MaybeStartLogger(true), StatusCode::OK);
    EXPECT_FALSE(logger.IsRunning());
    EXPECT_FALSE(manager.ShouldStart(true));
    EXPECT_FALSE(manager.ShouldStart(false));
    manager.ProcessAutoLogging(true);
    EXPECT_EQ(manager.startStatus.exchange(0), 0);
    manager.Dispose();
    manager.Dispose();
  }
  InstallSignalLogger(nullptr);
  EXPECT_FALSE(logger.IsRunning());
}

// A program adds its schemas once, as it starts: here before its logger has found a bus, and
// while the log folder is gone. Each is kept (answered OK, and has-schema says so) and the file
// that opens once the folder is back holds both, as the dump tool lists them.
TEST_F(SignalLoggerTest, SchemasAddedBeforeABusOrAFileAreInTheFileThatOpens) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directory(logs);
  ASSERT_EQ(logger.SetLoggerPath(logs.c_str()), StatusCode::OK);
  for (const char* bus : {"can0", "can1", "can2"}) Hide(bus, true);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  ASSERT_TRUE(Passes(1));
  const Bytes pose = {'x', ':', 'f', '6', '4'};
  ASSERT_EQ(logger.AddUserSchema("Pose", UserSchemaType{7}, pose.data(), 5), StatusCode::OK) << "no bus yet";
  EXPECT_TRUE(logger.HasUserSchema("Pose", UserSchemaType{7}));

  fs::remove(logs);
  Hide("can0", false);
  ASSERT_TRUE(WaitUntil([&] { return logger.LoggedBuses().size() == 1; }));
  ASSERT_TRUE(Passes(2));  // the writer of can0 cannot open its file
  ASSERT_EQ(logger.AddUserSchema("Twist", UserSchemaType{7}, pose.data(), 5), StatusCode::OK) << "no file open";
  ASSERT_TRUE(Passes(2));
  EXPECT_TRUE(logger.HasUserSchema("Pose", UserSchemaType{7}));
  EXPECT_TRUE(logger.HasUserSchema("Twist", UserSchemaType{7}));

  fs::create_directory(logs);
  ASSERT_TRUE(WaitUntil([&] { return !LogFiles(dir.path()).empty(); }));
  ASSERT_TRUE(Passes(2));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  const std::vector<fs::path> files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  std::ostringstream listing;
  EXPECT_EQ(kyvo::vireon6::yarl::DumpYarlFile(files[0].c_str(), listing), 0);
  for (const char* line : {"name schema=1 type=schema \"Pose\"", "name schema=2 type=schema \"Twist\""}) {
    EXPECT_NE(listing.str().find(line), std::string::npos) << line << "\n" << listing.str();
  }
}

// A program adds each schema once. Whatever happens to the log afterwards (a new folder, a stop
// and a start, its folder gone and back, a bus found later), every file opened from then on holds
// every schema once, as the dump tool lists it, and takes every value written of it.
TEST_F(SignalLoggerTest, EverySchemaAcceptedIsInEveryFileOpenedAfterwards) {
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c", d = dir.path() / "d";
  for (const fs::path& p : {a, b, c, d}) fs::create_directory(p);
  ASSERT_EQ(logger.SetLoggerPath(a.c_str()), StatusCode::OK);
  for (const char* bus : {"can0", "can1", "can2"}) Hide(bus, true);
  const Bytes pose = {'x', ':', 'f', '6', '4'};
  const Bytes twist = {'w', ':', 'f', '6', '4'};
  const UserSchemaType kind{7};

  // Added with no file open, then the folder changed and the logger stopped and started again,
  // all before any file opened.
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  ASSERT_EQ(logger.AddUserSchema("Pose", kind, pose.data(), 5), StatusCode::OK);
  ASSERT_EQ(logger.SetLoggerPath(b.c_str()), StatusCode::OK);
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("Pose", kind)) << "kept while the logger is stopped";
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("Pose", kind));
  EXPECT_TRUE(LogFiles(dir.path()).empty());

  std::set<fs::path> seen;
  // The files opened since the last call, once there are `count` of them.
  auto newFiles = [&](size_t count) {
    std::vector<fs::path> fresh;
    EXPECT_TRUE(WaitUntil([&] {
      fresh.clear();
      for (const fs::path& p : LogFiles(dir.path())) {
        if (seen.count(p) == 0) fresh.push_back(p);
      }
      return fresh.size() >= count;
    })) << count << " new files";
    seen.insert(fresh.begin(), fresh.end());
    return fresh;
  };
  // A value of each schema that carries the step; in the open files once two passes went by.
  auto write = [&](uint8_t step) {
    for (const char* schema : {"Pose", "Twist"}) {
      const std::string signal = schema == std::string("Pose") ? "pose" : "twist";
      EXPECT_EQ(logger.LogUserSignal(signal, "", schema, kind, UserDataType::SchemaValue, &step, 1, 0.0),
                StatusCode::OK)
          << signal << " at step " << int{step};
    }
    EXPECT_TRUE(Passes(2));
  };
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> expected;  // each file and the steps it holds

  Hide("can0", false);
  std::vector<fs::path> files = newFiles(1);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(logger.AddUserSchema("Twist", kind, twist.data(), 5), StatusCode::OK) << "a file is open";
  write(1);
  expected.push_back({files[0], {1}});

  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  ASSERT_EQ(logger.Start(), StatusCode::OK);
  files = newFiles(1);
  ASSERT_EQ(files.size(), 1u);
  write(2);
  expected.push_back({files[0], {2}});

  ASSERT_EQ(logger.SetLoggerPath(c.c_str()), StatusCode::OK);
  files = newFiles(1);
  ASSERT_EQ(files.size(), 1u);
  write(3);
  expected.push_back({files[0], {3}});

  // The folder goes with the file being written, and comes back.
  ASSERT_EQ(logger.SetLoggerPath(d.c_str()), StatusCode::OK);
  ASSERT_EQ(newFiles(1).size(), 1u);
  fs::remove_all(d);
  ASSERT_TRUE(Passes(2));
  std::erase_if(seen, [](const fs::path& p) { return !fs::exists(p); });  // a name the next file may take
  fs::create_directory(d);
  files = newFiles(1);
  ASSERT_EQ(files.size(), 1u);
  write(5);

  // A bus found now: its file holds the schemas added before it.
  Hide("can1", false);
  ASSERT_TRUE(WaitUntil([&] { return logger.LoggedBuses().size() == 2; }));
  const std::vector<fs::path> later = newFiles(1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].filename().string().rfind("can1_", 0), 0u) << later[0];
  write(6);
  expected.push_back({files[0], {5, 6}});
  expected.push_back({later[0], {6}});

  const uint8_t v = 0;
  EXPECT_EQ(logger.LogUserSignal("other", "", "Never", kind, UserDataType::SchemaValue, &v, 1, 0.0),
            StatusCode::MissingSchema);
  EXPECT_FALSE(logger.HasUserSchema("Never", kind));
  EXPECT_FALSE(logger.HasUserSchema("Pose", UserSchemaType{8}));
  ASSERT_EQ(logger.Stop(), StatusCode::OK);
  EXPECT_TRUE(logger.HasUserSchema("Twist", kind));

  for (const auto& [file, steps] : expected) {
    const kyvo::test::SchemasInFile got = kyvo::test::ReadSchemas(file, {"pose", "twist"});
    EXPECT_TRUE(got.complete) << file << "\n" << got.listing;
    EXPECT_EQ(got.definitions, (std::map<std::string, int>{{"Pose", 1}, {"Twist", 1}})) << file << "\n" << got.listing;
    EXPECT_EQ(got.values.at("pose"), kyvo::test::StepValues(steps)) << file;
    EXPECT_EQ(got.values.at("twist"), kyvo::test::StepValues(steps)) << file;
  }
}

}  // namespace
