#pragma once
// The bus exports: every bus operation of the kit. Each maps the empty network name to the
// default bus and calls the dispatcher behind them. The network name must not be null.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/can/can_frame.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

class BusFrames;

KYVO_EXPORT StatusCode HavrelDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t bufferSize,
                                             uint32_t& replyLength, uint32_t transactionParam, const char* name,
                                             bool announce);
KYVO_EXPORT StatusCode RegisterCANbus(const char* name, bool announce);
KYVO_EXPORT std::string GetHavrelDevName(const char* name);
KYVO_EXPORT std::vector<std::string> GetCANbusList();
KYVO_EXPORT int CANbus_GetNetworkType(const char* name);
// The key of the bus the name reaches (BaseCANbusDispatcher::GetBusKey): names of one bus give
// one key. InvalidParamValue for a null name, InvalidNetwork for a name that reaches no bus.
KYVO_EXPORT StatusCode CANbus_GetBusKey(const char* name, std::string& key);
// The signal read's access to one bus (BaseCANbusDispatcher::WithBusFrames): InvalidParamValue
// for a null name or function, else what `use` returns.
KYVO_EXPORT int CANbus_WithBusFrames(const char* name, bool mayWait,
                                     int (*use)(BusFrames& frames, void* context), void* context);
KYVO_EXPORT void CANbus_GetStatus(float& utilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                  uint32_t& rxErrorCount, uint32_t& txErrorCount, int& status, const char* name,
                                  bool announce);
KYVO_EXPORT StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                                        bool announce);
KYVO_EXPORT void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                     const char* name, bool announce);
KYVO_EXPORT void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs,
                                             int* status, const char* name, bool announce);
KYVO_EXPORT void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                             const char* name, bool announce);
KYVO_EXPORT void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                                        bool announce);
KYVO_EXPORT void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status,
                                         const char* name, bool announce);
KYVO_EXPORT void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t maxFrames,
                                           int* status, const char* name, bool announce);
KYVO_EXPORT void CANComm_CloseStreamSession(uint32_t handle, const char* name, bool announce);
KYVO_EXPORT void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t maxFrames,
                                           uint32_t* count, int* status, const char* name, bool announce);
KYVO_EXPORT int CANComm_GetTxSchedulerStatus(void* unused, const char* name, bool announce);
KYVO_EXPORT int CANComm_SetRxSchedPriority(int priority, bool roundRobin, const char* name, bool announce);
KYVO_EXPORT int CANComm_SetTxSchedPriority(int priority, bool roundRobin, const char* name, bool announce);

}  // namespace kyvo::vireon::platform::can
