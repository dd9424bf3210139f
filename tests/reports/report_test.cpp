/*
 * Checks the exact bytes that error reports put on stderr, and how the debounced variant drops
 * repeats of the same details text. The tests redirect descriptor 2 with StreamCapture, report,
 * and compare what Take returns. The filter tests run on a hand-stepped clock that the fixture
 * installs before the first report. Clock value and filter map both outlive a single test, so the
 * fixture rewinds the clock and the tests keep their keys apart.
 */
#include "platform/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/time_source.h"
#include "stream_capture.h"

namespace {

using kyvo::test::StreamCapture;
using kyvo::vireon::platform::ReportError;
using kyvo::vireon6::platform::DebouncedReportError;
using Clock = kyvo::test::ScriptedClock<int64_t>;

constexpr int64_t kStartNs = 1'000'000'000'000;

void SetSeconds(double offset) { Clock::now = kStartNs + std::llround(offset * 1e6) * 1000; }

TEST(ReportError, WritesDescriptionTabDetailsLineEndAndNoTabLineWithoutDetails) {
  struct Case {
    const char* description;
    const char* details;
    const char* expected;
  };
  // A null text counts as an empty one: the description's line end is still written, while the tab
  // line appears only for non-empty details.
  const Case cases[] = {
      {"Device failed", "Ferrik Q 3 (can0)", "Device failed\n\tFerrik Q 3 (can0)\n"},
      {"Only a description", "", "Only a description\n"},
      {"", "", "\n"},
      {nullptr, "details of a null description", "\n\tdetails of a null description\n"},
      {"null details", nullptr, "null details\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    StreamCapture err(2);
    StreamCapture out(1);
    ReportError(1, -1003, 0, c.description, c.details, "stack text is not printed");
    EXPECT_EQ(err.Take(), c.expected);
    EXPECT_EQ(out.Take(), "");
  }
}

TEST(ReportError, PlatformStubs) {
  for (int depth : {-1, 0, 1, 100}) {
    EXPECT_EQ(kyvo::vireon::platform::GetStackTrace(depth), "GetStackTrace is not implemented.");
  }
  StreamCapture err(2);
  kyvo::vireon::platform::EnableConsoleUTF8Output();
  EXPECT_EQ(err.Take(), "");
}

// The repeat filter's map is process-wide and keeps every key, so each test uses details
// texts of its own.
class RepeatFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::now = kStartNs;
    kyvo::vireon6::utils::SetTimeSource(&Clock::Read);
  }
  void TearDown() override { kyvo::vireon6::utils::SetTimeSource(nullptr); }

  // Reports at each time and returns the times at which something was printed.
  static std::vector<double> PrintedAt(const char* details, const std::vector<double>& offsets) {
    // One capture serves all offsets because Take empties it, so each pass sees only its own
    // report.
    std::vector<double> printed;
    StreamCapture err(2);
    for (double offset : offsets) {
      SetSeconds(offset);
      DebouncedReportError(1, -1003, 0, "desc", details, "");
      const std::string text = err.Take();
      if (!text.empty()) {
        EXPECT_EQ(text, std::string("desc\n\t") + details + "\n");
        printed.push_back(offset);
      }
    }
    return printed;
  }
};

// The report at exactly 3.0 s is still dropped; 3.01 s is the first one past the window opened at
// 0.0.
TEST_F(RepeatFilter, WindowIsThreeSecondsInclusive) {
  EXPECT_EQ(PrintedAt("window-inclusive", {0.0, 2.9, 3.0, 3.01}), (std::vector<double>{0.0, 3.01}));
}

// The drops at 1, 2 and 3 leave the window anchored at 0, so 4 prints and opens the next one,
// which ends with 8. If drops extended the window, only 0 would print.
TEST_F(RepeatFilter, OnlyPrintedReportsMoveTheWindow) {
  EXPECT_EQ(PrintedAt("steady-stream", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), (std::vector<double>{0, 4, 8}));
}

TEST_F(RepeatFilter, KeyIsTheDetailsTextAlone) {
  StreamCapture err(2);
  DebouncedReportError(1, -1003, 0, "first", "key-a", "");
  // Code, description and stack all differ here, yet the report is dropped because key-a was
  // printed at this same clock time.
  DebouncedReportError(0, 1000, 0, "other code and description", "key-a", "other stack");
  DebouncedReportError(1, -1003, 0, "first", "key-b", "");
  EXPECT_EQ(err.Take(), "first\n\tkey-a\nfirst\n\tkey-b\n");
  SetSeconds(3.5);
  DebouncedReportError(1, -1003, 0, "again", "key-b", "");
  EXPECT_EQ(err.Take(), "again\n\tkey-b\n");
}

TEST_F(RepeatFilter, CExportFiltersToo) {
  StreamCapture err(2);
  c_kyvo_vireon_report_error(1, -1003, 0, "from C", "c-export-key", "");
  c_kyvo_vireon_report_error(1, -1003, 0, "from C", "c-export-key", "");
  EXPECT_EQ(err.Take(), "from C\n\tc-export-key\n");
}

TEST_F(RepeatFilter, NullTextsNeitherCrashNorBlockLaterReports) {
  StreamCapture err(2);
  DebouncedReportError(1, 0, 0, nullptr, nullptr, nullptr);
  c_kyvo_vireon_report_error(1, 0, 0, "null details", nullptr, nullptr);  // same key "" -> repeat
  DebouncedReportError(1, 0, 0, "later", "after-null", nullptr);
  EXPECT_EQ(err.Take(), "\nlater\n\tafter-null\n");
}

TEST_F(RepeatFilter, ConcurrentReportsOfOneKeyPrintOnce) {
  // Every thread reports the same new key at the same instant: exactly one may print, and
  // the map must survive concurrent insertion of many other keys.
  StreamCapture err(2);
  // Threads spin on this flag so that their first reports collide instead of running one after
  // another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&go, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        // The clock stands still throughout, so all 1600 reports of this key fall into one window.
        DebouncedReportError(1, -1, 0, "race", "concurrent-key", "");
        const std::string own = "concurrent-" + std::to_string(t) + "-" + std::to_string(i);
        DebouncedReportError(1, -1, 0, "own", own.c_str(), "");
      }
    });
  }
  go = true;
  // Joining before Take ensures that every report has been written when the text is counted.
  for (auto& th : threads) th.join();
  const std::string text = err.Take();
  size_t races = 0;
  size_t owns = 0;
  // The pattern spans both lines of a report, so output torn between threads would lower the
  // count.
  for (size_t at = text.find("race\n\tconcurrent-key\n"); at != std::string::npos;
       at = text.find("race\n\tconcurrent-key\n", at + 1)) {
    ++races;
  }
  for (size_t at = text.find("own\n\tconcurrent-"); at != std::string::npos; at = text.find("own\n\tconcurrent-", at + 1)) {
    ++owns;
  }
  EXPECT_EQ(races, 1u);
  EXPECT_EQ(owns, 8u * 200u);
}

}  // namespace
