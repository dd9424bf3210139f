#include "diagnostics/vireon_diagnostics_server.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include "diagnostics/diagnostics_start_delay.h"
#include "platform/text_log.h"
#include "platform/threading/thread_name.h"

namespace kyvo::vireon::diagnostics {

namespace {

std::atomic<VireonDiagnosticsServer*> g_server{nullptr};

std::mutex& CreationMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

VireonDiagnosticsServer* VireonDiagnosticsServer::GetInstance() {
  VireonDiagnosticsServer* server = g_server.load(std::memory_order_acquire);
  if (server != nullptr) return server;
  std::lock_guard<std::mutex> lock(CreationMutex());
  server = g_server.load(std::memory_order_relaxed);
  if (server == nullptr) {
    // Never freed: the exit hook disposes the server, it does not destroy it.
    server = new VireonDiagnosticsServer(kDefaultPort);
    // A start time the robot program set before the server existed still counts.
    const int stored = GetDiagnosticsStartDelayMs();
    if (stored == kNeverStart) {
      server->RequestStop();
    } else if (stored != kDefaultStartDelayMs) {
      server->remainingDelayMs_.store(stored);
    }
    g_server.store(server, std::memory_order_release);
  }
  return server;
}

VireonDiagnosticsServer* VireonDiagnosticsServer::GetExisting() { return g_server.load(std::memory_order_acquire); }

void VireonDiagnosticsServer::DisposeInstance() {
  if (VireonDiagnosticsServer* server = GetExisting()) server->Dispose();
}

VireonDiagnosticsServer::VireonDiagnosticsServer(int32_t port, networking::TCPServer::BindAddress where)
    : port_(port), where_(where) {
  backEnd_ = std::make_unique<KyvoDeviceInterface>();
  jsonServer_ = std::make_unique<JsonServer>(backEnd_.get());
  // The requests' device operations end with the server (Dispose signals this event first).
  backEnd_->SetOperationStop(&jsonServer_->GetStopEvent());
  jsonServer_->SetShutdownWake(&stopEvent_);
  ChangeState(Delay);
  remainingDelayMs_.store(kDefaultStartDelayMs);
  StartThread();
}

VireonDiagnosticsServer::~VireonDiagnosticsServer() {
  Dispose();
  StopThread();
  backEnd_->SetOperationStop(nullptr);  // the event goes with the JSON server, before the back end
  jsonServer_->SetShutdownWake(nullptr);
}

void VireonDiagnosticsServer::SetPort(int32_t port) {
  // A number outside the ports would be cut to 16 bits and open some other port than the one
  // asked for, logged as the one asked for: it is not taken, and the server keeps its port.
  if (port < 0 || port > 65535) {
    std::stringstream text;
    text << "Server  port " << port << " is not a port; keeping port " << port_.load();
    platform::LogText(1, "diagnostics", text);
    return;
  }
  if (state_.load() <= Delay) port_.store(port);
}

void VireonDiagnosticsServer::SetBindAddress(networking::TCPServer::BindAddress where) {
  if (state_.load() <= Delay) where_.store(where);
}

void VireonDiagnosticsServer::SetSecondsToStart(double seconds) {
  if (seconds >= 0.0) {  // false for NaN
    // Held to the largest int: a huge start time means "not in the life of this process".
    const double scaled = std::trunc(seconds * 1000.0);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    remainingDelayMs_.store(scaled >= static_cast<double>(kMax) ? kMax : static_cast<int32_t>(scaled));
  } else {
    RequestStop();
  }
}

void VireonDiagnosticsServer::StartThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (stateThread_.joinable()) return;
  stopEvent_.Clear();
  stateThread_ = std::thread([this] { ThreadMain(); });
}

void VireonDiagnosticsServer::StopThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (!stateThread_.joinable()) return;
  stopEvent_.Signal();
  if (stateThread_.get_id() == std::this_thread::get_id()) {
    // The state thread itself ends the process (early shutdown): it cannot join itself.
    stateThread_.detach();
    return;
  }
  stateThread_.join();
}

bool VireonDiagnosticsServer::IsStateThreadRunning() { return !stateThreadEnded_.load(); }

void VireonDiagnosticsServer::ChangeState(int32_t next) {
  std::stringstream text;
  text << "State Transition" << state_.load() << " => " << next;
  platform::LogText(8, "bootstrap", text);
  state_.store(next);
  if (next == Open) openFailures_ = 0;
}

void VireonDiagnosticsServer::ThreadMain() {
  threading::SetCurrentThreadName("diag-server");
  while (!stopEvent_.WaitForSignal(kTickMs)) {
    Step(kTickMs);
  }
  // The "shutdown" action signals the stop, which also cuts an enumeration pass short: the
  // process ends at once, unless the server is being disposed (the process ends already).
  if (jsonServer_->IsShutdownRequested() && !disposed_.load()) std::exit(0);
  if (state_.load() != Done) ChangeState(Done);
  stateThreadEnded_.store(true);
}

void VireonDiagnosticsServer::Step(int32_t elapsedMs) {
  if (stopRequest_.load() && state_.load() <= Running) ChangeState(Close);
  switch (state_.load()) {
    case Delay:
      if (remainingDelayMs_.load() < 0) {
        ChangeState(Begin);
      } else {
        remainingDelayMs_.fetch_sub(elapsedMs);
      }
      break;
    case Begin:
      ChangeState(Open);
      break;
    case Open: {
      const int32_t port = port_.load();
      if (jsonServer_->Listen(port, where_.load()) >= 0) {
        // The port opened: with port 0 the system picks one, and a client needs its number.
        std::stringstream text;
        text << "Server " << " running on port: " << jsonServer_->BoundPort();
        platform::LogText(1, "diagnostics", text);
        ChangeState(Running);
      } else {
        if (openFailures_ <= 65534) ++openFailures_;
        if (openFailures_ == 1) {
          std::stringstream text;
          text << "Server " << " first attempt to open server failed at port " << port;
          platform::LogText(1, "diagnostics", text);
        }
      }
      break;
    }
    case Running:
      if (++tickCounter_ <= 9) break;
      tickCounter_ = 0;
      RefreshDeviceList();
      break;
    case Close:
      jsonServer_->Close();
      backEnd_->Stop();
      ChangeState(Done);
      stopEvent_.Signal();
      break;
    case Done:
      stopEvent_.Signal();
      break;
    default:
      break;
  }
}

void VireonDiagnosticsServer::RefreshDeviceList() {
  const int64_t found = backEnd_->GetNumberOfDevices(stopEvent_);
  const int64_t listed = backEnd_->CopyDeviceList(deviceList_);
  std::string last;
  if (listed > 0) last = std::string(deviceList_.back().displayName) + "|" + deviceList_.back().modelName;
  platform::LogPrintf(8, "bootstrap", "num1=%zu, num2=%zu, %s", static_cast<size_t>(found), static_cast<size_t>(listed),
                      last.c_str());
  jsonServer_->SetDeviceList(deviceList_, -1.0);
}

void VireonDiagnosticsServer::Dispose() {
  if (disposed_.exchange(true)) return;
  // Everything that waits on a device gives up first: a request's device action (a firmware
  // update answers that the program is ending) and the state thread's enumeration, which holds
  // the device list that the requests under way wait for. Then the connections end, each
  // request under way answered, and their threads are joined.
  jsonServer_->GetStopEvent().Signal();
  stopEvent_.Signal();
  jsonServer_->Stop();
  jsonServer_->StopWorkers();
  Shutdown(true);
}

void VireonDiagnosticsServer::Shutdown(bool wait) {
  if (!wait) {
    RequestStop();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  stopEvent_.Signal();
  StopThread();
  jsonServer_->Close();
  backEnd_->Stop();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::stringstream text;
  text << "Server shutdown cleanly. " << "(dur:" << took << ")";
  platform::LogText(1, "diagnostics", text);
}

}  // namespace kyvo::vireon::diagnostics

using kyvo::vireon::diagnostics::VireonDiagnosticsServer;

void c_Vireon_Diagnostics_Create() {
  try {
    VireonDiagnosticsServer::GetInstance();
  } catch (...) {
  }
}

void c_Vireon_Diagnostics_Create_On_Port(int32_t port) {
  try {
    VireonDiagnosticsServer::GetInstance()->SetPort(port);
  } catch (...) {
  }
}

void c_Vireon_Diagnostics_EnableEarlyShutdown() {
  try {
    VireonDiagnosticsServer::GetInstance()->EnableEarlyShutdown();
  } catch (...) {
  }
}

void c_Vireon_Diagnostics_Dispose() {
  try {
    VireonDiagnosticsServer::DisposeInstance();
  } catch (...) {
  }
}
