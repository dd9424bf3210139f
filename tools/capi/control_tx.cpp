#include "capi/control_tx.h"

#include "platform/can/canbus_exports.h"

namespace kyvo::vireon6::capi::tx {

namespace can = kyvo::vireon::platform::can;

StatusCode SendOnce(const std::string& network, const canframe_t& frame) {
  int status = StatusCode::OK;
  can::CANComm_StopPeriodicMessage(frame.arbId, nullptr, 0, &status, network.c_str(), false);
  status = StatusCode::OK;
  can::CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, network.c_str(), false);
  return status;
}

StatusCode SendPeriodic(const std::string& network, const canframe_t& frame, int32_t periodMs) {
  if (periodMs < 1) return SendOnce(network, frame);
  int status = StatusCode::OK;
  can::CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, network.c_str(),
                                   false);
  return status;
}

StatusCode StopPeriodic(const std::string& network, uint32_t arbId) {
  int status = StatusCode::OK;
  can::CANComm_StopPeriodicMessage(arbId, nullptr, 0, &status, network.c_str(), false);
  return status;
}

}  // namespace kyvo::vireon6::capi::tx
