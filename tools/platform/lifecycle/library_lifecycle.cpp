// Load-time services of the tools library. This file is compiled only into the shared
// library (never into the core that unit tests link), so tests of individual services do
// not start process-wide threads or ports. The load step creates the long-lived services;
// one exit hook stops them in order when the process exits or the library is unloaded.
#include "capi/orchestra_runner.h"
#include "capi/spn_update_period_mgr.h"
#include "diagnostics/vireon_diagnostics_server.h"
#include "log/yarl_logger.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/network_state_manager.h"

namespace {

using kyvo::vireon::diagnostics::VireonDiagnosticsServer;
using kyvo::vireon::platform::can::DisposeOwnDispatcher;
using kyvo::vireon::platform::can::NetworkStateManager;
using kyvo::vireon::platform::can::YarlLogger;
using kyvo::vireon6::networking::SpnUpdatePeriodMgr;
using kyvo::vireon6::orchestra::OrchestraRunner;

// The heartbeat starts while later static initialisers of the library may still run; until
// the first enable feed it reads only the feed and an empty network map.
class LibraryLifecycle {
 public:
  LibraryLifecycle() {
    VireonDiagnosticsServer::GetInstance();
    NetworkStateManager::GetInstance();
  }

  // Runs once, at process exit or when the library is unloaded. Each step returns only
  // after the threads it stops have ended, and does nothing for a service never created.
  // The services stay as objects, so a late call finds them stopped, not freed.
  ~LibraryLifecycle() {
    try {
      VireonDiagnosticsServer::DisposeInstance();
      OrchestraRunner::Shutdown();
      SpnUpdatePeriodMgr::Shutdown();
      NetworkStateManager::DisposeInstance();
      YarlLogger::DisposeInstance();
      DisposeOwnDispatcher();
    } catch (...) {
    }
  }
};

LibraryLifecycle g_lifecycle;

}  // namespace
