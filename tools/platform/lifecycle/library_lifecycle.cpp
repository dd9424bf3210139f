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
  //
  // As the destructor of an object made when the library loads, it runs at exit after every
  // static object made later is gone: those of the program and of the libraries loaded after
  // this one, and every static first used while the program ran. (Registering the step with
  // std::atexit at some later point would only move that line: what was first used after it
  // would still go first.) So what the threads stopped here read is never destroyed: the tables
  // are constant data or built once on the heap, as the services are, and so is what robot
  // threads read, which run on while the process exits. The diagnostics server goes first: its
  // connections' requests use the other services.
  ~LibraryLifecycle() {
    try {
      VireonDiagnosticsServer::DisposeInstance();
      OrchestraRunner::Shutdown();
      SpnUpdatePeriodMgr::ShutdownForExit();
      NetworkStateManager::DisposeInstance();
      YarlLogger::DisposeInstance();
      DisposeOwnDispatcher();
    } catch (...) {
    }
  }
};

LibraryLifecycle g_lifecycle;

}  // namespace
