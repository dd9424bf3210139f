#pragma once
// The logger entry points: every part of the kit reaches the signal logger through these.
// Each forwards to the logger singleton, which the first call creates.
#include <cstdint>
#include <string_view>

#include "log/base_yarl_logger.h"
#include "log/yarl_user_types.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

KYVO_EXPORT StatusCode CANComm_SetLoggerPath(const char* path);
KYVO_EXPORT std::string_view CANComm_GetLoggerPath();
KYVO_EXPORT StatusCode CANComm_StartLogger();
KYVO_EXPORT StatusCode CANComm_StopLogger();
// Logs with the timestamp "now on the kit's time source, in seconds, plus timeOffsetSeconds",
// and 0 when that sum is negative.
KYVO_EXPORT StatusCode CANComm_LogUserSignal(std::string_view name, std::string_view units,
                                             std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                             vireon6::yarl::UserDataType dataType, const uint8_t* data,
                                             uint32_t size, double timeOffsetSeconds);
KYVO_EXPORT StatusCode CANComm_AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                             const uint8_t* data, uint32_t size);
KYVO_EXPORT bool CANComm_HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType);

// The logger behind the entry points: the installed one, else the build's singleton.
BaseYarlLogger& SignalLogger();

// Puts another logger behind the entry points (a test's or a replay's); null restores the
// build's own. The caller keeps ownership and keeps it alive while installed.
void InstallSignalLogger(BaseYarlLogger* logger);

}  // namespace kyvo::vireon::platform::can
