// Names, places and the disk-space guard of log files, with an injected space probe and clocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "log/yarl_files.h"
#include "writer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace kyvo::test;
using namespace kyvo::vireon6::yarl;
using kyvo::vireon::StatusCode;

TEST(YarlNames, DirectoriesRunFoldersAndStems) {
  EXPECT_EQ(NormalizeLogDirectory("logs"), "logs/");
  // A path that already ends in a slash of either kind is kept as it is; only a missing separator
  // is added.
  EXPECT_EQ(NormalizeLogDirectory("/var/log/robot/"), "/var/log/robot/");
  EXPECT_EQ(NormalizeLogDirectory("c:\\logs\\"), "c:\\logs\\");
  EXPECT_EQ(MakeYarlRunFolder(WriterWorld::LocalTime(2026, 1, 31, 14, 5, 9)), "2026-01-31_14-05-09/");
  // YarlRunFolder ends in a slash while the name check takes the bare folder name, so the last
  // character is cut off first.
  EXPECT_TRUE(IsYarlRunFolderName(YarlRunFolder().substr(0, YarlRunFolder().size() - 1)));
  const std::time_t started = WriterWorld::LocalTime(2026, 1, 31, 14, 7, 44);
  // Spaces, slashes, backslashes and control bytes become underscores, a colon becomes a hyphen.
  // Only the first dot of a name is replaced, so ".." turns into "_.".
  struct Case {
    const char* bus;
    const char* stem;
  } cases[] = {
      {"can0", "can0_2026-01-31_14-07-44"},
      {"my bus:1", "my_bus-1_2026-01-31_14-07-44"},
      // A bus name never leaves the run folder: separators, control bytes and a leading dot go.
      {"../up/and\\away", "_._up_and_away_2026-01-31_14-07-44"},
      {"tab\there", "tab_here_2026-01-31_14-07-44"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeYarlFileStem(c.bus, started), c.stem) << c.bus;
  // The 20 is the length of "_2026-01-31_14-07-44": two underscores, ten characters of date and
  // eight of time.
  EXPECT_EQ(MakeYarlFileStem(std::string(200, 'b'), started).size(), 64u + 20u) << "bus names are cut to 64 bytes";
}

TEST(YarlNames, TheDefaultDirectoryIsCreatedOnce) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // The default directory is relative, so the test moves into its own temporary directory to keep
  // "./logs/" from appearing wherever the tests were started.
  fs::current_path(dir.path());
  // The flag belongs to the whole process and an earlier test may have set it; the first call
  // below creates the folder only while it is false.
  DefaultLogDirCreated().store(false);
  EXPECT_EQ(NormalizeLogDirectory(""), "./logs/");
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs"));
  EXPECT_TRUE(DefaultLogDirCreated().load());
  // With the folder gone and the flag still set, the next call shows that the flag decides, not a
  // look at the disk.
  fs::remove(dir.path() / "logs");
  EXPECT_EQ(NormalizeLogDirectory(""), "./logs/");
  EXPECT_FALSE(fs::exists(dir.path() / "logs")) << "not created a second time";
  // The current directory is shared by the whole process, so later tests would otherwise run in
  // this one's temporary directory.
  fs::current_path(previous);
}

// Each test gets its own directory and a simulated world whose clocks and free space the writer
// sees through its environment. Tests change world.ms, world.wall or world.available after the
// writer is built to drive it. Writers are locals of the test body, so they are gone before the
// members they depend on.
class FilesTest : public ::testing::Test {
 protected:
  std::unique_ptr<YarlWriter> MakeWriter(const std::string& bus = "can0") {
    return std::make_unique<YarlWriter>(dir.path().string(), bus, Adapter(), world.Environment());
  }
  TempDir dir;
  WriterWorld world;
};

TEST_F(FilesTest, AFileIsNamedAfterItsBusAndLocalStartTimeInTheRunFolder) {
  auto w = MakeWriter("my bus:1");
  ASSERT_EQ(w->Start(), 0);
  const fs::path expected = dir.path() / YarlRunFolder() / "my_bus-1_2026-01-31_14-07-44.yarl";
  EXPECT_EQ(fs::path(w->FilePath()), fs::path(dir.path().string() + "/" + YarlRunFolder() + "my_bus-1_2026-01-31_14-07-44.yarl"));
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_EQ(w->FileStem(), "my_bus-1_2026-01-31_14-07-44");
  // The stem is registered for as long as the file is open and removed by Stop. Pruning consults
  // the same registry to spare files being written.
  EXPECT_EQ(YarlFileRegistry().Lock()->count(w->FileStem()), 1u);
  EXPECT_EQ(w->Start(), 0) << "a second start keeps the open file";
  w->Stop();
  EXPECT_EQ(YarlFileRegistry().Lock()->count("my_bus-1_2026-01-31_14-07-44"), 0u);
  EXPECT_EQ(w->FileStem(), "");
  YarlReader reader;
  ASSERT_EQ(reader.Open(expected.c_str()), 0);
  EXPECT_EQ(reader.header().creationTime, world.wall);
}

TEST_F(FilesTest, ARestartWithinOneSecondKeepsBothFiles) {
  auto w = MakeWriter();
  // The round number is the payload of the only frame in each file, which later tells whether a
  // restart overwrote or mixed up an earlier file.
  for (uint8_t round = 1; round <= 3; ++round) {
    const auto f = Frame(0x10, 1'000'000, {round});
    w->WriteFrames(&f, 1);
    // Start is not called here: Flush opens the file itself when frames are waiting and none is
    // open.
    ASSERT_EQ(w->Flush(), 0);
    w->Stop();  // the wall clock stays in the same second
  }
  const auto files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"can0_2026-01-31_14-07-44.yarl", "can0_2026-01-31_14-07-44_1.yarl",
                                             "can0_2026-01-31_14-07-44_2.yarl"}));
  for (uint8_t round = 1; round <= 3; ++round) {
    // Round 1 belongs to the name without a suffix, round 2 to "_1" and round 3 to "_2", in the
    // order checked above.
    const fs::path file = files[round - 1];
    const LogContents log = ReadLog(file);
    ASSERT_EQ(log.frames.size(), 1u) << file;
    EXPECT_EQ(log.frames[0].payload, Bytes{round}) << file;
  }
}

TEST_F(FilesTest, ABusNameWithSeparatorsStaysInsideTheRunFolder) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directory(logs);
  auto w = std::make_unique<YarlWriter>(logs.string(), "../../escape/bus", Adapter(), world.Environment());
  ASSERT_EQ(w->Start(), 0);
  w->Stop();
  // The search begins one level above the log directory. Unchanged, the bus name would lead from
  // logs and its run folder up two levels to "escape/bus" in the temporary directory.
  const auto files = LogFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::canonical(files[0].parent_path()), fs::canonical(logs / YarlRunFolder()));
  // The second ".." survives in the name, but with its slashes replaced it is no longer a path
  // component and cannot lead upwards.
  EXPECT_EQ(files[0].filename().string(), "_._.._escape_bus_2026-01-31_14-07-44.yarl");
}

TEST_F(FilesTest, AStartThatCannotOpenReportsAtMostEveryThreeSeconds) {
  // Neither "missing" nor "deeper" exists, and creating the run folder does not create its
  // parents, so each attempt to open fails with the same error.
  auto w = std::make_unique<YarlWriter>((dir.path() / "missing" / "deeper").string(), "can0", Adapter(),
                                        world.Environment());
  const std::string failed = "[vireon] Signal Logger Failed to Start (Network: can0): could not create its folder " +
                             (dir.path() / "missing" / "deeper").string() + "/" + YarlRunFolder() +
                             ": No such file or directory";
  EXPECT_EQ(w->Flush(), -1);
  // The first failure is reported at 0 ms, the one at 2999 ms is silent and the one at 3001 ms is
  // reported again, which makes the two reports counted below. Flush returns -1 in all three
  // cases, reported or not.
  world.ms += 2999;
  EXPECT_EQ(w->Flush(), -1);
  world.ms += 2;
  EXPECT_EQ(w->Flush(), -1);
  const auto texts = world.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), failed), 2);
  EXPECT_EQ(YarlFileRegistry().Lock()->count("can0_2026-01-31_14-07-44"), 0u) << "a failed open leaves no stem";
}

TEST_F(FilesTest, AFileThatRefusesWritesIsReportedClosedAndReplacedAfterAPause) {
  // A short write loses what the C library had buffered, so the file is ended at once rather
  // than left open to grow and to hold an undecodable rest. (A device, and not created by the
  // writer: it is never removed.)
  auto w = MakeWriter();
  // On Linux every write to /dev/full fails with "No space left on device", while opening it
  // succeeds, so the failure arises in writing and not in the open.
  ASSERT_EQ(w->OpenFile("/dev/full", "a", "1"), 0);
  // The fixed seed makes the run repeatable. Random payload bytes leave the coding little to
  // shrink, so that 300 frames outgrow the C library's buffer and the refusal shows up during
  // Flush.
  std::mt19937 rng(4);
  auto feed = [&](int n) {
    std::vector<kyvo::vireon::platform::can::canframe_t> frames(static_cast<std::size_t>(n));
    for (auto& f : frames) {
      f = Frame(rng() % 16, 1'000'000, {});
      f.len = 8;
      for (auto& b : f.data) b = static_cast<uint8_t>(rng());
    }
    w->WriteFrames(frames.data(), frames.size());
  };
  feed(300);  // more than the C library's buffer takes
  EXPECT_EQ(w->Flush(), -1);
  EXPECT_TRUE(world.Reported(
      "[vireon] Signal Logger: writing the log file failed, the file was closed where the disk stopped taking it: "
      "/dev/full (Network: can0)"));
  EXPECT_FALSE(w->IsFileOpen());
  EXPECT_TRUE(fs::exists("/dev/full"));
  EXPECT_EQ(w->BitWriter().PendingBits(), 0u) << "nothing is held back";
  // The frames after the refused one were not written: they wait for the next file.
  const std::size_t unwritten = w->PendingFrameCount();
  // How many frames went into the refused write depends on buffering, so the test bounds the rest
  // and measures later counts relative to it.
  EXPECT_LT(unwritten, 300u);
  // No new file during the pause; frames wait within their bound.
  feed(10);
  // One millisecond short of the pause Flush still refuses and keeps the frames; the millisecond
  // added further down completes the pause, and the next Flush opens a regular file.
  world.ms += YarlWriter::kReopenDelayMs - 1;
  EXPECT_EQ(w->Flush(), -1);
  EXPECT_FALSE(w->IsFileOpen());
  EXPECT_EQ(w->PendingFrameCount(), unwritten + 10);
  EXPECT_TRUE(LogFiles(dir.path()).empty());
  world.ms += 1;
  EXPECT_EQ(w->Flush(), 0);
  ASSERT_TRUE(w->IsFileOpen());
  const auto path = w->FilePath();
  w->Stop();
  // The waiting frames and the ten fed during the pause all arrive in the new file, each once;
  // those taken by the refused write are lost.
  EXPECT_EQ(ReadLog(path).frames.size(), unwritten + 10);
}

// ---- the disk-space guard --------------------------------------------------------------------

// A log directory with `count` files in an old run folder, oldest first, each `size` bytes
// (sparse: no disk is used).
std::vector<fs::path> MakeOldLogs(const fs::path& logs, int count, uintmax_t size) {
  // Pruning looks only into folders named like a run folder, so this name must keep that layout.
  const fs::path run = logs / "2025-06-01_08-00-00";
  fs::create_directories(run);
  std::vector<fs::path> files;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < count; ++i) {
    // Padding to two digits keeps the name order equal to the age order and the stem in its usual
    // form, for example "can0_2025-06-01_08-00-07".
    const fs::path f = run / ("can0_2025-06-01_08-00-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".yarl");
    { std::ofstream(f).put('x'); }
    fs::resize_file(f, size);
    // Set last, because writing and resizing both renew the modification time. File 0 is 1000
    // hours old and file 11 is 989, so index order is the order in which pruning should take them.
    fs::last_write_time(f, now - std::chrono::hours(1000 - i));
    files.push_back(f);
  }
  return files;
}

int Remaining(const std::vector<fs::path>& files) {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const fs::path& p) { return fs::exists(p); }));
}

// Each row runs one CheckDiskSpace. Below 50 MB it deletes the oldest logs until 50 MB is reached
// or ten files are left, the open one included; if less than 10 MB is free after that, it stops
// the log and returns -1. In the last row twelve files allow two deletions: 5 MB grows to 9 and
// then 13 MB, still below 50 but enough to go on.
TEST_F(FilesTest, DiskGuardTable) {
  struct Row {
    const char* what;
    uint64_t available;
    int files;
    uintmax_t fileSize;
    bool open;
    int expectedDeleted;  // the oldest ones
    int expectedResult;
    // "{0}" and "{1}" stand for the paths of the oldest and second-oldest file, which are known
    // only once the row's directory exists.
    std::vector<std::string> expectedReports;  // after the start report, in order
  } rows[] = {
      {"plenty of space", 200'000'000, 12, 100, true, 0, 0, {}},
      {"unmeasurable space counts as plenty", 0, 12, 100, true, 0, 0, {}},
      {"between 50 and 100 MB: warn only", 75'500'000, 12, 100, true, 0, 0,
       {"[vireon] Signal Logger: Available disk space (75 MB) is low; at 50 MB, old yarl logs will be deleted. Use "
        "Dialset X to download and delete yarl logs."}},
      {"twelve 30 MB files (eleven old, one open), 45 MB free: the oldest goes", 45'000'000, 11, 30'000'000, true, 1, 0,
       {"[vireon] Signal Logger: Available disk space (45 MB) below 50 MB, deleted {0}"}},
      {"twelve small files (eleven old, one open), 1 MB free: two go, then stop", 1'000'000, 11, 100, true, 2, -1,
       {"[vireon] Signal Logger: Available disk space (1 MB) below 50 MB, deleted {0}",
        "[vireon] Signal Logger: Available disk space (1 MB) below 50 MB, deleted {1}",
        "[vireon] Signal Logger: Available disk space (1 MB) below 10 MB, stopping log (Network: can0)",
        "[vireon] Signal Logger Stopped (Network: can0)"}},
      {"exactly ten files (nine old, one open), 1 MB free: nothing deleted, stop", 1'000'000, 9, 100, true, 0, -1,
       {"[vireon] Signal Logger: Available disk space (1 MB) below 10 MB, stopping log (Network: can0)",
        "[vireon] Signal Logger Stopped (Network: can0)"}},
      {"no file open: could not start", 2'000'000, 10, 100, false, 0, -1,
       {"[vireon] Signal Logger: Available disk space (2 MB) below 10 MB, could not start log (Network: can0)"}},
      {"pruning brings the space back", 5'000'000, 11, 4'000'000, true, 2, 0,
       {"[vireon] Signal Logger: Available disk space (5 MB) below 50 MB, deleted {0}",
        "[vireon] Signal Logger: Available disk space (9 MB) below 50 MB, deleted {1}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir logs;
    WriterWorld local;
    // Zero in the table means that the probe yields no value, which is different from a full disk.
    local.available = row.available == 0 ? std::nullopt : std::optional<uint64_t>(row.available);
    const auto files = MakeOldLogs(logs.path(), row.files, row.fileSize);
    YarlWriter w(logs.path().string(), "can0", Adapter(), local.Environment());
    if (row.open) {
      ASSERT_EQ(w.Start(), 0);
    }
    // Starting the writer reports too; clearing here leaves only what the check itself says for
    // the exact comparison below.
    local.reports.clear();
    EXPECT_EQ(w.CheckDiskSpace(), row.expectedResult);
    EXPECT_EQ(Remaining(files), row.files - row.expectedDeleted);
    // The count above and the absence of the first files together prove that exactly the oldest
    // ones went.
    for (int i = 0; i < row.expectedDeleted; ++i) EXPECT_FALSE(fs::exists(files[static_cast<std::size_t>(i)])) << i;
    std::vector<std::string> expected;
    for (std::string text : row.expectedReports) {
      for (int i = 0; i < 2; ++i) {
        const std::string mark = "{" + std::to_string(i) + "}";
        if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), files[static_cast<std::size_t>(i)].string());
      }
      expected.push_back(text);
    }
    EXPECT_EQ(local.Texts(), expected);
    EXPECT_EQ(w.IsFileOpen(), row.open && row.expectedResult == 0);
  }
}

TEST_F(FilesTest, PruningSparesOpenFilesAndEverythingOutsideTheLogLayout) {
  const auto files = MakeOldLogs(dir.path(), 12, 100);
  // Not the kit's: other extensions, other folders, deeper folders, a link to a log.
  const fs::path run = files[0].parent_path();
  // The extension must match ".yarl" exactly, including case and with nothing after it.
  for (const char* name : {"old.YARL", "old", "old.yarl.bak"}) std::ofstream(run / name).put('x');
  fs::create_directories(dir.path() / "mine" / "2025-01-01_00-00-00");
  std::ofstream(dir.path() / "stray.yarl").put('x');
  std::ofstream(dir.path() / "mine" / "keep.yarl").put('x');
  std::ofstream(dir.path() / "mine" / "2025-01-01_00-00-00" / "deep.yarl").put('x');
  // The link is named like a run folder but points to "mine"; a pass that followed it would reach
  // keep.yarl.
  fs::create_directory_symlink(dir.path() / "mine", dir.path() / "2025-01-02_00-00-00");
  // These are older than the oldest real log at 1000 hours, so they would be the first to go if
  // pruning took them for logs.
  for (const fs::path& p : {run / "old.YARL", run / "old", dir.path() / "stray.yarl", dir.path() / "mine" / "keep.yarl"}) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(5000));
  }
  // A writer of this process holds the oldest file's stem: it is being written.
  YarlFileRegistry().Lock()->insert(files[0].stem().string());
  world.available = 1'000'000;
  auto w = MakeWriter();
  // Twelve logs allow two deletions down to ten. The held file counts among the twelve but is
  // passed over, so files 1 and 2 go in its place.
  EXPECT_EQ(w->CheckDiskSpace(), -1);
  // The registry is shared by the whole process, and a stem left in it would shield a file of that
  // name in later tests.
  YarlFileRegistry().Lock()->erase(files[0].stem().string());
  EXPECT_TRUE(fs::exists(files[0])) << "an open file is never deleted";
  EXPECT_FALSE(fs::exists(files[1]));
  EXPECT_FALSE(fs::exists(files[2]));
  EXPECT_TRUE(fs::exists(files[3]));
  for (const fs::path& p : {run / "old.YARL", run / "old", run / "old.yarl.bak", dir.path() / "stray.yarl",
                            dir.path() / "mine" / "keep.yarl", dir.path() / "mine" / "2025-01-01_00-00-00" / "deep.yarl"}) {
    EXPECT_TRUE(fs::exists(p)) << p;
  }
}

TEST_F(FilesTest, TheWritersOwnOpenFileIsNeverPruned) {
  // With ample space the start prunes nothing; space drops only after the old logs exist.
  world.available = 200'000'000;
  auto w = MakeWriter();
  ASSERT_EQ(w->Start(), 0);
  const fs::path own = w->FilePath();
  // Make the open file the oldest log, with ten others.
  fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(100000));
  const auto files = MakeOldLogs(dir.path(), 11, 100);
  world.available = 1'000'000;
  // Eleven old files and the open one make twelve, so two go. By age the open file would be first,
  // but the two oldest others are taken. The check then stops the log, which closes the file but
  // leaves it on disk.
  EXPECT_EQ(w->CheckDiskSpace(), -1);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(Remaining(files), 9) << "nine old files and the open one";
}

// Each step first advances the clock, then sets the free space and runs one check. In the first
// case the checks fall at 0, 500, 999 and 1000 ms, and only the first and last delete. Below 10 MB
// an open file lifts the limit, so a check 1 ms later prunes again; without an open file the limit
// holds even at 5 MB.
TEST_F(FilesTest, PruningIsSpacedByOneSecondUnlessSpaceIsCritical) {
  struct Step {
    uint64_t available;
    uint64_t advanceMs;
    bool pruned;
  };
  struct Case {
    const char* what;
    bool open;
    std::vector<Step> steps;
  } cases[] = {
      {"open file, 10-50 MB: at most once a second", true, {{40'000'000, 0, true}, {40'000'000, 500, false}, {40'000'000, 499, false}, {40'000'000, 1, true}}},
      {"open file, below 10 MB: every time", true, {{40'000'000, 0, true}, {9'000'000, 1, true}}},
      {"no file: at most once a second", false, {{40'000'000, 0, true}, {5'000'000, 999, false}, {5'000'000, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir logs;
    WriterWorld local;
    // Ample space until the first step keeps the start from pruning, which would begin the
    // one-second spacing too early.
    local.available = 200'000'000;
    YarlWriter w(logs.path().string(), "can0", Adapter(), local.Environment());
    if (c.open) {
      ASSERT_EQ(w.Start(), 0);
    }
    // Old logs of 10 MB: a pass from 40 MB deletes one of them.
    const auto files = MakeOldLogs(logs.path(), 40, 10'000'000);
    int before = Remaining(files);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      local.ms += c.steps[i].advanceMs;
      local.available = c.steps[i].available;
      w.CheckDiskSpace();
      const int now = Remaining(files);
      // Only whether files went is compared, not how many, since a step at 5 or 9 MB needs several
      // 10 MB logs to get back to 50.
      EXPECT_EQ(now < before, c.steps[i].pruned) << "step " << i;
      before = now;
    }
  }
}

TEST_F(FilesTest, BelowTenMegabytesEveryCycleDiscardsUntilSpaceReturns) {
  MakeOldLogs(dir.path(), 10, 100);
  auto w = MakeWriter();
  ASSERT_EQ(w->Flush(), 0);
  world.available = 3'000'000;
  const auto f = Frame(0x1, 1'000'000, {1});
  const Bytes v = {1};
  // The first cycle closes the open file, the other two find none open. All must drop what was
  // queued, or the queues would grow for as long as the disk stays full.
  for (int cycle = 0; cycle < 3; ++cycle) {
    w->WriteFrames(&f, 1);
    w->LogUserSignal("x", "", "", kyvo::vireon6::yarl::UserSchemaType{}, kyvo::vireon6::yarl::UserDataType::Raw, v.data(), 1, 1.0);
    EXPECT_EQ(w->Flush(), -1);
    EXPECT_EQ(w->PendingFrameCount(), 0u);
    EXPECT_EQ(w->PendingUserSignalCount(), 0u);
    EXPECT_FALSE(w->IsFileOpen());
    world.ms += 1000;
  }
  // Once space is back, the next Flush opens a file by itself, with no call to Start.
  world.available = 500'000'000;
  world.wall += 10;
  w->WriteFrames(&f, 1);
  EXPECT_EQ(w->Flush(), 0);
  EXPECT_TRUE(w->IsFileOpen());
}

TEST_F(FilesTest, ProducersAndTheLoggerThreadRunTogether) {
  auto w = MakeWriter();
  // Counts the producers still running; each lowers it as its last act, and the test thread plays
  // the logger by flushing until it reaches zero.
  std::atomic<int> running{4};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      const Bytes v = {static_cast<uint8_t>(t)};
      for (int i = 0; i < 500; ++i) {
        const auto f = Frame(static_cast<uint32_t>(t), 1'000'000 + static_cast<uint64_t>(i), {1, 2});
        w->WriteFrames(&f, 1);
        w->LogUserSignal("t" + std::to_string(t), "", "", kyvo::vireon6::yarl::UserSchemaType{},
                         kyvo::vireon6::yarl::UserDataType::Raw, v.data(), 1, 1.0);
        // The answer does not matter; the call adds a concurrent reader of the schema state to the
        // two kinds of writes.
        w->HasUserSchema("none", kyvo::vireon6::yarl::UserSchemaType{});
      }
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) w->Flush();
  for (auto& p : producers) p.join();
  // Values queued after the loop's last Flush are still waiting, so one more is needed after the
  // joins.
  w->Flush();
  const auto path = w->FilePath();
  w->Stop();
  const LogContents log = ReadLog(path);
  // Four threads with 500 rounds each give 2000 frames and 2000 values; a lower count means a
  // loss, a higher one a duplicate.
  EXPECT_EQ(log.frames.size(), 2000u);
  EXPECT_EQ(log.values.size(), 2000u);
}

}  // namespace
