#pragma once
#include <cstdint>

#include "diagnostics/server/json_server.h"
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

// The diagnostics server singleton. This build creates the object with its settings and its
// request handler but starts no thread and opens no port yet; disposing it stops the
// handler's transport for good and logs the shutdown once.
class KYVO_EXPORT VireonDiagnosticsServer {
 public:
  // The server; the first call creates it (TCP port 1250, opened after 5000 ms).
  static VireonDiagnosticsServer* GetInstance();
  // Stops the server once; a second call, or a call without a server, does nothing.
  static void DisposeInstance();

  uint16_t GetPort() const { return port_; }
  JsonServer& GetJsonServer() { return jsonServer_; }
  int GetStartDelayMs() const { return startDelayMs_; }

 private:
  VireonDiagnosticsServer(uint16_t port, int startDelayMs) : port_(port), startDelayMs_(startDelayMs) {}
  void Stop();

  const uint16_t port_;
  const int startDelayMs_;
  JsonServer jsonServer_{nullptr};
};

}  // namespace kyvo::vireon::diagnostics
