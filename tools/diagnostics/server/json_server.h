#pragma once
// The diagnostics server's request handler: for every request of a connection it runs the
// HTTP parser, reads the standard parameters ("action", "canbus", "model", "id"), runs the
// named action (a global one, or one on a listed device) and answers with one JSON object
// whose "GeneralReturn" member carries the action's status and its description.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/http_request.h"
#include "diagnostics/server/tcp_server.h"
#include "platform/export.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::legacy::diagnostics {
class Plotter;
class Control;
}  // namespace kyvo::vireon::legacy::diagnostics

namespace kyvo::vireon::diagnostics {

class JsonServer;
class Control;
class Plotter;

// What the request handler hands to the dispatchers.
struct DiagnosticsRequest {
  std::string action;
  RequestParams params;
  nlohmann::json& root;  // the reply object the action fills
  std::string canbus;
  std::string model;
  int32_t id = 0;
  bool isPost = false;  // a completed POST with a payload
  HttpRequestState& state;
  JsonServer* server = nullptr;  // the server that runs the request (its workers)
  // Signalled when the server is disposed: long device actions (a firmware update) give up.
  const threading::ManualEvent* stopEvent = nullptr;
};

class KYVO_EXPORT JsonServer : public networking::TCPServer {
 public:
  // Device numbers a request can name.
  static constexpr int32_t kMaxDeviceId = 63;

  explicit JsonServer(KyvoDeviceInterface* backEnd);
  ~JsonServer() override;

  void HandleRequest(const char* chunk, uint32_t length, std::iostream& reply, bool& sendReply,
                     HttpRequestState& state) override;

  // Actions that need no device; anything else goes on to RunDeviceAction.
  int32_t RunGlobalAction(DiagnosticsRequest& request);
  // Actions on the listed device that the request names: -120 when none is listed, -116
  // for an action that a device does not have.
  int32_t RunDeviceAction(DiagnosticsRequest& request);

  // The first listed device with this model text, bus name and device number; ids outside
  // 0..63 name no device.
  bool FindDevice(const std::string& model, const std::string& canbus, int32_t id, DeviceDescriptor& out);
  // Overwrites that entry (after an action changed the device's id or name).
  bool UpdateDevice(const std::string& model, const std::string& canbus, int32_t id, const DeviceDescriptor& device);
  // Replaces the devices that requests can name (the server's refresh).
  void SetDeviceList(std::vector<DeviceDescriptor> devices, double busUtilPerc);

  // From now on a "shutdown" action asks the server to end the process.
  void EnableEarlyShutdown() { earlyShutdownEnabled_.store(true, std::memory_order_release); }
  bool IsShutdownRequested() const { return shutdownRequested_.load(std::memory_order_acquire); }
  // Also signalled by the "shutdown" action: the event the thread that ends the process waits
  // on, so it ends it at once, its enumeration pass cut short. Null for none; borrowed.
  void SetShutdownWake(threading::ManualEvent* wake) { shutdownWake_.store(wake, std::memory_order_release); }
  // Signalled when the server is disposed and by the "shutdown" action.
  threading::ManualEvent& GetStopEvent() { return stopEvent_; }

  // Writes a reply object as compact JSON. Text that is not valid UTF-8 (a device name, a
  // parameter) is written with replacement characters, so every request gets its answer.
  static void WriteJson(std::ostream& out, const nlohmann::json& root);

  // Ends the threads of the legacy plotter ("plot") and control worker ("control").
  void StopLegacyWorkers();
  // The workers behind "controlv2" and "plotpro".
  Control& GetControlWorker() { return *control_; }
  Plotter& GetPlotter() { return *plotter_; }
  // Ends every worker's thread (the server's disposal); their stored state stays.
  void StopWorkers();

 private:
  std::recursive_mutex listMutex_;
  std::vector<DeviceDescriptor> devices_;  // guarded by listMutex_
  double busUtilPerc_ = -1.0;              // guarded by listMutex_
  threading::ManualEvent stopEvent_;
  std::atomic<bool> earlyShutdownEnabled_{false};
  std::atomic<bool> shutdownRequested_{false};
  std::atomic<threading::ManualEvent*> shutdownWake_{nullptr};
  std::unique_ptr<legacy::diagnostics::Plotter> legacyPlotter_;
  std::unique_ptr<legacy::diagnostics::Control> legacyControl_;
  KyvoDeviceInterface* backEnd_;
  std::unique_ptr<Control> control_;
  std::unique_ptr<Plotter> plotter_;
};

}  // namespace kyvo::vireon::diagnostics
