/*
 * Keeps the start delay in one atomic, so it can be set and read from different threads, and hands
 * each new setting on to a server that already exists.
 */
#include "diagnostics/diagnostics_start_delay.h"

#include "diagnostics/vireon_diagnostics_server.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace kyvo::vireon::diagnostics {
namespace {
std::atomic<int> gStartDelayMs{kDefaultStartDelayMs};
}  // namespace

int GetDiagnosticsStartDelayMs() noexcept { return gStartDelayMs.load(std::memory_order_relaxed); }

}  // namespace kyvo::vireon::diagnostics

void c_Vireon_Diagnostics_SetSecondsToStart(double seconds) {
  using namespace kyvo::vireon::diagnostics;
  int ms = kNeverStart;
  if (seconds >= 0.0) {  // false for NaN
    const double scaled = std::trunc(seconds * 1000.0);
    constexpr int kMax = std::numeric_limits<int>::max();
    // Converting a double beyond the int range is undefined, so 3000000 s (3e9 ms) is held at
    // 2147483647, while 1.2345 s becomes 1234.
    ms = scaled >= static_cast<double>(kMax) ? kMax : static_cast<int>(scaled);
  }
  gStartDelayMs.store(ms, std::memory_order_relaxed);
  // The running server takes the new start time at its next tick.
  if (VireonDiagnosticsServer* server = VireonDiagnosticsServer::GetExisting()) server->SetSecondsToStart(seconds);
}
