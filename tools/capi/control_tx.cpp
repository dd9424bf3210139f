/*
 * Passes each call's arguments unchanged to the NetworkStateManager instance and returns its
 * status as is, keeping no state here.
 */
#include "capi/control_tx.h"

#include "platform/can/network_state_manager.h"

namespace kyvo::vireon6::capi::tx {

using kyvo::vireon::platform::can::NetworkStateManager;

StatusCode SendOnce(const std::string& network, const canframe_t& frame) {
  return NetworkStateManager::GetInstance().SendTxFrame(network, frame);
}

// periodMs is forwarded as given, with no clamping or rounding at this level.
StatusCode SendPeriodic(const std::string& network, const canframe_t& frame, int32_t periodMs) {
  return NetworkStateManager::GetInstance().SendPeriodicTxFrame(network, frame, periodMs);
}

// Network and id alone pick the entry, so callers need not keep the frame.
StatusCode StopPeriodic(const std::string& network, uint32_t arbId) {
  return NetworkStateManager::GetInstance().StopPeriodicTxFrame(network, arbId);
}

}  // namespace kyvo::vireon6::capi::tx
