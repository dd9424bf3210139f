// Whole robot programs on the simulation build's shared libraries (ending_program) end while the
// kit's threads are at work: the desktop tool's clients reading configurations and self-test
// pages, uploading and setting update frequencies; a firmware update; the update-frequency
// manager sending frequencies again after device restarts; robot threads setting frequencies
// and optimising the bus use while another calls std::exit; robot threads on the swerve C
// exports while a drivetrain's callback calls std::exit or main returns. Each program must exit 0 with
// nothing from a sanitizer (the ThreadSanitizer and AddressSanitizer builds run these too), and
// a firmware update under way, like every other tool action waiting on a device as main returns,
// answers that the program is ending. Waits are generous: a
// sanitized program on a loaded machine starts slowly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_tool.h"
#include "ending_program.h"

namespace kyvo::test {
namespace {

using namespace desktop_tool;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 240s;  // a sanitized program's start and its devices' discovery
constexpr auto kEndLimit = 60s;     // from the line that ends it to its exit

struct Ended {
  bool inTime = false;
  int exitStatus = -1;
  std::string errors;
  std::string output;
  double exitMs = -1.0;  // from "ending" to the process's end
};

Ended Finish(EndingProgram& program, std::chrono::milliseconds limit = kEndLimit) {
  Ended ended;
  ended.inTime = program.Finish(limit);
  ended.exitStatus = program.ExitStatus();
  ended.errors = program.Errors();
  ended.output = program.Output();
  EndingProgram::Clock::time_point ending;
  if (program.EndingAt(ending)) {
    ended.exitMs = std::chrono::duration<double, std::milli>(program.EndedAt() - ending).count();
  }
  return ended;
}

void ExpectCleanEnd(const Ended& ended) {
  EXPECT_TRUE(ended.inTime) << ended.output << ended.errors;
  EXPECT_EQ(ended.exitStatus, 0) << ended.output << ended.errors;
  EXPECT_EQ(SanitizerReport(ended.errors), "") << ended.errors;
  EXPECT_GE(ended.exitMs, 0.0) << ended.output;
}

// A program whose server the desktop tool polls is told to end once every client has had answers.
Ended EndWhileServed() {
  EndingProgram program(KYVO_ENDING_PROGRAM, "serve");
  EXPECT_TRUE(program.Started());
  const std::string portLine = program.WaitForLine("port ", kStartLimit);
  EXPECT_FALSE(portLine.empty()) << program.Output();
  const int port = portLine.empty() ? -1 : std::atoi(portLine.c_str() + 5);
  if (port <= 0 || !WaitListed(port, kServedDevices, kStartLimit)) {
    ADD_FAILURE() << "the program's devices were not listed";
    program.End();
    return Finish(program);
  }
  PollingTool tool(port);
  EXPECT_TRUE(tool.WaitAnswered(2, kStartLimit));
  program.End();
  Ended ended = Finish(program);
  tool.Stop();
  return ended;
}

TEST(ProgramEnd, WhileTheDesktopToolReadsUploadsAndSetsFrequencies) {
  // Two programs at once: each end is a new chance for a client to meet a destroyed table.
  std::vector<std::future<Ended>> runs;
  for (int i = 0; i < 2; ++i) runs.push_back(std::async(std::launch::async, EndWhileServed));
  for (auto& run : runs) {
    const Ended ended = run.get();
    ExpectCleanEnd(ended);
    EXPECT_NE(ended.errors.find("Server shutdown cleanly."), std::string::npos) << ended.errors;
  }
}

// The port of `program`'s server once it lists the FerrikQ 1 to be flashed; 0 (with the failure
// added) when it does not.
int ServerPortWithTheDeviceListed(EndingProgram& program) {
  EXPECT_TRUE(program.Started());
  const std::string portLine = program.WaitForLine("port ", kStartLimit);
  if (portLine.empty()) {
    ADD_FAILURE() << "no port: " << program.Output();
    return 0;
  }
  const int port = std::atoi(portLine.c_str() + 5);
  if (port <= 0 || !WaitListed(port, {{"Ferrik Q", 1}}, kStartLimit)) {
    ADD_FAILURE() << "the FerrikQ 1 was not listed";
    return 0;
  }
  return port;
}

// The update is told to stop by the library's exit step: it gives up where it waits and the
// tool gets its answer, -800, before the connection closes.
TEST(ProgramEnd, WhileAFirmwareUpdateRunsTheUpdateAnswersThatTheProgramEnds) {
  EndingProgram program(KYVO_ENDING_PROGRAM, "serve");
  const int port = ServerPortWithTheDeviceListed(program);
  ASSERT_GT(port, 0);
  FirmwareUpdate update(port);
  EXPECT_TRUE(update.WaitForSectors(kStartLimit));
  program.End();
  const Ended ended = Finish(program);
  ExpectCleanEnd(ended);
  const json& answer = update.Answer();
  ASSERT_TRUE(answer.is_object()) << "no answer to the update";
  EXPECT_EQ(answer["GeneralReturn"]["Error"], -800) << answer.dump();
  EXPECT_TRUE(answer.value("UpdateMessage", "").ends_with(" : AppIsTerminating")) << answer.dump();
}

// Ended while the flashed device is being found again (the update's last wait, up to 10 s), the
// update answers what it did: the device holds and runs the new application. Progress 99 comes
// just before the update's final status request, and a machine that holds the update's thread
// back can leave the end within that request: the update then answers that the program ends,
// as for an end at any other step. A few programs are ended at 99 until one ends in the
// rediscovery (or after the update): none may answer anything else.
TEST(ProgramEnd, WhileAFirmwareUpdateWaitsForTheRediscoveryTheUpdateAnswersItsResult) {
  constexpr int kPrograms = 4;
  std::string answers;
  bool answeredItsResult = false;
  for (int attempt = 0; attempt < kPrograms && !answeredItsResult; ++attempt) {
    EndingProgram program(KYVO_ENDING_PROGRAM, "serve");
    const int port = ServerPortWithTheDeviceListed(program);
    ASSERT_GT(port, 0);
    FirmwareUpdate update(port, 2);
    const bool atTheLastSteps = update.WaitForRediscovery(kStartLimit);
    program.End();
    const Ended ended = Finish(program);
    ExpectCleanEnd(ended);
    ASSERT_TRUE(atTheLastSteps) << "the update never showed 99";
    const json& answer = update.Answer();
    ASSERT_TRUE(answer.is_object()) << "no answer to the update";
    answers += answer.dump() + "\n";
    if (answer["GeneralReturn"]["Error"] == 0) {
      EXPECT_EQ(answer["UpdateMessage"], "") << answer.dump();
      answeredItsResult = true;
    } else {
      EXPECT_EQ(answer["GeneralReturn"]["Error"], -800) << answer.dump();
      EXPECT_TRUE(answer.value("UpdateMessage", "").ends_with(" : AppIsTerminating")) << answer.dump();
    }
  }
  EXPECT_TRUE(answeredItsResult) << answers;
}

// The tool's "shutdown" action ends the program from the server's state thread while other
// clients renumber a device and read a legacy self-test: it is answered 0, and the program exits
// 0 through the library's exit step, the renumbering and the self-test giving up at the stop.
TEST(ProgramEnd, TheShutdownActionEndsTheProgramWhileTheToolRenumbersAndReadsALegacySelfTest) {
  EndingProgram program(KYVO_ENDING_PROGRAM, "tool");
  ASSERT_TRUE(program.Started());
  const std::string portLine = program.WaitForLine("port ", kStartLimit);
  ASSERT_FALSE(portLine.empty()) << program.Output();
  const int port = std::atoi(portLine.c_str() + 5);
  ASSERT_TRUE(WaitListed(port, {{"Ferrik Q", 1}, kLegacyDevice}, kStartLimit));
  RepeatingClient renumbering(port, &RenumberRequest);
  RepeatingClient selfTest(port, &LegacySelfTestRequest);
  EXPECT_TRUE(renumbering.WaitAnswered(1, kStartLimit));
  EXPECT_TRUE(selfTest.WaitAnswered(1, kStartLimit));
  const json answer = Ask(port, Get("action=shutdown"));
  ASSERT_TRUE(answer.is_object()) << "no answer to the shutdown action";
  EXPECT_EQ(answer["GeneralReturn"]["Error"], 0) << answer.dump();
  const Ended ended = Finish(program);
  renumbering.Stop();
  selfTest.Stop();
  EXPECT_TRUE(ended.inTime) << ended.output << ended.errors;
  EXPECT_EQ(ended.exitStatus, 0) << ended.output << ended.errors;
  EXPECT_EQ(SanitizerReport(ended.errors), "") << ended.errors;
  EXPECT_NE(ended.errors.find("Server shutdown cleanly."), std::string::npos) << ended.errors;
}

// main returns while an action of the desktop tool waits on a device for the answer to a frame
// that never reached it (held back by the program until the library's exit step stops the
// server): each action answers -800, that the program ends, never a fault of the device (a
// configuration read answered -128 "no configs"). The frame is the action's own request, after
// the presence check the back end's operations begin with; the writes through the robot
// program's paths send theirs first.
TEST(ProgramEnd, EachToolActionWaitingOnADeviceAsMainReturnsAnswersThatTheProgramEnds) {
  const std::string motor = kDeviceQueries[0];
  const struct {
    const char* mode;
    std::string request;
  } actions[] = {
      {"cut2", Get("action=getconfigv2&" + motor)},
      {"cut2", Post("action=setconfigv2&" + motor, GainUpload(0.5))},
      {"cut1", Get("action=decoratedselftest&" + motor)},
      {"cut2", Get("action=blink&" + motor)},
      {"cut2", Get("action=setid&" + motor + "&newid=1")},
      {"cut2", Get("action=setname&" + motor + "&newname=Arm")},
      {"cut2", Get("action=factorydef&" + motor)},
      {"cut1", Get("action=setupdatefrequency&" + motor + "&signal=1790&frequencyhz=50")},
      {"cut2", Get("action=getconfig&model=Ferrik+B&canbus=&id=4")},
  };
  constexpr size_t kAtOnce = 4;
  for (size_t first = 0; first < std::size(actions); first += kAtOnce) {
    std::vector<std::future<void>> batch;
    for (size_t i = first; i < std::min(std::size(actions), first + kAtOnce); ++i) {
      batch.push_back(std::async(std::launch::async, [&action = actions[i]] {
        const std::string name = action.request.substr(0, action.request.find('&'));
        EndingProgram program(KYVO_ENDING_PROGRAM, action.mode);
        const std::string portLine = program.WaitForLine("port ", kStartLimit);
        const int port = portLine.empty() ? -1 : std::atoi(portLine.c_str() + 5);
        if (port <= 0 || !WaitListed(port, {{"Ferrik Q", 1}, kLegacyDevice}, kStartLimit)) {
          ADD_FAILURE() << name << ": the program's devices were not listed\n" << program.Output();
          return;
        }
        json answer;
        std::thread tool([&] { answer = Ask(port, action.request, 120000); });
        const bool held = !program.WaitForLine("held", kStartLimit).empty();
        program.End();
        const Ended ended = Finish(program);
        tool.join();
        EXPECT_TRUE(held) << name << ": the action sent no frame to hold\n" << ended.output;
        ExpectCleanEnd(ended);
        ASSERT_TRUE(answer.is_object()) << name << ": no answer";
        EXPECT_EQ(answer["GeneralReturn"]["Error"], -800) << name << ": " << answer.dump();
      }));
    }
    for (auto& run : batch) run.get();
  }
}

// Two programs at once in `mode`, each ended once it has printed `line`: each end is a new chance
// for a thread of the kit to meet a destroyed table.
void EndTwoOnceTheyPrint(const char* mode, const char* line) {
  std::vector<std::future<Ended>> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(std::async(std::launch::async, [mode, line] {
      EndingProgram program(KYVO_ENDING_PROGRAM, mode);
      EXPECT_FALSE(program.WaitForLine(line, kStartLimit).empty()) << program.Output();
      program.End();
      return Finish(program);
    }));
  }
  for (auto& run : runs) ExpectCleanEnd(run.get());
}

TEST(ProgramEnd, WhileTheUpdateFrequencyManagerSendsFrequenciesAgainAfterRestarts) {
  EndTwoOnceTheyPrint("restarts", "round 10");
}

TEST(ProgramEnd, WhileRobotThreadsSetFrequenciesAndOptimiseTheBusAnotherCallsExit) {
  EndTwoOnceTheyPrint("exitrace", "ready");
}

// `runs` programs in `mode`, two at a time (each runs two drivetrains' loops; four sanitized ones
// at once on two loaded cores made no passes in a minute), each ended once it printed "ready". A
// program that hangs is killed at `endLimit` and fails the case.
std::vector<Ended> EndEachOnceReady(const char* mode, int runs, std::chrono::milliseconds endLimit) {
  constexpr int kAtOnce = 2;
  std::vector<Ended> ended;
  for (int first = 0; first < runs; first += kAtOnce) {
    std::vector<std::future<Ended>> batch;
    for (int i = first; i < std::min(runs, first + kAtOnce); ++i) {
      batch.push_back(std::async(std::launch::async, [mode, endLimit] {
        EndingProgram program(KYVO_ENDING_PROGRAM, mode);
        EXPECT_FALSE(program.WaitForLine("ready", kStartLimit).empty()) << mode << ": " << program.Output();
        program.End();
        return Finish(program, endLimit);
      }));
    }
    for (auto& run : batch) ended.push_back(run.get());
  }
  return ended;
}

// The number of runs of the exit cases below: KYVO_SWERVE_EXIT_RUNS, else `runs`.
int ExitRuns(int runs) {
  const char* given = std::getenv("KYVO_SWERVE_EXIT_RUNS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : runs;
}

// A drivetrain's telemetry or control callback calls std::exit on its odometry thread while two
// robot threads read its state and a second drivetrain's callback reads it too: the exit neither
// waits for them nor for its own loop, the second loop is stopped and joined (nothing for
// ThreadSanitizer to call a leaked thread), and the library's exit step runs.
TEST(ProgramEnd, ASwerveCallbackCallsExitWhileTwoThreadsReadTheState) {
  for (const char* mode : {"telemetryexit", "controlexit"}) {
    SCOPED_TRACE(mode);
    for (const Ended& ended : EndEachOnceReady(mode, ExitRuns(6), 30s)) {
      ExpectCleanEnd(ended);
      EXPECT_NE(ended.errors.find("Server shutdown cleanly."), std::string::npos)
          << "the tools library's exit step did not run\n" << ended.errors;
    }
  }
}

// Two and three drivetrains whose telemetry and control callbacks read, apply and request on one
// another, with robot threads calling the same exports: every loop goes on making passes (the
// program says "stalled" and fails when one stops for a minute), and an exit from main ends.
// KYVO_SWERVE_CROSS_SECONDS sets how long they cross (3 s by default).
TEST(ProgramEnd, DrivetrainsWhoseCallbacksCallOneAnotherGoOnAndEnd) {
  for (const char* mode : {"crosscall2", "crosscall3"}) {
    SCOPED_TRACE(mode);
    for (const Ended& ended : EndEachOnceReady(mode, ExitRuns(2), 60s)) {
      ExpectCleanEnd(ended);
      const size_t passes = ended.output.find("passes ");
      EXPECT_NE(passes, std::string::npos) << ended.output;
      if (passes != std::string::npos) {
        std::printf("%s: %s\n", mode, ended.output.substr(passes, ended.output.find('\n', passes) - passes).c_str());
      }
    }
  }
}

// A telemetry callback writes into a global std::vector; main returns (or another thread calls
// std::exit) with the loop running. The loop stops before the program's own static objects are
// destroyed: no callback writes into the freed vector (AddressSanitizer would report it).
TEST(ProgramEnd, NoCallbackRunsOnceTheProgramsStaticObjectsAreDestroyed) {
  for (const char* mode : {"vectorreturn", "vectorexit"}) {
    SCOPED_TRACE(mode);
    for (const Ended& ended : EndEachOnceReady(mode, ExitRuns(4), 30s)) ExpectCleanEnd(ended);
  }
}

// main returns while a robot thread calls the swerve C exports: one makes, fills and frees module
// constant arrays, the other reads a drivetrain's module positions. Their tables outlive the
// static objects, so the late calls touch nothing freed.
TEST(ProgramEnd, MainReturnsWhileRobotThreadsCallTheSwerveExports) {
  for (const char* mode : {"arrays", "positions"}) {
    SCOPED_TRACE(mode);
    for (const Ended& ended : EndEachOnceReady(mode, 20, 30s)) {
      EXPECT_TRUE(ended.inTime) << ended.output << ended.errors;
      EXPECT_EQ(ended.exitStatus, 0) << ended.output << ended.errors;
      EXPECT_EQ(SanitizerReport(ended.errors), "") << ended.errors;
    }
  }
}

// A swerve neutral-mode write with a 2 s time-out waits on a motor that does not answer when main
// returns: the exit does not wait for it. (Half the time-out is the bound: a loaded machine's
// sanitized exit stays far below it, one that waits for the call does not. ThreadSanitizer's own
// second of sleep at exit, for threads to finish, is left out.)
TEST(ProgramEnd, ASwerveWriteWaitingOnASilentMotorDoesNotHoldTheExit) {
  EndingProgram program(KYVO_ENDING_PROGRAM, "neutral", "atexit_sleep_ms=0");
  ASSERT_TRUE(program.Started());
  ASSERT_FALSE(program.WaitForLine("writing", kStartLimit).empty()) << program.Output();
  program.End();
  const Ended ended = Finish(program);
  ExpectCleanEnd(ended);
  EXPECT_LT(ended.exitMs, 1000.0) << ended.output;
}

}  // namespace
}  // namespace kyvo::test
