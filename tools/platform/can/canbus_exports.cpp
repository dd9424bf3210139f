/*
 * Each export checks its pointer arguments, turns the network name into the one to use, and
 * forwards the call to the object Dispatcher() returns. A call refused here never reaches the
 * dispatcher, so it has no effect on a bus. The refusal travels by whichever way the signature
 * offers: the return value, the status pointer or reference, an empty string, or nothing at all.
 * No state is kept between calls, and ranges such as periods, priorities and buffer sizes are
 * passed on without being judged.
 */
#include "platform/can/canbus_exports.h"

#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::vireon::platform::can {

namespace {

// The empty name means the default bus. The simulation build has one bus whatever the
// name, and its dispatcher gets the name as the caller gave it.
const char* Resolve(const char* name) {
#if defined(KYVO_FLAVOUR_SIM)
  return name;
#else
  // Null is handed back as null instead of being defaulted, so that only the empty name can select
  // the default bus.
  return name != nullptr ? DefaultedNetworkName(name).data() : name;
#endif
}

// The status pointer is optional: a caller that passes null simply gets no result code. Returning
// void lets the exports refuse in one statement with "return Set(...)".
void Set(int* status, int value) {
  if (status != nullptr) *status = value;
}

}  // namespace

StatusCode HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                 uint32_t& replyLength, uint32_t transactionParam, const char* name,
                                 bool announce) {
  // Only the pointers are judged here; both lengths go on as given. A refusal leaves replyLength
  // unwritten, so its value means nothing unless the call succeeded.
  if (name == nullptr || buffer == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().HavrelDiagTransaction(buffer, requestLength, bufferSize, replyLength, transactionParam,
                                            Resolve(name), announce);
}

StatusCode RegisterCANbus(const char* name, bool announce) {
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().RegisterCANbus(Resolve(name), announce);
}

std::string GetHavrelDevName(const char* name) {
  if (name == nullptr) return {};
  return Dispatcher().GetHavrelDevName(Resolve(name));
}

std::vector<std::string> GetCANbusList() { return Dispatcher().GetCANbusList(); }

int CANbus_GetNetworkType(const char* name) {
  // The refusal shares the int with the network type, so a caller has to rule out the status value
  // before using the result as a type.
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().CANbus_GetNetworkType(Resolve(name));
}

StatusCode CANbus_GetBusKey(const char* name, std::string& key) {
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().GetBusKey(Resolve(name), key);
}

int CANbus_WithBusFrames(const char* name, bool mayWait, int (*use)(BusFrames&, void*), void* context) {
  // A null context is let through, since only the caller's own function gives it a meaning. The
  // function itself must exist because its result becomes the result of this call.
  if (name == nullptr || use == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().WithBusFrames(Resolve(name), mayWait, use, context);
}

void CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rxErrorCount,
                      uint32_t& txErrorCount, int& status, const char* name, bool announce) {
  // The status is a reference here, so it is written directly and not through Set. The utilization
  // and the four counters keep whatever the caller had in them.
  if (name == nullptr) {
    status = StatusCode::InvalidParamValue;
    return;
  }
  Dispatcher().CANbus_GetStatus(utilization, busOffCount, txFullCount, rxErrorCount, txErrorCount, status,
                                Resolve(name), announce);
}

StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name, bool announce) {
  // Null data is accepted only for an empty frame: null with length 0 goes on, null with length 8
  // is refused. There is no upper limit on the length at this level.
  if (name == nullptr || !IsValidArbId(arbId) || (data == nullptr && length > 0)) {
    return StatusCode::InvalidParamValue;
  }
  return Dispatcher().CANbus_SendFrame(arbId, data, length, Resolve(name), announce);
}

void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                         bool announce) {
  if (name == nullptr || !IsValidArbId(arbId) || (data == nullptr && length > 0)) {
    return Set(status, StatusCode::InvalidParamValue);
  }
  Dispatcher().CANComm_SendMessage(arbId, data, length, status, Resolve(name), announce);
}

void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs, int* status,
                                 const char* name, bool announce) {
  // The same frame check as for a single send, made before anything periodic is registered. The
  // period is not part of it: zero and negative values go on to the dispatcher.
  if (name == nullptr || !IsValidArbId(arbId) || (data == nullptr && length > 0)) {
    return Set(status, StatusCode::InvalidParamValue);
  }
  Dispatcher().CANComm_SendPeriodicMessage(arbId, data, length, periodMs, status, Resolve(name), announce);
}

void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                 const char* name, bool announce) {
  // Stopping requires only a name here; the identifier, data and length are forwarded as given.
  if (name == nullptr) return Set(status, StatusCode::InvalidParamValue);
  Dispatcher().CANComm_StopPeriodicMessage(arbId, data, length, status, Resolve(name), announce);
}

void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name, bool announce) {
  if (name == nullptr) {
    // The frame is cleared as well as the status set, so a caller that reuses one frame variable
    // does not take the previous message for a new one.
    frame = canframe_t{};
    return Set(status, StatusCode::InvalidParamValue);
  }
  Dispatcher().CANComm_ReceiveMessage(arbId, frame, status, Resolve(name), announce);
}

void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status, const char* name,
                             bool announce) {
  // A refused call returns at once, without waiting for the timeout.
  if (name == nullptr) return Set(status, StatusCode::InvalidParamValue);
  Dispatcher().CANComm_WaitForMessages(arbIds, timeoutMs, status, Resolve(name), announce);
}

void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames, int* status,
                               const char* name, bool announce) {
  // The handle is the only way the caller learns which session to read and close, so a call
  // without a place for it is refused before a session could be opened.
  if (name == nullptr || handle == nullptr) return Set(status, StatusCode::InvalidParamValue);
  Dispatcher().CANComm_OpenStreamSession(handle, arbId, mask, maxFrames, status, Resolve(name), announce);
}

void CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce) {
  // There is no status parameter, so a null name ends the call silently.
  if (name == nullptr) return;
  Dispatcher().CANComm_CloseStreamSession(handle, Resolve(name), announce);
}

void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames, uint32_t* count,
                               int* status, const char* name, bool announce) {
  // A null frame array is fine when maxFrames is 0, as nothing can be stored then. On refusal the
  // count is zeroed so that a loop over the returned count handles no stale frames.
  if (name == nullptr || (frames == nullptr && maxFrames > 0)) {
    if (count != nullptr) *count = 0;
    return Set(status, StatusCode::InvalidParamValue);
  }
  Dispatcher().CANComm_ReadStreamSession(handle, frames, maxFrames, count, status, Resolve(name), announce);
}

int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce) {
  // The check comes before the dispatcher is asked, so a refused call cannot use up a reset report
  // that is given only once.
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().CANComm_GetTxSchedulerStatus(unused, Resolve(name), announce);
}

int CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) {
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().CANComm_SetRxSchedPriority(priority, roundRobin, Resolve(name), announce);
}

int CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce) {
  if (name == nullptr) return StatusCode::InvalidParamValue;
  return Dispatcher().CANComm_SetTxSchedPriority(priority, roundRobin, Resolve(name), announce);
}

}  // namespace kyvo::vireon::platform::can
