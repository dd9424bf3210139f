#pragma once
#include <string>

namespace kyvo::vireon::platform::can {

// The fixed texts of a bus's connect, network and bring-up messages.
inline constexpr const char* kMsgConnected = "[vireon] CANbus Connected";
inline constexpr const char* kMsgDisconnected = "[vireon] CANbus Disconnected";
inline constexpr const char* kMsgFailedToConnect = "[vireon] CANbus Failed to Connect";
inline constexpr const char* kMsgNetworkUp = "[vireon] CANbus Network Up";
inline constexpr const char* kMsgNetworkDown = "[vireon] CANbus Network Down";
inline constexpr const char* kMsgFailedBringUp = "[vireon] CANbus Failed Bring-up";
inline constexpr const char* kMsgSuccessfullyStarted = "[vireon] CANbus Successfully Started";
// The bus manager's table of latest frames is full of ids still being refreshed: frames of
// new ids are not kept, and such an id cannot be read.
inline constexpr const char* kMsgNewIdsRefused = "[vireon] CANbus Frames of new ids not kept";

// Every bus message goes through here: one line with its error flag. By default the line
// becomes an error report (error flag, both integer arguments 0, no details or stack).
using BusMessageSink = void (*)(bool isError, const std::string& line);
void ReportBusMessage(bool isError, const std::string& line);
// Replaces where the lines go (tests record them); null restores the error report.
void SetBusMessageSink(BusMessageSink sink);

}  // namespace kyvo::vireon::platform::can
