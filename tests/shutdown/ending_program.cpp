// A robot program on the simulation build that its parent (shutdown_test.cpp, and the exit-time
// benchmark) ends while the kit's threads are at work. It says on standard output what it has
// started ("port N", "round N", "ready"), waits for a line on standard input, then ends as the
// mode says and prints, last, "ending <steady-clock ns>" as main returns or calls std::exit.
//
//   serve      the diagnostics server on a free loopback port with a FerrikQ 1, an Ostrel2 2 and a
//              FerrikQE 3; main returns while the parent's clients read, upload, flash
//   restarts   eight FerrikQ (1..8) with their position at 200 Hz, restarted one after another
//              by a thread until the line comes (the update-frequency manager sends their
//              frequencies again after each restart); main returns right after the thread ends
//   exitrace   a FerrikQ 1 and 2; two threads set update frequencies and optimise the bus use
//              over and over; main calls std::exit while they do
//   tool       serve's server and devices with a legacy FerrikB 4 beside them, the "shutdown"
//              action enabled; main returns after the line, unless that action ended the program
//   cut<N>     tool's server and devices; the N-th frame the server's request threads send is
//              held back (never sent) until the library's exit step stops the server, and "held"
//              printed as it is: the action that sent it waits for the device until main returns
//   telemetryexit, controlexit
//              two drivetrains through the swerve C exports ("ready" once their loops run), the
//              second's telemetry reading the first's state; two threads read the first's state
//              over and over; after the line the first's telemetry (or control) callback calls
//              std::exit on its odometry thread; main never returns
//   crosscall2, crosscall3
//              two (three) drivetrains whose telemetry and control callbacks read, apply and
//              request on the next drivetrain, and two robot threads calling the same exports on
//              every drivetrain, for KYVO_SWERVE_CROSS_SECONDS (default 3); then every loop must
//              make 20 passes more ("passes" and the longest gap between two passes of one loop
//              printed, "stalled" and exit status 1 after a minute without); after the line
//              main calls std::exit
//   vectorreturn, vectorexit
//              a drivetrain whose telemetry callback writes into a global std::vector; after the
//              line main returns with the loop running (or another thread calls std::exit)
//   arrays     a thread makes, fills and frees module constant arrays through the C exports over
//              and over; main returns while it does
//   positions  a drivetrain through the C exports; a thread reads its modules' positions over and
//              over; main returns while it does
//   neutral    a drivetrain through the C exports whose first drive motor is silent; a thread
//              writes the neutral mode with a 2 s time-out and prints "writing" as it calls;
//              main returns while that call waits
//
// serve and tool open the diagnostics server; the other modes keep it closed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics_exports.h"
#include "diagnostics/vireon_diagnostics_server.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/ostrel2.h"
#include "platform/c_platform_exports.h"
#include "support/forwarding_dispatcher.h"
#include "support/swerve_state_buffers.h"
#include "swerve/swerve_c_style.h"

namespace {

namespace hardware = kyvo::vireon6::hardware;
using kyvo::vireon::diagnostics::VireonDiagnosticsServer;
using namespace units::literals;

// The simulation's device kinds.
constexpr int32_t kFerrikBKind = 0;
constexpr int32_t kFerrikQKind = 4;

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Blocks until the parent's line (or the end of the input).
void WaitForParent() {
  std::string line;
  std::getline(std::cin, line);
}

// Holds the request threads' `frame`-th frame until the server's stop, then drops it.
class HoldingDispatcher : public kyvo::test::ForwardingDispatcher {
 public:
  HoldingDispatcher(BaseCANbusDispatcher& next, int frame, const kyvo::vireon::threading::ManualEvent& stop)
      : ForwardingDispatcher(next), frame_(frame), stop_(stop) {}

  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool announce) override {
    if (kyvo::test::OnDiagnosticsRequestThread() && sent_.fetch_add(1) + 1 == frame_) {
      Say("held");
      (void)stop_.WaitForSignal(-1);
      return StatusCode::OK;
    }
    return next_.CANbus_SendFrame(arbId, data, length, name, announce);
  }

 private:
  const int frame_;
  const kyvo::vireon::threading::ManualEvent& stop_;
  std::atomic<int> sent_{0};
};

int Serve(bool tool, int heldFrame = 0) {
  VireonDiagnosticsServer* server = VireonDiagnosticsServer::GetInstance();
  if (heldFrame > 0) {
    namespace can = kyvo::vireon::platform::can;
    // Never destroyed: the server's threads send through it while the process exits.
    can::InstallDispatcher(
        new HoldingDispatcher(can::Dispatcher(), heldFrame, server->GetJsonServer().GetStopEvent()));
  }
  server->SetBindAddress(kyvo::vireon::networking::TCPServer::BindAddress::Loopback);
  server->SetPort(0);
  hardware::FerrikQ motor{1, ""};
  hardware::Ostrel2 imu{2, ""};
  hardware::FerrikQE external{3, ""};
  if (tool) {
    if (c_kyvo_vireon6_platform_sim_create(kFerrikBKind, 4) != 0) {
      Say("no FerrikB");
      return 1;
    }
    c_Vireon_Diagnostics_EnableEarlyShutdown();
  }
  c_Vireon_Diagnostics_SetSecondsToStart(0.0);
  for (int i = 0; i < 30000 && server->GetJsonServer().BoundPort() <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int port = server->GetJsonServer().BoundPort();
  if (port <= 0) {
    Say("no port");
    return 1;
  }
  Say("port " + std::to_string(port));
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  return 0;
}

int Restarts() {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  std::vector<std::unique_ptr<hardware::FerrikQ>> motors;
  for (int id = 1; id <= 8; ++id) {
    motors.push_back(std::make_unique<hardware::FerrikQ>(id, ""));
    if (motors.back()->GetPosition(false).SetUpdateFrequency(200_Hz) != kyvo::vireon::StatusCode::OK) {
      Say("no update frequency for " + std::to_string(id));
    }
  }
  std::atomic<bool> stop{false};
  std::thread restarter([&] {
    for (int round = 1; !stop.load(); ++round) {
      for (int id = 1; id <= 8 && !stop.load(); ++id) {
        (void)c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, id);
        (void)c_kyvo_vireon6_platform_sim_create(kFerrikQKind, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Say("round " + std::to_string(round));
    }
  });
  WaitForParent();
  stop.store(true);
  restarter.join();
  Say("ending " + std::to_string(SteadyNs()));
  return 0;
}

[[noreturn]] void ExitRace() {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  // Made on the heap and never destroyed: the threads use them while the process exits.
  auto* first = new hardware::FerrikQ(1, "");
  auto* second = new hardware::FerrikQ(2, "");
  std::atomic<int> passes{0};
  auto frequencies = [&](hardware::FerrikQ* motor) {
    for (int i = 0;; ++i) {
      (void)motor->GetPosition(false).SetUpdateFrequency(i % 2 == 0 ? 200_Hz : 100_Hz, 0.05_s);
      (void)motor->GetVelocity(false).SetUpdateFrequency(50_Hz, 0.05_s);
      passes.fetch_add(1);
    }
  };
  auto busUse = [&](hardware::FerrikQ* motor) {
    for (;;) {
      (void)motor->ResetSignalFrequencies(0.05_s);
      (void)motor->OptimizeBusUtilization(4_Hz, 0.05_s);
      passes.fetch_add(1);
    }
  };
  // Robot threads that never end: nothing joins them, as in a program that calls std::exit.
  std::thread(frequencies, first).detach();
  std::thread(busUse, second).detach();
  std::thread(busUse, first).detach();
  while (passes.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Say("ready");
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  std::exit(0);
}

// --- The swerve C exports --------------------------------------------------------------------

constexpr int32_t kImuId = 30;

// A drivetrain of four modules made through the C exports, its odometry loop started; 0 when it
// could not be made. The first (`which` 0) has drive motors 1-4, steer motors 11-14, encoders
// 21-24 and the IMU 30; the second and third have devices of their own from 33 and 46 on.
int32_t MakeDrivetrain(int which = 0) {
  const int base = 33 + 13 * (which - 1);
  const int drive = which == 0 ? 1 : base;
  const int steer = which == 0 ? 11 : base + 4;
  const int encoder = which == 0 ? 21 : base + 8;
  _swerve_drivetrain_constants_t* constants =
      c_kyvo_vireon6_swerve_create_drivetrain_constants("", which == 0 ? kImuId : base + 12);
  _swerve_module_constants_t* modules = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
  const double at[4][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  for (int i = 0; i < 4; ++i) {
    c_kyvo_vireon6_swerve_set_module_constants(modules, i, steer + i, drive + i, encoder + i, 0, at[i][0], at[i][1],
                                               false, false, false, 6.75, 0, 0, 0.05, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 0,
                                               0);
  }
  const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, 4, 100.0);
  std::free(modules);
  std::free(constants);
  if (id == 0) {
    Say("no drivetrain");
    return 0;
  }
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  return id;
}

int32_t Passes(int32_t id) {
  kyvo::test::SwerveStateBuffers buffers;
  c_kyvo_vireon6_swerve_drivetrain_get_state(id, &buffers.state);
  return buffers.state.SuccessfulDaqs + buffers.state.FailedDaqs;
}

// Waits until the drivetrain's loop has made `passes` passes; false after three minutes without
// (several sanitized programs with two drivetrains each on two loaded cores start slowly).
bool WaitForPasses(int32_t id, int32_t passes = 6) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < limit) {
    if (Passes(id) >= passes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Say("no odometry passes");
  return false;
}

// Robot threads that never end: nothing joins them, as in a program that ends while they run.
template <class Body>
void RunForever(Body body) {
  std::thread([body]() mutable {
    for (;;) body();
  }).detach();
}

void ReadStateForever(int32_t id) {
  RunForever([id] {
    kyvo::test::SwerveStateBuffers buffers;
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &buffers.state);
  });
}

std::atomic<bool> g_endInCallback{false};

void ExitFromCallback() {
  if (!g_endInCallback.load()) return;
  Say("ending " + std::to_string(SteadyNs()));
  std::exit(0);
}

void OnTelemetry(void*, const _swerve_drive_state_t*) { ExitFromCallback(); }

int32_t OnControl(void*, const _swerve_control_params_t*) {
  ExitFromCallback();
  return 0;
}

// A telemetry callback that reads the state of the drivetrain its context names.
void ReadOther(void* other, const _swerve_drive_state_t*) {
  kyvo::test::SwerveStateBuffers buffers;
  c_kyvo_vireon6_swerve_drivetrain_get_state(static_cast<int32_t>(reinterpret_cast<intptr_t>(other)), &buffers.state);
}

[[noreturn]] void ExitInCallback(bool telemetry) {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  const int32_t id = MakeDrivetrain();
  if (id == 0 || !WaitForPasses(id)) std::exit(1);
  // A second drivetrain, whose loop the exit step stops and joins while the first's runs the
  // exit; its callback reads the first's state.
  const int32_t second = MakeDrivetrain(1);
  if (second == 0 || !WaitForPasses(second)) std::exit(1);
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(second, reinterpret_cast<void*>(intptr_t{id}), &ReadOther);
  if (telemetry) {
    c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, nullptr, &OnTelemetry);
  } else {
    c_kyvo_vireon6_swerve_drivetrain_set_control(id, nullptr, &OnControl);
  }
  ReadStateForever(id);
  ReadStateForever(id);
  Say("ready");
  WaitForParent();
  g_endInCallback.store(true);
  // The callback ends the process; main waits for it.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Counts of the robot threads' calls, which go on after main returned.
std::atomic<int> g_calls{0};

// Once the robot threads have made `calls` calls: ready, and main returns when the parent says.
int EndAfterCalls(int calls) {
  while (g_calls.load() < calls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Say("ready");
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  return 0;
}

int Arrays() {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  RunForever([] {
    _swerve_module_constants_t* modules = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
    for (int i = 0; i < 4; ++i) {
      c_kyvo_vireon6_swerve_set_module_constants(modules, i, 11 + i, 1 + i, 21 + i, 0, 0.3, 0.3, false, false, false,
                                                 6.75, 0, 0, 0.05, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 0, 0);
    }
    std::free(modules);
    g_calls.fetch_add(1);
  });
  return EndAfterCalls(100);
}

int Positions() {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  const int32_t id = MakeDrivetrain();
  if (id == 0 || !WaitForPasses(id)) return 1;
  RunForever([id] {
    for (uint64_t i = 0; i < 4; ++i) (void)c_kyvo_vireon6_swerve_module_get_position(id, i, true);
    g_calls.fetch_add(1);
  });
  return EndAfterCalls(10);
}

int Neutral() {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  const int32_t id = MakeDrivetrain();
  if (id == 0 || !WaitForPasses(id)) return 1;
  // The first drive motor stops answering: each write to it waits its whole time-out.
  if (c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, 1) != 0) {
    Say("no silent motor");
    return 1;
  }
  RunForever([id] {
    Say("writing");
    (void)c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(id, 1, 2.0);
  });
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  return 0;
}

// --- Drivetrains whose callbacks call one another -------------------------------------------

constexpr int kMaxCrossing = 3;
std::atomic<int64_t> g_lastPassNs[kMaxCrossing];
std::atomic<int64_t> g_longestGapNs{0};

struct Crossing {
  int index = 0;       // this drivetrain's place in the ring
  int32_t self = 0;
  int32_t next = 0;    // the drivetrain its callbacks call
};
Crossing g_crossing[kMaxCrossing];

void CallNext(const Crossing& c, double angle) {
  kyvo::test::SwerveStateBuffers buffers;
  c_kyvo_vireon6_swerve_drivetrain_get_state(c.next, &buffers.state);
  const _swerve_module_request_t request{{0.2, angle}, 0, 0, 0, 1, 0.01, 1};
  c_kyvo_vireon6_swerve_module_apply(c.next, 0, &request);
  (void)c_kyvo_vireon6_swerve_module_get_position(c.next, 1, false);
  (void)c_kyvo_vireon6_swerve_module_get_current_state(c.next, 2);
  (void)c_kyvo_vireon6_swerve_request_apply_point_wheels_at(c.next, 0, 1, angle);
  c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(c.next, angle);
}

void CrossTelemetry(void* context, const _swerve_drive_state_t*) {
  const Crossing& c = *static_cast<const Crossing*>(context);
  const int64_t now = SteadyNs();
  const int64_t last = g_lastPassNs[c.index].exchange(now);
  if (last != 0) {
    int64_t longest = g_longestGapNs.load();
    while (now - last > longest && !g_longestGapNs.compare_exchange_weak(longest, now - last)) {
    }
  }
  CallNext(c, 0.3);
}

int32_t CrossControl(void* context, const _swerve_control_params_t*) {
  const Crossing& c = *static_cast<const Crossing*>(context);
  CallNext(c, -0.3);
  // Its own modules too, as a control callback does.
  const _swerve_module_request_t request{{0.1, 0.0}, 0, 0, 0, 1, 0.01, 1};
  for (uint64_t i = 0; i < 4; ++i) c_kyvo_vireon6_swerve_module_apply(c.self, i, &request);
  return 0;
}

[[noreturn]] void CrossCall(int count) {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  const char* seconds = std::getenv("KYVO_SWERVE_CROSS_SECONDS");
  const double duration = seconds != nullptr ? std::atof(seconds) : 3.0;
  for (int i = 0; i < count; ++i) {
    g_crossing[i].index = i;
    g_crossing[i].self = MakeDrivetrain(i);
    if (g_crossing[i].self == 0 || !WaitForPasses(g_crossing[i].self)) std::exit(1);
  }
  for (int i = 0; i < count; ++i) g_crossing[i].next = g_crossing[(i + 1) % count].self;
  for (int i = 0; i < count; ++i) {
    c_kyvo_vireon6_swerve_drivetrain_register_telemetry(g_crossing[i].self, &g_crossing[i], &CrossTelemetry);
    c_kyvo_vireon6_swerve_drivetrain_set_control(g_crossing[i].self, &g_crossing[i], &CrossControl);
  }
  for (int t = 0; t < 2; ++t) {
    RunForever([count, t] {
      for (int i = 0; i < count; ++i) {
        CallNext(g_crossing[(i + t) % count], 0.1);
        (void)c_kyvo_vireon6_swerve_request_apply_idle(g_crossing[i].self);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(duration));
  // Every loop goes on: none waits for another.
  for (int i = 0; i < count; ++i) {
    const int32_t id = g_crossing[i].self;
    if (!WaitForPasses(id, Passes(id) + 20)) {
      Say("stalled");
      std::_Exit(1);
    }
  }
  int32_t fewest = Passes(g_crossing[0].self);
  for (int i = 1; i < count; ++i) fewest = std::min(fewest, Passes(g_crossing[i].self));
  Say("passes " + std::to_string(fewest) + ", longest gap " + std::to_string(g_longestGapNs.load() / 1000000) +
      " ms");
  Say("ready");
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  std::exit(0);
}

// --- A global that the telemetry callback uses -------------------------------------------------

// Made before main, so destroyed after main returns (or exit began): a callback after that would
// write into freed memory.
std::vector<double> g_headings(1000, 0.0);
std::atomic<uint64_t> g_telemetryCalls{0};

void KeepHeading(void*, const _swerve_drive_state_t* state) {
  g_headings[g_telemetryCalls.fetch_add(1) % g_headings.size()] = state->RawHeading;
}

int GlobalVector(bool exitFromAnotherThread) {
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  const int32_t id = MakeDrivetrain();
  if (id == 0 || !WaitForPasses(id)) return 1;
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, nullptr, &KeepHeading);
  while (g_telemetryCalls.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Say("ready");
  WaitForParent();
  Say("ending " + std::to_string(SteadyNs()));
  if (!exitFromAnotherThread) return 0;
  std::thread([] { std::exit(0); }).detach();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" || mode == "tool") return Serve(mode == "tool");
  if (mode.rfind("cut", 0) == 0) return Serve(true, std::atoi(mode.c_str() + 3));
  if (mode == "restarts") return Restarts();
  if (mode == "exitrace") ExitRace();
  if (mode == "telemetryexit" || mode == "controlexit") ExitInCallback(mode == "telemetryexit");
  if (mode == "arrays") return Arrays();
  if (mode == "positions") return Positions();
  if (mode == "neutral") return Neutral();
  if (mode == "crosscall2" || mode == "crosscall3") CrossCall(mode == "crosscall2" ? 2 : 3);
  if (mode == "vectorreturn" || mode == "vectorexit") return GlobalVector(mode == "vectorexit");
  std::fprintf(stderr,
               "usage: %s serve|tool|cut<N>|restarts|exitrace|telemetryexit|controlexit|arrays|positions|neutral|"
               "crosscall2|crosscall3|vectorreturn|vectorexit\n",
               argv[0]);
  return 2;
}
