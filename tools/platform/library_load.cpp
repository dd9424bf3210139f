/*
 * Starts the network state manager by fetching its instance; the C form drops any exception
 * without reporting it.
 */
#include "platform/library_load.h"

#include "platform/can/network_state_manager.h"

namespace kyvo::vireon::unmanaged {

void LoadVireon() { (void)platform::can::NetworkStateManager::GetInstance(); }

}  // namespace kyvo::vireon::unmanaged

void c_kyvo_vireon6_unmanaged_load_vireon() {
  try {
    kyvo::vireon::unmanaged::LoadVireon();
  } catch (...) {
  }
}
