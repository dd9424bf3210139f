// A writer on a disk that refuses writes, a log folder deleted under an open file, and user
// signals lost before they reach a file: what is left on disk reads back or shows its
// damage, and every loss is reported with its count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "log/yarl_dump.h"
#include "log/yarl_files.h"
#include "schema_files.h"
#include "writer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace kyvo::test;
using namespace kyvo::vireon6::yarl;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;

const std::string kDroppedReport = "[vireon] Signal Logger: user signals dropped before they reached the log file: ";

class WriteFailureTest : public ::testing::Test {
 protected:
  std::unique_ptr<YarlWriter> MakeWriter(const fs::path& logs) {
    return std::make_unique<YarlWriter>(logs.string(), "can0", Adapter(), world.Environment());
  }
  // Frames that tell themselves apart: data bytes 0-3 carry the frame's number, the rest is
  // noise, which codes long, so the C library's buffer fills within a few hundred frames.
  std::vector<canframe_t> NumberedFrames(int n) {
    std::vector<canframe_t> frames(static_cast<std::size_t>(n));
    for (auto& f : frames) {
      f = Frame(0x100, 1'000'000 + next, {});
      f.len = 8;
      std::memcpy(f.data, &next, 4);
      for (int i = 4; i < 8; ++i) f.data[i] = static_cast<uint8_t>(rng());
      ++next;
    }
    return frames;
  }
  // One logger cycle with n new frames.
  int Cycle(YarlWriter& w, int n) {
    const auto frames = NumberedFrames(n);
    w.WriteFrames(frames.data(), frames.size());
    world.ms += 30;
    return w.Flush();
  }

  TempDir dir;
  WriterWorld world;
  std::mt19937 rng{5};
  uint32_t next = 0;
};

// What a file left on disk shows: how the dump tool ends on it, and the numbers of its frames.
struct LeftFile {
  fs::path path;
  uintmax_t size = 0;
  int dump = -1;
  std::string listing;
  std::vector<uint32_t> numbers;
};

std::vector<LeftFile> FilesLeft(const fs::path& dir) {
  std::vector<LeftFile> out;
  for (const fs::path& p : LogFiles(dir)) {
    LeftFile f;
    f.path = p;
    f.size = fs::file_size(p);
    std::ostringstream listing;
    f.dump = DumpYarlFile(p.c_str(), listing);
    f.listing = listing.str();
    for (const auto& frame : ReadLog(p).frames) {
      uint32_t n = 0;
      if (frame.payload.size() >= 4) std::memcpy(&n, frame.payload.data(), 4);
      f.numbers.push_back(n);
    }
    out.push_back(std::move(f));
  }
  return out;
}

TEST_F(WriteFailureTest, AWriteTheDiskRefusesEndsTheFileWhereTheDiskStopped) {
  // The refused write loses what the C library held; nothing may follow it into the file,
  // or a reader finds no header, or records after a hole decoded as garbage.
  struct Row {
    const char* what;
    int refusedCall;
    int damagedFilesLeft;  // the file cut short, when records of it had reached the disk
  } rows[] = {
      {"the first write: the header is lost with it", 0, 0},
      {"a write in the middle of the file", 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path logs = dir.path() / std::to_string(row.refusedCall);
    fs::create_directories(logs);
    RefusingDisk disk;
    disk.refuseCall = row.refusedCall;
    world.disk = &disk;
    world.reports.clear();
    auto w = MakeWriter(logs);
    // Passes of 800 frames: each fills the library's buffer about once.
    for (int pass = 0; pass < 6; ++pass) Cycle(*w, 800);
    ASSERT_GT(disk.calls.load(), row.refusedCall) << "the refusal came while records were written";
    EXPECT_EQ(world.CountReportsWith("[vireon] Signal Logger: writing the log file failed"), 1);
    // The disk takes writes again; after the pause the frames go to a new file.
    world.ms += 60'000;
    const uint32_t firstAfter = next;
    Cycle(*w, 800);
    ASSERT_TRUE(w->IsFileOpen());
    w->Stop();

    const std::vector<LeftFile> files = FilesLeft(logs);
    ASSERT_FALSE(files.empty());
    uint32_t previous = 0;
    bool any = false;
    for (const LeftFile& f : files) {
      SCOPED_TRACE(f.path.string() + "\n" + f.listing);
      EXPECT_GT(f.size, kYarlFileHeaderSize) << "no file without records is left behind";
      // Complete, or damaged with the dump saying so after listing what the file holds.
      EXPECT_TRUE(f.dump == 0 || (f.dump == 2 && !f.numbers.empty())) << f.dump;
      // Whatever a file holds is what was written, in order, without a hole.
      std::size_t unbroken = 1;
      while (unbroken < f.numbers.size() && f.numbers[unbroken] == f.numbers[unbroken - 1] + 1) ++unbroken;
      EXPECT_GE(unbroken, f.numbers.size()) << "frame " << unbroken << " of " << f.numbers.size();
      if (any && !f.numbers.empty()) {
        EXPECT_GT(f.numbers.front(), previous) << "no frame twice";
      }
      if (!f.numbers.empty()) {
        previous = f.numbers.back();
        any = true;
      }
    }
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const LeftFile& f) { return f.dump != 0; }),
              row.damagedFilesLeft);
    EXPECT_EQ(files.back().dump, 0);
    EXPECT_EQ(files.back().numbers.back(), next - 1);
    EXPECT_LE(files.back().numbers.front(), firstAfter) << "the frames after the pause are all in the last file";
  }
}

TEST_F(WriteFailureTest, ADiskThatKeepsRefusingLeavesNoTrailOfFilesAndTriesLessAndLessOften) {
  RefusingDisk disk;
  disk.refuseAll = true;
  world.disk = &disk;
  auto w = MakeWriter(dir.path());
  const uint64_t start = world.ms;
  while (world.ms - start < 60'000) Cycle(*w, 40);
  EXPECT_TRUE(LogFiles(dir.path()).empty()) << "files that nothing reached the disk of are removed";
  const int starts = world.CountReportsWith("[vireon] Signal Logger Started");
  EXPECT_GE(starts, 2);
  EXPECT_LE(starts, 8) << "retries are spaced ever further apart";
  EXPECT_GE(world.CountReportsWith("[vireon] Signal Logger: writing the log file failed, the file was removed"), 1);
  EXPECT_LE(w->PendingFrameCount(), YarlWriter::kMaxPendingFrames);

  disk.refuseAll = false;
  world.ms += 120'000;
  const uint32_t firstAfter = next;
  ASSERT_EQ(Cycle(*w, 40), 0);
  ASSERT_TRUE(w->IsFileOpen());
  w->Stop();
  const std::vector<LeftFile> files = FilesLeft(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].dump, 0) << files[0].listing;
  ASSERT_FALSE(files[0].numbers.empty());
  EXPECT_LE(files[0].numbers.front(), firstAfter);
  EXPECT_EQ(files[0].numbers.back(), next - 1);
}

TEST_F(WriteFailureTest, ALogFolderDeletedUnderTheOpenFileIsReportedAndLoggingGoesOnInANewFile) {
  auto w = MakeWriter(dir.path());
  const Bytes v = {1};
  ASSERT_EQ(Cycle(*w, 3), 0);
  ASSERT_EQ(w->LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 1, 1.0), StatusCode::OK);
  ASSERT_EQ(Cycle(*w, 2), 0);
  const std::string deleted = w->FilePath();
  // What a tool that clears the logs does while the robot runs.
  fs::remove_all(dir.path() / YarlRunFolder());
  const uint32_t firstAfter = next;
  EXPECT_EQ(Cycle(*w, 4), 0);
  EXPECT_TRUE(world.Reported("[vireon] Signal Logger: log file deleted while it was written (" + deleted +
                             "); lost with it: frames 5, user signals 1 (Network: can0)"))
      << ::testing::PrintToString(world.Texts());
  ASSERT_TRUE(w->IsFileOpen());
  EXPECT_TRUE(fs::exists(w->FilePath()));
  w->Stop();
  const std::vector<LeftFile> files = FilesLeft(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].dump, 0);
  EXPECT_EQ(files[0].numbers, (std::vector<uint32_t>{firstAfter, firstAfter + 1, firstAfter + 2, firstAfter + 3}));
}

TEST_F(WriteFailureTest, UserSignalsThatFindNoFileAreCountedInAReportAndInTheNextFile) {
  const fs::path logs = dir.path() / "logs";
  auto w = MakeWriter(logs);  // the folder does not exist (yet)
  const Bytes v = {1};
  auto log = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Queued, so the call succeeds; the loss shows in the report and the file.
      ASSERT_EQ(w->LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 1, 1.0),
                StatusCode::OK);
    }
  };
  log(10);
  EXPECT_EQ(w->Flush(), -1);
  EXPECT_TRUE(world.Reported("[vireon] Signal Logger Failed to Start (Network: can0): could not create its folder " +
                             logs.string() + "/" + YarlRunFolder() + ": No such file or directory"))
      << ::testing::PrintToString(world.Texts());
  EXPECT_TRUE(world.Reported(kDroppedReport + "10 (Network: can0)")) << ::testing::PrintToString(world.Texts());
  // Within the report interval the counts add up for the next report.
  world.ms += 1000;
  log(5);
  EXPECT_EQ(w->Flush(), -1);
  world.ms += 1000;
  log(7);
  EXPECT_EQ(w->Flush(), -1);
  EXPECT_EQ(world.CountReportsWith(kDroppedReport), 1);
  world.ms += 1001;
  EXPECT_EQ(w->Flush(), -1);
  EXPECT_TRUE(world.Reported(kDroppedReport + "12 (Network: can0)")) << ::testing::PrintToString(world.Texts());

  fs::create_directory(logs);
  log(1);
  ASSERT_EQ(w->Flush(), 0);
  const std::string path = w->FilePath();
  w->Stop();
  const LogContents contents = ReadLog(path);
  EXPECT_TRUE(contents.complete);
  EXPECT_EQ(contents.ValuesOf("x").size(), 1u);
  EXPECT_EQ(contents.ValuesOf("UserSignalsDropped"), (std::vector<Bytes>{BytesOf(int64_t{22})}));
  EXPECT_EQ(world.CountReportsWith(kDroppedReport), 2) << "nothing was dropped since";
}

// A file system that fills up under the log folder: the C library loses what it held when the
// disk refuses a write, and the file ends where the disk stopped. Every user signal answered
// OK is then either in a file or in the drop count of a later one; the schema added once, at the
// start, is in every file that holds a value of it, the one after the pause included.
TEST_F(WriteFailureTest, UserSignalsAFullDiskDidNotKeepAreCountedInALaterFile) {
  struct Row {
    const char* what;
    int64_t freeBytes;
  } rows[] = {
      {"the disk fills inside the first file's header", 40},
      {"the disk fills after the C library's first buffer", 9'000},
      {"the disk fills after some cycles", 40'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path logs = dir.path() / std::to_string(row.freeBytes);
    fs::create_directories(logs);
    RefusingDisk disk;
    disk.freeBytes = row.freeBytes;
    world.disk = &disk;
    auto w = MakeWriter(logs);
    const Bytes schema = {'x', ':', 'u', '8'};
    ASSERT_EQ(w->AddUserSchema("Pose", UserSchemaType{7}, schema.data(), 4), StatusCode::OK);
    uint64_t answeredOk = 0;
    std::vector<Bytes> poses;  // the schema's values, as logged
    // Values that code long (random bytes): the C library's buffer fills every few hundred.
    auto cycle = [&] {
      for (int i = 0; i < 150; ++i) {
        const uint64_t v = (uint64_t{rng()} << 32) | rng();
        answeredOk += w->LogUserSignal("v", "", "", UserSchemaType{}, UserDataType::Double,
                                       reinterpret_cast<const uint8_t*>(&v), 8, 1.0) == StatusCode::OK;
      }
      const auto pose = static_cast<uint8_t>(rng());
      poses.push_back(Bytes{pose});
      answeredOk += w->LogUserSignal("pose", "", "Pose", UserSchemaType{7}, UserDataType::SchemaValue, &pose, 1, 1.0) ==
                    StatusCode::OK;
      Cycle(*w, 20);
    };
    for (int c = 0; c < 25; ++c) cycle();
    ASSERT_EQ(disk.freeBytes.load(), 0) << "the disk filled up";
    // Old logs were removed: the disk takes writes again, and after the pause a new file
    // carries the count.
    disk.freeBytes = -1;
    world.ms += 60'000;
    for (int c = 0; c < 3; ++c) cycle();
    ASSERT_TRUE(w->IsFileOpen());
    const std::string lastFile = w->FilePath();
    w->Stop();

    const UserSignalTally tally = TallyUserSignals(LogFiles(logs));
    EXPECT_EQ(tally.values + tally.countedDropped, answeredOk)
        << "in files " << tally.values << ", counted dropped " << tally.countedDropped;
    EXPECT_GT(tally.countedDropped, 0u);
    EXPECT_EQ(tally.mixedKinds, 0u);
    for (const LeftFile& f : FilesLeft(logs)) EXPECT_TRUE(f.dump == 0 || f.dump == 2) << f.path << "\n" << f.listing;
    for (const fs::path& file : LogFiles(logs)) {
      const SchemasInFile got = ReadSchemas(file, {"pose"});
      if (got.values.at("pose").empty()) continue;  // cut short before any value of it
      EXPECT_EQ(got.definitions, (std::map<std::string, int>{{"Pose", 1}})) << file << "\n" << got.listing;
    }
    const SchemasInFile last = ReadSchemas(lastFile, {"pose"});
    const std::vector<Bytes>& kept = last.values.at("pose");
    ASSERT_GE(kept.size(), 3u) << last.listing;
    EXPECT_TRUE(std::equal(poses.end() - 3, poses.end(), kept.end() - 3)) << "the values of the cycles after the pause";
  }
}

// The writer's drop counter and a program's own signal of the same name: each keeps a
// definition of its own, so no definition holds values of two kinds.
TEST_F(WriteFailureTest, TheDropCounterKeepsADefinitionOfItsOwnBesideAProgramSignalOfItsName) {
  auto w = MakeWriter(dir.path());
  const std::string name(YarlWriter::kUserSignalsDroppedName);
  auto logDouble = [&](const std::string& signal, double v) {
    return w->LogUserSignal(signal, "m", "", UserSchemaType{}, UserDataType::Double,
                            reinterpret_cast<const uint8_t*>(&v), 8, 1.0);
  };
  ASSERT_EQ(logDouble(name, 1.5), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  // Three more than the queue holds: the three oldest are dropped and counted.
  for (std::size_t i = 0; i < YarlWriter::kMaxPendingUserSignals + 3; ++i) {
    ASSERT_EQ(logDouble("x", static_cast<double>(i)), StatusCode::OK);
  }
  ASSERT_EQ(w->Flush(), 0);
  ASSERT_EQ(logDouble(name, 2.5), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  const std::string path = w->FilePath();
  w->Stop();

  const LogContents log = ReadLog(path);
  EXPECT_TRUE(log.complete);
  std::map<uint8_t, std::vector<Bytes>> byKind;  // the values under each definition of the name
  for (const auto& [id, signal] : log.signalNames) {
    if (signal != name) continue;
    for (const auto& v : log.values) {
      if (v.id == id) byKind[log.definitionTypes.at(id)].push_back(v.payload);
    }
  }
  EXPECT_EQ(byKind, (std::map<uint8_t, std::vector<Bytes>>{
                        {static_cast<uint8_t>(UserDataType::Integer), {BytesOf(int64_t{3})}},
                        {static_cast<uint8_t>(UserDataType::Double), {BytesOf(1.5), BytesOf(2.5)}}}));
  EXPECT_EQ(TallyUserSignals({path}).mixedKinds, 0u);
  std::ostringstream listing;
  EXPECT_EQ(DumpYarlFile(path.c_str(), listing), 0) << listing.str();
}

}  // namespace

// A schema is added once, when the program starts: one added while no file could be opened
// (the folder removed after SetPath, or never there) is in the file that opens once the folder
// is back, with the values that name it from then on. Values logged meanwhile are dropped and
// counted, as before.
TEST_F(WriteFailureTest, ASchemaAddedWhileNoFileIsOpenIsInTheFileThatOpens) {
  struct Row {
    const char* what;
    bool fileBefore;  // a file was open in the folder before it went away
  } rows[] = {{"the folder was removed under an open file", true}, {"the folder was never there", false}};
  const Bytes schema = {'x', ':', 'f', '6', '4'};
  const Bytes value = {1, 2, 3, 4};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path logs = dir.path() / (row.fileBefore ? "before" : "never");
    if (row.fileBefore) fs::create_directory(logs);
    auto w = MakeWriter(logs);
    if (row.fileBefore) {
      ASSERT_EQ(Cycle(*w, 1), 0);
      fs::remove_all(logs);
    }
    ASSERT_EQ(w->LogUserSignal("x", "", "", UserSchemaType{}, UserDataType::Raw, value.data(), 1, 1.0),
              StatusCode::OK);
    ASSERT_EQ(w->AddUserSchema("Pose", UserSchemaType{7}, schema.data(), static_cast<uint32_t>(schema.size())),
              StatusCode::OK);
    // Cycles without a file: the open fails each time, and the schema stays.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Cycle(*w, 1), -1);
      world.ms += 1000;
    }
    EXPECT_TRUE(w->HasUserSchema("Pose", UserSchemaType{7}));
    ASSERT_EQ(w->LogUserSignal("robot/pose", "", "Pose", UserSchemaType{7}, UserDataType::SchemaValue, value.data(),
                               4, 2.0),
              StatusCode::OK);

    fs::create_directory(logs);
    ASSERT_EQ(Cycle(*w, 1), 0);
    ASSERT_TRUE(w->IsFileOpen());
    ASSERT_EQ(w->LogUserSignal("robot/pose", "", "Pose", UserSchemaType{7}, UserDataType::SchemaValue, value.data(),
                               4, 3.0),
              StatusCode::OK);
    ASSERT_EQ(Cycle(*w, 1), 0);
    const std::string path = w->FilePath();
    w->Stop();

    std::ostringstream listing;
    EXPECT_EQ(DumpYarlFile(path.c_str(), listing), 0);
    const std::string text = listing.str();
    for (const char* line : {"name schema=1 type=schema \"Pose\"", "schema-link signal=", "end: end code"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    const LogContents contents = ReadLog(path);
    ASSERT_EQ(contents.schemaValues.size(), 1u) << text;
    EXPECT_EQ(contents.schemaValues[0].payload, schema);
    EXPECT_EQ(contents.ValuesOf("robot/pose").size(), 2u) << "both values that name it";
    EXPECT_TRUE(contents.ValuesOf("x").empty()) << "the value of the closed file's ids is dropped";
  }
}
