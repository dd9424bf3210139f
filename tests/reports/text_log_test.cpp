/*
 * Checks which standard stream a log line reaches under the two level masks, how its tag is
 * framed, and how the printf variant truncates and formats. Each test gets a fixture that captures
 * both streams, and the masks are reset before and after it because they are shared by the whole
 * process. Text goes in through LogText or LogPrintf and is compared with what Take returns.
 */
#include "platform/text_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <sstream>
#include <string>
#include <thread>

#include "stream_capture.h"

namespace {

using kyvo::test::StreamCapture;
using kyvo::vireon::platform::LogPrintf;
using kyvo::vireon::platform::LogText;
using kyvo::vireon::platform::ResetLogLevelMasks;
using kyvo::vireon::platform::SetLogLevelMasks;

class TextLog : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogLevelMasks(); }
  void TearDown() override { ResetLogLevelMasks(); }

  StreamCapture err_{2};
  StreamCapture out_{1};
};

void Log(int level, std::string_view tag, const std::string& text) {
  std::stringstream message;
  message << text;
  LogText(level, tag, message);
}

// A level is a set of bits, and one bit shared with a mask is enough: 0x18 holds 0x10, which is in
// both 0x30 and 0x10, so that line goes to both streams. An empty tag also drops the dash.
TEST_F(TextLog, MasksRouteLevelsToTheStreams) {
  struct Case {
    int reportMask;
    int outputMask;
    int level;
    const char* tag;
    const char* expectedErr;
    const char* expectedOut;
  };
  const Case cases[] = {
      {1, 0, 1, "x", "[vireon-x] a\n", ""},
      {1, 0, 2, "x", "", ""},
      {1, 0, 8, "", "", ""},
      {1, 2, 2, "x", "", "[vireon-x] a\n"},
      {1, 0, 1, "", "[vireon] a\n", ""},
      {9, 9, 8, "tcp", "[vireon-tcp] a\n", "[vireon-tcp] a\n"},
      {0, 0, 1, "x", "", ""},
      {-1, 0, 4, "", "[vireon] a\n", ""},
      {0x30, 0x10, 0x18, "bootstrap", "[vireon-bootstrap] a\n", "[vireon-bootstrap] a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "masks " << c.reportMask << "/" << c.outputMask << " level " << c.level);
    SetLogLevelMasks(c.reportMask, c.outputMask);
    Log(c.level, c.tag, "a");
    EXPECT_EQ(err_.Take(), c.expectedErr);
    EXPECT_EQ(out_.Take(), c.expectedOut);
  }
}

TEST_F(TextLog, ResetRestoresTheInitialMasks) {
  SetLogLevelMasks(0, 0xFF);
  Log(1, "", "shown on stdout");
  EXPECT_EQ(out_.Take(), "[vireon] shown on stdout\n");
  ResetLogLevelMasks();
  Log(1, "", "b");
  Log(8, "", "c");
  EXPECT_EQ(err_.Take(), "[vireon] b\n");
  EXPECT_EQ(out_.Take(), "");
}

// The limit covers the formatted text only; prefix and line end come on top. 200 characters are
// cut to 119, and exactly 119 pass whole.
TEST_F(TextLog, PrintfKeepsAtMost119Characters) {
  const std::string longText(200, 'z');
  LogPrintf(1, "t", "%s", longText.c_str());
  EXPECT_EQ(err_.Take(), "[vireon-t] " + std::string(119, 'z') + "\n");

  LogPrintf(1, "", "num1=%zu, num2=%zu, %s", size_t{3}, size_t{2}, "Left|ferrik q");
  EXPECT_EQ(err_.Take(), "[vireon] num1=3, num2=2, Left|ferrik q\n");

  LogPrintf(1, "", "%s", std::string(119, 'y').c_str());
  EXPECT_EQ(err_.Take(), "[vireon] " + std::string(119, 'y') + "\n");

  // A null format prints nothing, and level 2 is outside the initial masks, so one empty Take
  // covers both calls.
  LogPrintf(1, "", nullptr);
  LogPrintf(2, "", "%s", "filtered");
  EXPECT_EQ(err_.Take(), "");
}

TEST_F(TextLog, PrintfIgnoresTheProgramsLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because later setlocale calls may overwrite the string that the pointer refers to.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  LogPrintf(1, "", "%.2f", 1.5);
  // Restored before the check so that later tests do not inherit the decimal comma, which would
  // turn a plain printf's 1.50 into 1,50.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(err_.Take(), "[vireon] 1.50\n");
}

}  // namespace

namespace {

TEST_F(TextLog, MasksChangeWhileOtherThreadsLog) {
  std::atomic<bool> stop{false};
  std::thread setter([&stop] {
    // The report mask flips between 0 and 1, so how many of the 2000 lines get through varies from
    // run to run; only their wholeness can be checked.
    for (int i = 0; !stop.load(); ++i) SetLogLevelMasks(i & 1, 0);
  });
  for (int i = 0; i < 2000; ++i) Log(1, "race", "x");
  stop = true;
  // Joined ahead of the assertions, since a failing ASSERT returns at once and destroying a
  // joinable thread ends the program.
  setter.join();
  const std::string text = err_.Take();
  // Every line that got through is whole.
  const std::string line = "[vireon-race] x\n";
  // Each line is 16 bytes, so a torn or partial one breaks the multiple or the comparison below.
  ASSERT_EQ(text.size() % line.size(), 0u);
  for (size_t at = 0; at < text.size(); at += line.size()) ASSERT_EQ(text.compare(at, line.size(), line), 0) << at;
  EXPECT_EQ(out_.Take(), "");
}

}  // namespace
