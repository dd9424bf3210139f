// The signal logger facade: the exact record each write hands the log, the statuses it passes
// back, and the one operation that reports (SetPath).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "facade_fakes.h"
#include "hardware/signal_logger.h"
#include "platform/can/network_state_manager.h"
#include "platform/report.h"
#include "log_writer/unprivileged_child.h"
#include "support/temp_dir.h"

namespace kyvo::test::facades {
namespace signal_logger_test {

using vireon6::SignalLogger;
using vireon6::YarlSchemaType;
using kyvo::test::BecomeUnprivileged;
using kyvo::test::ChildChecks;

constexpr auto kPose = static_cast<YarlSchemaType>(0x1234);

struct WriteRow {
  const char* label;
  std::function<StatusCode()> write;
  Record expected;  // name, units, schema name, schema kind, data kind, bytes
};

// Every write kind, with the bytes the log must receive.
std::vector<WriteRow> WriteRows() {
  static const uint8_t raw[] = {0xDE, 0xAD, 0x00};
  static const uint8_t flags[] = {1, 0, 1};
  static const int64_t integers[] = {1, -2, 0x0102030405060708};
  static const float floats[] = {0.5f, -1.25f};
  static const double doubles[] = {3.5, -0.125};
  static const std::string_view views[] = {"ab", ""};
  static const std::string strings[] = {"xyz", "", "q"};
  static const uint8_t encoded[] = {9, 8, 7};
  return {
      {"raw", [] { return SignalLogger::WriteRaw_Impl("Raw", raw, 0.0); }, {"Raw", "", "", 0, 0, Bytes{0xDE, 0xAD, 0}}},
      {"boolean true", [] { return SignalLogger::WriteBoolean_Impl("B", true, 0.0); }, {"B", "", "", 0, 1, Bytes{1}}},
      {"boolean false", [] { return SignalLogger::WriteBoolean_Impl("B", false, 0.0); }, {"B", "", "", 0, 1, Bytes{0}}},
      {"integer",
       [] { return SignalLogger::WriteInteger_Impl("I", -3, "ticks", 0.0); },
       {"I", "ticks", "", 0, 2, BytesOf(int64_t{-3})}},
      {"float",
       [] { return SignalLogger::WriteFloat_Impl("F", 0.25f, "V", 0.0); },
       {"F", "V", "", 0, 3, BytesOf(0.25f)}},
      {"double",
       [] { return SignalLogger::WriteDouble_Impl("D", 12.5, "rps", 0.0); },
       {"D", "rps", "", 0, 4, BytesOf(12.5)}},
      {"string", [] { return SignalLogger::WriteString_Impl("S", "abc", 0.0); }, {"S", "", "", 0, 5, Text("abc")}},
      {"empty string", [] { return SignalLogger::WriteString_Impl("S", "", 0.0); }, {"S", "", "", 0, 5, Bytes{}}},
      {"boolean array",
       [] { return SignalLogger::WriteBooleanArray_Impl("BA", flags, 0.0); },
       {"BA", "", "", 0, 6, Bytes{1, 0, 1}}},
      {"integer array",
       [] { return SignalLogger::WriteIntegerArray_Impl("IA", integers, "m", 0.0); },
       {"IA", "m", "", 0, 7,
        Concat({BytesOf(int64_t{1}), BytesOf(int64_t{-2}), BytesOf(int64_t{0x0102030405060708})})}},
      {"float array",
       [] { return SignalLogger::WriteFloatArray_Impl("FA", floats, "A", 0.0); },
       {"FA", "A", "", 0, 8, Concat({BytesOf(0.5f), BytesOf(-1.25f)})}},
      {"double array",
       [] { return SignalLogger::WriteDoubleArray_Impl("DA", doubles, "deg", 0.0); },
       {"DA", "deg", "", 0, 9, Concat({BytesOf(3.5), BytesOf(-0.125)})}},
      {"string array of views",
       [] { return SignalLogger::WriteStringArray_Impl("SA", std::span<const std::string_view>(views), 0.0); },
       {"SA", "", "", 0, 10, Bytes{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}}},
      {"string array of strings",
       [] { return SignalLogger::WriteStringArray_Impl("SA", std::span<const std::string>(strings), 0.0); },
       {"SA", "", "", 0, 10, Bytes{3, 0, 0, 0, 'x', 'y', 'z', 0, 0, 0, 0, 1, 0, 0, 0, 'q'}}},
      {"empty string array",
       [] { return SignalLogger::WriteStringArray_Impl("SA", std::span<const std::string>(), 0.0); },
       {"SA", "", "", 0, 10, Bytes{}}},
      {"schema value",
       [] { return SignalLogger::WriteSchemaValue_Impl("Pose", "PoseSchema", kPose, encoded, 0.0); },
       {"Pose", "", "PoseSchema", 0x1234, 12, Bytes{9, 8, 7}}},
  };
}

class SignalLoggerFacade : public FacadeTest {};

TEST_F(SignalLoggerFacade, EveryWriteHandsTheLogItsKindUnitsSchemaAndExactBytes) {
  for (const WriteRow& row : WriteRows()) {
    SCOPED_TRACE(row.label);
    logger.records.clear();
    EXPECT_EQ(row.write(), StatusCode::OK);
    ASSERT_EQ(logger.records.size(), 1u);
    const Record& got = logger.records[0];
    EXPECT_EQ(got.name, row.expected.name);
    EXPECT_EQ(got.units, row.expected.units);
    EXPECT_EQ(got.schemaName, row.expected.schemaName);
    EXPECT_EQ(got.schemaKind, row.expected.schemaKind);
    EXPECT_EQ(got.kind, row.expected.kind);
    EXPECT_EQ(got.bytes, row.expected.bytes);
    EXPECT_DOUBLE_EQ(got.timestamp, 10.0);
  }
}

TEST_F(SignalLoggerFacade, TheTimeOffsetMovesTheStampAndAStampBeforeZeroIsZero) {
  EXPECT_EQ(SignalLogger::WriteDouble_Impl("D", 1.0, "", 0.25), StatusCode::OK);
  EXPECT_EQ(SignalLogger::WriteDouble_Impl("D", 1.0, "", -20.0), StatusCode::OK);
  ASSERT_EQ(logger.records.size(), 2u);
  EXPECT_DOUBLE_EQ(logger.records[0].timestamp, 10.25);
  EXPECT_DOUBLE_EQ(logger.records[1].timestamp, 0.0);
}

// The log counts a record's bytes in 32 bits: a longer run is refused before anything is
// allocated or handed on, instead of being recorded cut short.
TEST_F(SignalLoggerFacade, ARunBeyondFourGibibytesIsRefusedNotCutShort) {
  static const uint8_t byte[1] = {0};
  static const int64_t integer[1] = {0};
  static const std::string_view view[1] = {"a"};
  const size_t huge = size_t{1} << 32;
  // The spans only claim their length; the facade must refuse before it reads any of it.
  EXPECT_EQ(SignalLogger::WriteRaw_Impl("R", std::span<const uint8_t>(byte, huge), 0.0), StatusCode::InvalidParamValue);
  EXPECT_EQ(SignalLogger::WriteIntegerArray_Impl("I", std::span<const int64_t>(integer, huge / 8), "", 0.0),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(SignalLogger::AddSchema("S", kPose, std::span<const uint8_t>(byte, huge)), StatusCode::InvalidParamValue);
  // Lengths that only together pass 4 GiB.
  std::vector<std::string_view> elements(2, std::string_view("a", 1));
  elements[0] = std::string_view(view[0].data(), (size_t{1} << 31));
  elements[1] = elements[0];
  EXPECT_EQ(SignalLogger::WriteStringArray_Impl("SA", std::span<const std::string_view>(elements), 0.0),
            StatusCode::InvalidParamValue);
  EXPECT_TRUE(logger.records.empty());
  EXPECT_TRUE(logger.schemas.empty());
  // Just below the limit in total is accepted (an empty-element array of one is 4 bytes).
  const std::string_view one[1] = {""};
  EXPECT_EQ(SignalLogger::WriteStringArray_Impl("SA", std::span<const std::string_view>(one), 0.0), StatusCode::OK);
}

TEST_F(SignalLoggerFacade, SchemasAreHandedOnAndAskedFor) {
  const uint8_t schema[] = {'x', ';'};
  EXPECT_FALSE(SignalLogger::HasSchema("PoseSchema", kPose));
  EXPECT_EQ(SignalLogger::AddSchema("PoseSchema", kPose, schema), StatusCode::OK);
  EXPECT_TRUE(SignalLogger::HasSchema("PoseSchema", kPose));
  EXPECT_FALSE(SignalLogger::HasSchema("PoseSchema", static_cast<YarlSchemaType>(0x1235)));
  ASSERT_EQ(logger.schemas.size(), 1u);
  EXPECT_EQ(logger.schemas[0].bytes, (Bytes{'x', ';'}));
  EXPECT_EQ(logger.schemas[0].schemaKind, 0x1234);
}

// The hardware build's own logger, not running: nothing is written.
class SignalLoggerOwnLogger : public ::testing::Test {
 protected:
  void TearDown() override { vireon6::detail::SetErrorReporter(nullptr); }
};

TEST_F(SignalLoggerOwnLogger, WritesAndSchemasBeforeStartAreRefused) {
  const uint8_t bytes[] = {1};
  EXPECT_EQ(SignalLogger::WriteDouble_Impl("D", 1.0, "V", 0.0), StatusCode::LoggerNotRunning);
  EXPECT_EQ(SignalLogger::WriteRaw_Impl("R", bytes, 0.0), StatusCode::LoggerNotRunning);
  EXPECT_EQ(SignalLogger::AddSchema("S", YarlSchemaType{}, bytes), StatusCode::LoggerNotRunning);
  EXPECT_FALSE(SignalLogger::HasSchema("S", YarlSchemaType{}));
}

TEST_F(SignalLoggerOwnLogger, AutomaticLoggingIsRefusedEitherWay) {
  EXPECT_EQ(SignalLogger::EnableAutoLogging(true), StatusCode::FeatureNotSupported);
  EXPECT_EQ(SignalLogger::EnableAutoLogging(false), StatusCode::FeatureNotSupported);
  vireon::platform::can::NetworkStateManager::DisposeInstance();
}

struct SeenReport {
  int isError;
  int code;
  int reserved;
  std::string description;
  std::string details;
  std::string stack;
};
std::vector<SeenReport>& SeenReports() {
  static std::vector<SeenReport> reports;
  return reports;
}
void KeepReport(int isError, int code, int reserved, const char* description, const char* details,
                const char* stack) {
  SeenReports().push_back({isError, code, reserved, description, details, stack});
}

// A refused folder is reported by the logger itself (one line with the folder and the reason,
// checked below): the facade adds no report of its own.
TEST_F(SignalLoggerOwnLogger, SetPathAddsNoReportToARefusedFolder) {
  SeenReports().clear();
  vireon6::detail::SetErrorReporter(&KeepReport);
  const TempDir dir;
  const std::string missing = (dir.path() / "not-there").string();
  EXPECT_EQ(SignalLogger::SetPath(missing.c_str()), StatusCode::DirectoryMissing);
  EXPECT_TRUE(SeenReports().empty());

  // An existing directory, then the same one again: 0, no report.
  const std::string there = dir.path().string();
  EXPECT_EQ(SignalLogger::SetPath(there.c_str()), StatusCode::OK);
  EXPECT_EQ(SignalLogger::SetPath(there.c_str()), StatusCode::OK);
  EXPECT_TRUE(SeenReports().empty());

  // The empty text selects "./logs", created where the program runs.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(SignalLogger::SetPath(""), StatusCode::OK);
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs"));
  EXPECT_TRUE(SeenReports().empty());
}

// The checks of the test below, in its child.
[[noreturn]] void CheckRefusalReportsOfSetPath() {
  ChildChecks checks;
  checks.Expect(BecomeUnprivileged(), "root could not become the user nobody");
  {
    const TempDir dir;
    const std::filesystem::path kept = dir.path() / "kept";
    const std::filesystem::path readOnly = dir.path() / "read-only";
    const std::filesystem::path file = dir.path() / "file";
    std::filesystem::create_directory(kept);
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    { std::ofstream{file} << "x"; }
    checks.Expect(SignalLogger::SetPath(kept.c_str()) == StatusCode::OK, "a folder it may write is taken");
    const struct {
      std::filesystem::path path;
      const char* why;
    } cases[] = {
        {dir.path() / "missing", "it does not exist: No such file or directory"},
        {readOnly, "this process may not write to it: Permission denied"},
        {file, "it is not a folder: Not a directory"},
        {file / "below", "it cannot be reached: Not a directory"},
    };
    for (const auto& c : cases) {
      ::testing::internal::CaptureStderr();
      const StatusCode status = SignalLogger::SetPath(c.path.c_str());
      const std::string printed = ::testing::internal::GetCapturedStderr();
      const std::string expected = "[vireon] Signal Logger: log folder " + c.path.string() + " refused, " +
                                   c.why + "; the log folder stays " + kept.string() + "\n";
      checks.Expect(status == StatusCode::DirectoryMissing, c.path.string() + ": refused with -10029");
      checks.Expect(printed == expected, c.path.string() + ": printed\n" + printed + "expected\n" + expected);
    }
  }
  checks.Exit();
}

// What a program sees on standard error when SetPath refuses a folder: one line that names the
// folder and the system's reason, for a folder that does not exist, one it may not write and a
// path that is not a folder, and nothing else (no generic line that contradicts it). Checked in
// a child that is not root, which root's rights would let write anywhere.
TEST(SignalLoggerFacadeFolder, EachRefusalIsOneLineNamingTheFolderAndTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckRefusalReportsOfSetPath(), ::testing::ExitedWithCode(0), "");
}

}  // namespace signal_logger_test
}  // namespace kyvo::test::facades
