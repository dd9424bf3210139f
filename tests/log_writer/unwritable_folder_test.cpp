// A writer whose log folder cannot take its file: the report names the folder (or the file) and
// the system's reason, and the writer opens its file as soon as the cause is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "log/yarl_files.h"
#include "unprivileged_child.h"
#include "writer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace kyvo::test;
using namespace kyvo::vireon6::yarl;

const std::string kFailedToStart = "[vireon] Signal Logger Failed to Start (Network: can0): ";

// Causes every process meets alike, root or not; the open is refused through the writer's seam,
// as a file system refuses it.
TEST(UnwritableLogFolder, AStartThatFindsNoPlaceForItsFileReportsWhereAndWhyThenOpensOnceItCan) {
  struct Case {
    const char* name;
    // Makes the cause in `dir` and returns the log folder to give the writer.
    std::function<fs::path(const fs::path& dir)> cause;
    int refuseOpenWith;  // errno of a refused open, 0: the open is not refused
    // The report after kFailedToStart, from the log folder as the writer holds it (with '/').
    std::function<std::string(const std::string& folder)> report;
    // Takes the cause away.
    std::function<void(const fs::path& dir)> cure;
  };
  const std::string run = YarlRunFolder();
  const std::string file = "can0_2026-01-31_14-07-44.yarl";
  const Case cases[] = {
      {"a log folder that went",
       [](const fs::path& dir) { return dir / "gone"; }, 0,
       [&](const std::string& folder) {
         return "could not create its folder " + folder + run + ": No such file or directory";
       },
       [](const fs::path& dir) { fs::create_directory(dir / "gone"); }},
      {"a file in the log folder's place",
       [](const fs::path& dir) {
         std::ofstream(dir / "plain") << "x";
         return dir / "plain";
       },
       0,
       [&](const std::string& folder) { return "could not create its folder " + folder + run + ": Not a directory"; },
       [](const fs::path& dir) {
         fs::remove(dir / "plain");
         fs::create_directory(dir / "plain");
       }},
      {"an open the folder's permissions refuse",
       [](const fs::path& dir) { return dir / "logs"; }, EACCES,
       [&](const std::string& folder) { return "could not open " + folder + run + file + ": Permission denied"; },
       [](const fs::path&) {}},
      {"an open on a read-only file system",
       [](const fs::path& dir) { return dir / "logs"; }, EROFS,
       [&](const std::string& folder) { return "could not open " + folder + run + file + ": Read-only file system"; },
       [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "logs");
    WriterWorld world;
    YarlWriterEnvironment env = world.Environment();
    auto refuse = std::make_shared<int>(c.refuseOpenWith);
    env.openFile = [refuse](const std::string& path, bool exclusive) -> std::FILE* {
      if (*refuse != 0) {
        errno = *refuse;
        return nullptr;
      }
      return std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
    };
    const fs::path logs = c.cause(dir.path());
    YarlWriter w(logs.string(), "can0", Adapter(), env);
    EXPECT_EQ(w.Flush(), -1);
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_TRUE(world.Reported(kFailedToStart + c.report(logs.string() + "/"))) << JoinedTexts(world.Texts());

    c.cure(dir.path());
    *refuse = 0;
    world.ms += 30;
    EXPECT_EQ(w.Flush(), 0) << "the next pass opens the file";
    EXPECT_TRUE(w.IsFileOpen());
    w.Stop();
    EXPECT_EQ(LogFiles(dir.path()).size(), 1u);
  }
}

// A program that may not write its log folder, or (logging to "./logs") the folder it runs in,
// as a robot program run as a service (working folder "/") or from a read-only drive: the
// system's own refusal is reported with the folder, and the file is opened once the folder
// can be written.
TEST(UnwritableLogFolder, AFolderTheProcessMayNotWriteIsReportedWithTheSystemsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChildChecks checks;
        checks.Expect(BecomeUnprivileged(), "root could not become the user nobody");
        {
          TempDir dir;
          const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
          const fs::path logs = dir.path() / "logs";
          fs::create_directory(logs);
          WriterWorld world;
          YarlWriter w(logs.string(), "can0", Adapter(), world.Environment());
          fs::permissions(logs, readOnly);
          checks.Expect(w.Flush() == -1 && !w.IsFileOpen(), "a start in a folder it may not write fails");
          const std::string expected = kFailedToStart + "could not create its folder " + logs.string() + "/" +
                                       YarlRunFolder() + ": Permission denied";
          checks.Expect(world.Reported(expected), "reported: " + expected + "\nreports:" + JoinedTexts(world.Texts()));
          fs::permissions(logs, fs::perms::owner_all);
          world.ms += 30;
          checks.Expect(w.Flush() == 0 && w.IsFileOpen(), "the file is opened once the folder can be written");
          w.Stop();

          // "./logs" in a working folder the process may not write: the folder cannot be made.
          const fs::path work = dir.path() / "work";
          fs::create_directory(work);
          fs::permissions(work, readOnly);
          const fs::path before = fs::current_path();
          fs::current_path(work);
          DefaultLogDirCreated().store(false);
          WriterWorld here;
          YarlWriter d("", "can0", Adapter(), here.Environment());
          checks.Expect(d.Flush() == -1 && !d.IsFileOpen(), "no start without ./logs");
          const std::string made = kFailedToStart + "could not create the log folder ./logs/ (" +
                                   (fs::current_path() / "logs/").string() + "): Permission denied";
          checks.Expect(here.Reported(made), "reported: " + made + "\nreports:" + JoinedTexts(here.Texts()));
          fs::permissions(work, fs::perms::owner_all);
          here.ms += 30;
          checks.Expect(d.Flush() == 0 && d.IsFileOpen(), "./logs is made and the file opened once it can be");
          d.Stop();
          checks.Expect(LogFiles(work / "logs").size() == 1, "one file in ./logs");
          fs::current_path(before);
        }
        checks.Exit();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
