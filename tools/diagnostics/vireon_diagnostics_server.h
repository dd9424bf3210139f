#pragma once
// The diagnostics server: owns the device back end and the JSON server, and runs a 10 ms
// state thread that counts down the start delay, opens the TCP port (retried every tick
// until it opens), refreshes the device list about every 100 ms while running, and closes
// everything on a stop request. The library's load step creates the singleton (port 1250,
// opened 5000 ms later); its exit hook disposes it. Tests build their own instances.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/diagnostics_exports.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/json_server.h"
#include "platform/export.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

class KYVO_EXPORT VireonDiagnosticsServer {
 public:
  enum BootstrapState : int32_t { Delay = 0, Begin = 1, Open = 2, Running = 3, Close = 4, Done = 5 };

  static constexpr int32_t kDefaultPort = 1250;
  static constexpr int32_t kDefaultStartDelayMs = 5000;
  static constexpr int32_t kTickMs = 10;

  // The singleton; the first call creates it (port 1250, opened after 5000 ms).
  static VireonDiagnosticsServer* GetInstance();
  // The singleton when it exists, else null (never creates it).
  static VireonDiagnosticsServer* GetExisting();
  // Disposes the singleton when it exists.
  static void DisposeInstance();

  // Builds the back end (its worker starts), the JSON server and starts the state thread.
  // `where` is the listener's address: every address for the desktop tool, loopback in tests.
  explicit VireonDiagnosticsServer(int32_t port,
                                   networking::TCPServer::BindAddress where = networking::TCPServer::BindAddress::Any);
  ~VireonDiagnosticsServer();
  VireonDiagnosticsServer(const VireonDiagnosticsServer&) = delete;
  VireonDiagnosticsServer& operator=(const VireonDiagnosticsServer&) = delete;

  // Stored only while the start delay still runs; later calls are ignored. A number outside
  // 0..65535 is ignored at any time, with a log line (0 opens a free port the system picks).
  void SetPort(int32_t port);
  // Where the listener binds, stored only while the start delay still runs, as the port is. The
  // library's own server binds every address; a test of a whole program on the library binds
  // the loopback address.
  void SetBindAddress(networking::TCPServer::BindAddress where);
  // seconds >= 0: the remaining start delay becomes seconds x 1000, truncated; a negative
  // value or NaN asks the server to stop (it never opens its port, or closes it).
  void SetSecondsToStart(double seconds);
  void RequestStop() { stopRequest_.store(true); }
  void EnableEarlyShutdown() { jsonServer_->EnableEarlyShutdown(); }
  // Stops everything once: the JSON server's connections (a request under way gives up where it
  // waits on a device and is answered), the state thread, the back end. Returns when all their
  // threads have ended.
  void Dispose();
  // With wait, the timed stop sequence; without, only the stop request.
  void Shutdown(bool wait);

  // One tick of the state machine (the state thread calls it with 10).
  void Step(int32_t elapsedMs);

  int32_t GetPort() const { return port_.load(); }
  int32_t GetStartDelayMs() const { return remainingDelayMs_.load(); }
  int32_t GetState() const { return state_.load(); }
  bool IsStateThreadRunning();
  JsonServer& GetJsonServer() { return *jsonServer_; }
  KyvoDeviceInterface& GetBackEnd() { return *backEnd_; }

 private:
  void StartThread();
  void StopThread();
  void ChangeState(int32_t next);
  void ThreadMain();
  void RefreshDeviceList();

  std::atomic<bool> disposed_{false};
  threading::ManualEvent stopEvent_;
  std::mutex threadMutex_;
  std::atomic<int32_t> remainingDelayMs_{kDefaultStartDelayMs};
  int32_t openFailures_ = 0;
  int32_t tickCounter_ = 0;
  std::atomic<int32_t> state_{Delay};
  std::atomic<bool> stopRequest_{false};
  std::atomic<int32_t> port_;
  std::atomic<networking::TCPServer::BindAddress> where_;
  std::unique_ptr<KyvoDeviceInterface> backEnd_;
  std::unique_ptr<JsonServer> jsonServer_;
  std::vector<DeviceDescriptor> deviceList_;
  std::thread stateThread_;
  std::atomic<bool> stateThreadEnded_{false};
};

}  // namespace kyvo::vireon::diagnostics

// C exports of the diagnostics server (c_Vireon_Diagnostics_EnableEarlyShutdown is in
// diagnostics_exports.h). Each gets or creates the singleton first.
KYVO_C_EXPORT void c_Vireon_Diagnostics_Create();
KYVO_C_EXPORT void c_Vireon_Diagnostics_Create_On_Port(int32_t port);
KYVO_C_EXPORT void c_Vireon_Diagnostics_Dispose();
