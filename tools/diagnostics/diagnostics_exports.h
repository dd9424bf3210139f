#pragma once
// The diagnostics server's calls for robot programs, in C and C++: when the server starts, on
// which port, and whether its "shutdown" action may end the program.
#include "platform/export.h"

// A delay of 0 or more sets the start delay to delay x 1000 truncated to whole milliseconds
// (held to the largest int); a negative delay, or one that is not a number, keeps the server
// from starting.
KYVO_C_EXPORT void c_Vireon_Diagnostics_SetSecondsToStart(double seconds);
// Opens the server on `port` instead of 1250; only a call made during the start delay counts,
// and a number outside 0..65535 is ignored (the server keeps its port, and logs that).
KYVO_C_EXPORT void c_Vireon_Diagnostics_Create_On_Port(int32_t port);
// Lets the server's "shutdown" action end the robot program.
KYVO_C_EXPORT void c_Vireon_Diagnostics_EnableEarlyShutdown(void);
