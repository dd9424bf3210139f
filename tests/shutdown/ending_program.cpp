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
//
// Every mode but serve keeps the diagnostics server closed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

namespace {

namespace hardware = kyvo::vireon6::hardware;
using kyvo::vireon::diagnostics::VireonDiagnosticsServer;
using namespace units::literals;

constexpr int32_t kFerrikQKind = 4;  // the simulation's device kind of a FerrikQ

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

int Serve() {
  VireonDiagnosticsServer* server = VireonDiagnosticsServer::GetInstance();
  server->SetBindAddress(kyvo::vireon::networking::TCPServer::BindAddress::Loopback);
  server->SetPort(0);
  hardware::FerrikQ motor{1, ""};
  hardware::Ostrel2 imu{2, ""};
  hardware::FerrikQE external{3, ""};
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve();
  if (mode == "restarts") return Restarts();
  if (mode == "exitrace") ExitRace();
  std::fprintf(stderr, "usage: %s serve|restarts|exitrace\n", argv[0]);
  return 2;
}
