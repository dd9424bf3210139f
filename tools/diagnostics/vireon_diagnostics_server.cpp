#include "diagnostics/vireon_diagnostics_server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>

#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

constexpr uint16_t kServerPort = 1250;
constexpr int kStartDelayMs = 5000;

std::atomic<VireonDiagnosticsServer*> g_server{nullptr};
std::atomic<bool> g_disposed{false};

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
    // Never freed: the exit hook stops the server, it does not destroy it.
    server = new VireonDiagnosticsServer(kServerPort, kStartDelayMs);
    g_server.store(server, std::memory_order_release);
  }
  return server;
}

void VireonDiagnosticsServer::DisposeInstance() {
  VireonDiagnosticsServer* server = g_server.load(std::memory_order_acquire);
  if (server == nullptr || g_disposed.exchange(true)) return;
  server->Stop();
}

void VireonDiagnosticsServer::Stop() {
  const auto start = std::chrono::steady_clock::now();
  jsonServer_.GetStopEvent().Signal();
  jsonServer_.Stop();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::stringstream text;
  text << "Server shutdown cleanly. (dur:" << took << ")";
  platform::LogText(1, "diagnostics", text);
}

}  // namespace kyvo::vireon::diagnostics
