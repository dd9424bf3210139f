/*
 * Checks the error log, which prints a status description with its origin and location, and drops
 * repeats of the same origin and hierarchy for 3000 ms after a print. A scripted clock replaces
 * real time, so the window can be tested to the millisecond without waiting. Output is captured
 * and taken after each step, since the return value is 0 for printed and dropped records alike.
 * The short description export and concurrent logging are covered at the end.
 */
#include "platform/logger_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/status_code.h"
#include "stream_capture.h"

namespace {

using kyvo::test::StreamCapture;
using Clock = kyvo::test::ScriptedClock<int64_t>;

// The registry is process-wide and keeps every key, so each test uses origins of its own.
class ErrorLog : public ::testing::Test {
 protected:
  // The time is set before the clock is installed, so the log can't read a value left over from an
  // earlier test.
  void SetUp() override {
    Clock::now = 1'700'000'000'000;
    kyvo::vireon::platform::SetErrorLogClock(&Clock::Read);
  }
  // The clock setting outlives the fixture object, so it is reset with null after each test.
  void TearDown() override { kyvo::vireon::platform::SetErrorLogClock(nullptr); }

  // The offset counts from the fixed start and not from the last call, so a test may also step
  // back in time. The message has two lines, and neither belongs to the output the tests expect.
  int32_t LogAt(int64_t offsetMs, int32_t code, const char* origin, const char* location, int32_t hierarchy) {
    Clock::now = 1'700'000'000'000 + offsetMs;
    return c_Logger_Log(code, origin, location, hierarchy, "line one\nline two");
  }

  StreamCapture err_{2};
};

TEST_F(ErrorLog, PrintsDescriptionAfterKyvAndOriginBlankLocation) {
  EXPECT_EQ(LogAt(0, -1003, "Drive.cpp", "line 12", 0), 0);
  EXPECT_EQ(err_.Take(), std::string("KYV: ") + kyvo::vireon::StatusCode(-1003).GetDescription() +
                             "\n\tDrive.cpp line 12\n");
  // A code without a table row is still logged, with the fallback description.
  EXPECT_EQ(LogAt(0, -424242, "Unknown code origin", "here", 0), 0);
  EXPECT_EQ(err_.Take(), "KYV: Could not find description for StatusCode\n\tUnknown code origin here\n");
}

TEST_F(ErrorLog, WindowOf3000MsPerOriginAndHierarchy) {
  struct Step {
    int64_t atMs;
    const char* origin;
    int32_t hierarchy;
    const char* location;
    int32_t code;
    bool printed;
  };
  // The window is inclusive and starts at the last print: after a print at 0, 3000 is dropped and
  // 3001 prints. The next window runs from 3001, so 6001 is dropped and 6002 prints. Hierarchy 2
  // last printed at 1, so its own limits are 3001 and 3002, whatever hierarchy 1 did meanwhile.
  const Step steps[] = {
      {0, "window-origin", 1, "a", -1003, true},
      {1, "window-origin", 2, "a", -1003, true},     // another hierarchy
      {1, "window-origin-2", 1, "a", -1003, true},   // another origin
      {2000, "window-origin", 1, "b", -1, false},    // location and code do not enter the key
      {3000, "window-origin", 1, "a", -1003, false},
      {3001, "window-origin", 1, "a", -1003, true},  // dropped records did not move the window
      {6001, "window-origin", 1, "a", -1003, false},
      {6002, "window-origin", 1, "a", -1003, true},
      {3001, "window-origin", 2, "a", -1003, false},  // 3000 after its own last print
      {3002, "window-origin", 2, "a", -1003, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.atMs << " ms " << s.origin << "/" << s.hierarchy);
    EXPECT_EQ(LogAt(s.atMs, s.code, s.origin, s.location, s.hierarchy), 0);
    EXPECT_EQ(!err_.Take().empty(), s.printed);
  }
}

TEST_F(ErrorLog, CodesZeroAnd1010AreNeitherPrintedNorStored) {
  EXPECT_EQ(LogAt(0, 0, "ignored-origin", "x", 0), 0);
  EXPECT_EQ(LogAt(0, 1010, "ignored-origin", "x", 0), 0);
  EXPECT_EQ(err_.Take(), "");
  // Had either call been stored, this one would fall into its window.
  EXPECT_EQ(LogAt(10, -1003, "ignored-origin", "x", 0), 0);
  EXPECT_NE(err_.Take(), "");
}

TEST_F(ErrorLog, NullTextsAreEmptyAndDoNotBlockLaterRecords) {
  EXPECT_EQ(c_Logger_Log(-1003, nullptr, nullptr, 77, nullptr), 0);
  // Null origin and location become empty, but the tab and the blank between them are still
  // printed.
  EXPECT_EQ(err_.Take(), std::string("KYV: ") + kyvo::vireon::StatusCode(-1003).GetDescription() + "\n\t \n");
  EXPECT_EQ(c_Logger_Log(-1003, "after-null", "loc", 77, nullptr), 0);
  EXPECT_NE(err_.Take(), "");
}

TEST(ShortDescription, CopiesTheCutDescriptionAndOneZero) {
  struct Case {
    int32_t code;
    int32_t length;
    std::string expected;  // the whole 16-byte buffer afterwards; '#' is the untouched fill
  };
  using namespace std::string_literals;
  // The length counts the zero: 8 gives seven characters and a terminator. At 1 or below nothing
  // is written, not even the zero, so the buffer may stay unterminated. The bytes after the
  // terminator are left as they were. The s suffix keeps the embedded zeros, where a plain literal
  // would be cut at the first one.
  const Case cases[] = {
      {-1003, 8, "CAN fra\0########"s},
      {-1003, 2, "C\0##############"s},
      {-1003, 1, "################"s},
      {-1003, 0, "################"s},
      {-1003, -5, "################"s},
      {-1002, 16, "An invalid argu\0"s},
      {0, 16, "No Error\0#######"s},
      {424242, 8, "Could n\0########"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " length " << c.length);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // The buffer is returned even when nothing was written, so the pointer says nothing about
    // success.
    EXPECT_EQ(c_Logger_GetShortDescription(c.code, buffer, c.length), buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);
  }
  EXPECT_EQ(c_Logger_GetShortDescription(-1003, nullptr, 8), nullptr);
}

}  // namespace

namespace {

TEST_F(ErrorLog, ConcurrentCallersKeepOneRegistry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        const std::string origin = "concurrent-origin-" + std::to_string(t);
        // The loop index serves as hierarchy, so each of the 8 * 100 calls has a key of its own
        // and must print once. The clock stands still, so calls that share a key fall into one
        // window.
        c_Logger_Log(-1003, origin.c_str(), "loc", i, "");
        c_Logger_Log(-1003, "concurrent-shared", "loc", 0, "");
      }
    });
  }
  // All threads must have finished before the output is taken, or late records would be missing
  // from the counts.
  for (auto& th : threads) th.join();
  const std::string text = err_.Take();
  size_t own = 0;
  size_t shared = 0;
  for (size_t at = text.find("\tconcurrent-origin-"); at != std::string::npos; at = text.find("\tconcurrent-origin-", at + 1)) ++own;
  for (size_t at = text.find("\tconcurrent-shared "); at != std::string::npos; at = text.find("\tconcurrent-shared ", at + 1)) ++shared;
  EXPECT_EQ(own, 8u * 100u);
  // Two callers of one key at the same instant may both print, but not every call.
  EXPECT_GE(shared, 1u);
  // A thread makes its calls one after another, so once its first shared call has returned the key
  // is stored and its later ones are dropped. That leaves at most one print for each of the 8
  // threads.
  EXPECT_LE(shared, 8u);
}

}  // namespace
