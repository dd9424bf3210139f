// How long a robot program on the simulation build's shared libraries takes to exit (from main's
// return to the end of its process) while the kit's threads are at work: the desktop tool polling
// its diagnostics server (four clients reading configurations and self-test pages, uploading,
// setting update frequencies), or a firmware update in flight (sending sectors, or waiting for the
// flashed device to be found again), the tool renumbering a device or reading a legacy self-test,
// a swerve write through the C exports waiting on a silent motor; or after the tool's "shutdown"
// action. Each iteration runs the shutdown
// tests' robot program (tests/shutdown/ending_program.cpp) as a child process, starts the tool's
// work, ends the program and times its exit (manual time: the setup is not counted).
//
// The programs timed are named in KYVO_EXIT_PROGRAMS as name=path pairs separated by commas
// (say, a build of an older tree beside this one: "before=/path/ending_program,after=...");
// without it, the ending_program of this build, named "after".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shutdown/desktop_tool.h"
#include "shutdown/ending_program.h"

namespace {

using kyvo::test::EndingProgram;
namespace tool = kyvo::test::desktop_tool;
using namespace std::chrono_literals;

std::vector<std::pair<std::string, std::string>> Programs() {
  std::vector<std::pair<std::string, std::string>> programs;
  const char* listed = std::getenv("KYVO_EXIT_PROGRAMS");
  std::string list = listed != nullptr ? listed : "";
#ifdef KYVO_ENDING_PROGRAM
  if (list.empty()) list = std::string("after=") + KYVO_ENDING_PROGRAM;
#endif
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find(',', at) == std::string::npos ? list.size() : list.find(',', at);
    const std::string item = list.substr(at, end - at);
    const size_t equals = item.find('=');
    if (equals != std::string::npos) programs.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    at = end + 1;
  }
  return programs;
}

// Starts the program's server; its port, or -1 (the iteration is skipped with an error).
int StartServed(benchmark::State& state, EndingProgram& program,
                const std::vector<std::pair<std::string, int>>& devices) {
  const std::string line = program.WaitForLine("port ", 120s);
  const int port = line.empty() ? -1 : std::atoi(line.c_str() + 5);
  if (port <= 0 || !tool::WaitListed(port, devices, 120s)) {
    state.SkipWithError("the program's server did not list its devices");
    return -1;
  }
  return port;
}

// Ends the program and sets the iteration's time to its exit (the longest is kept in `slowest`);
// false when it did not exit cleanly.
bool TimeExit(benchmark::State& state, EndingProgram& program, double& slowest) {
  program.End();
  EndingProgram::Clock::time_point ending;
  if (!program.Finish(120s) || program.ExitStatus() != 0 || !program.EndingAt(ending)) {
    const std::string why = "the program did not exit cleanly: status " + std::to_string(program.ExitStatus()) +
                            " (-1: ended by a signal)";
    state.SkipWithError(why.c_str());
    return false;
  }
  const double seconds = std::chrono::duration<double>(program.EndedAt() - ending).count();
  state.SetIterationTime(seconds);
  slowest = std::max(slowest, seconds * 1000.0);
  return true;
}

void ExitWhileTheToolPolls(benchmark::State& state, const std::string& path) {
  double slowest = 0.0;
  for (auto _ : state) {
    EndingProgram program(path, "serve");
    const int port = StartServed(state, program, tool::kServedDevices);
    if (port < 0) break;
    tool::PollingTool polling(port);
    if (!polling.WaitAnswered(2, 120s)) {
      state.SkipWithError("the tool's clients got no answers");
      break;
    }
    if (!TimeExit(state, program, slowest)) break;
  }
  state.counters["slowest_ms"] = slowest;
}

// The program ends while the update sends sectors (300 of them), or while it waits for the
// flashed device to be found again (its last step, after 2 sectors).
void ExitDuringAFirmwareUpdate(benchmark::State& state, const std::string& path, bool rediscovery) {
  int64_t answered = 0;
  double slowest = 0.0;
  for (auto _ : state) {
    EndingProgram program(path, "serve");
    const int port = StartServed(state, program, {{"Ferrik Q", 1}});
    if (port < 0) break;
    tool::FirmwareUpdate update(port, rediscovery ? 2 : 300);
    if (!(rediscovery ? update.WaitForRediscovery(120s) : update.WaitForSectors(120s))) {
      state.SkipWithError("the update did not reach the step");
      break;
    }
    if (!TimeExit(state, program, slowest)) break;
    answered += update.Answer().is_object() ? 1 : 0;
  }
  // How many updates got an answer before their connection closed, and the longest exit.
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["slowest_ms"] = slowest;
}

// The program (tool mode) ends while one client of the tool repeats a request: renumbering the
// FerrikQ 1 (each renumbering waits a third of a second for the device to settle on its new
// number) or reading the legacy FerrikB's self-test (rounds of waits for its status frames). It
// is ended 100 ms after its second answer of 0, well into the next request (about 0.3 s each).
void ExitWhileTheToolRepeats(benchmark::State& state, const std::string& path, std::string (*request)(int)) {
  double slowest = 0.0;
  for (auto _ : state) {
    EndingProgram program(path, "tool");
    const int port = StartServed(state, program, {{"Ferrik Q", 1}, tool::kLegacyDevice});
    if (port < 0) break;
    tool::RepeatingClient client(port, request);
    if (!client.WaitAnswered(2, 120s)) {
      state.SkipWithError("the tool's requests got no answers");
      break;
    }
    std::this_thread::sleep_for(100ms);
    if (!TimeExit(state, program, slowest)) break;
  }
  state.counters["slowest_ms"] = slowest;
}

// The tool's "shutdown" action ends the program (tool mode) while two other clients of the tool
// renumber the FerrikQ 1 and read the FerrikB's legacy self-test: the time from its answer to
// the process's end.
void ExitAfterTheShutdownAction(benchmark::State& state, const std::string& path) {
  double slowest = 0.0;
  for (auto _ : state) {
    EndingProgram program(path, "tool");
    const int port = StartServed(state, program, {{"Ferrik Q", 1}, tool::kLegacyDevice});
    if (port < 0) break;
    tool::RepeatingClient renumbering(port, &tool::RenumberRequest);
    tool::RepeatingClient selfTest(port, &tool::LegacySelfTestRequest);
    if (!renumbering.WaitAnswered(1, 120s) || !selfTest.WaitAnswered(1, 120s)) {
      state.SkipWithError("the tool's requests got no answers");
      break;
    }
    const tool::json answer = tool::Ask(port, tool::Get("action=shutdown"));
    const EndingProgram::Clock::time_point answered = EndingProgram::Clock::now();
    if (!answer.is_object() || answer["GeneralReturn"]["Error"] != 0) {
      state.SkipWithError("the shutdown action was not answered 0");
      break;
    }
    if (!program.Finish(120s) || program.ExitStatus() != 0) {
      state.SkipWithError("the program did not exit cleanly");
      break;
    }
    const double seconds = std::chrono::duration<double>(program.EndedAt() - answered).count();
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds * 1000.0);
  }
  state.counters["slowest_ms"] = slowest;
}

// The program (neutral mode) returns from main while a swerve neutral-mode write through the C
// exports waits up to 2 s for a drive motor that does not answer.
void ExitWhileASwerveWriteWaits(benchmark::State& state, const std::string& path) {
  double slowest = 0.0;
  for (auto _ : state) {
    EndingProgram program(path, "neutral");
    if (program.WaitForLine("writing", 120s).empty()) {
      state.SkipWithError("the program did not start its write");
      break;
    }
    if (!TimeExit(state, program, slowest)) break;
  }
  state.counters["slowest_ms"] = slowest;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, path] : Programs()) {
    benchmark::RegisterBenchmark(("ExitWhileTheToolPolls/" + name).c_str(), ExitWhileTheToolPolls, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitDuringAFirmwareUpdatesSectors/" + name).c_str(), ExitDuringAFirmwareUpdate,
                                 path, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitDuringAFirmwareUpdatesRediscovery/" + name).c_str(),
                                 ExitDuringAFirmwareUpdate, path, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitWhileTheToolRenumbers/" + name).c_str(), ExitWhileTheToolRepeats, path,
                                 &tool::RenumberRequest)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitWhileTheToolReadsALegacySelfTest/" + name).c_str(), ExitWhileTheToolRepeats,
                                 path, &tool::LegacySelfTestRequest)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitAfterTheShutdownAction/" + name).c_str(), ExitAfterTheShutdownAction, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("ExitWhileASwerveWriteWaits/" + name).c_str(), ExitWhileASwerveWriteWaits, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
