#pragma once
// Bus-utilisation optimisation: every status frame of a device whose period no caller has
// chosen is given one common frequency (0 Hz stops the frame); frames that carry a signal a
// caller set keep their periods.
#include "platform/export.h"

// Writes the optimised frequency (Hz; 0 stops the frames) to every such frame of the device,
// each write bounded by timeoutSeconds; `context` is 0 for the robot program. 0, -1002
// (InvalidParamValue) for a null network, a NaN frequency or a device hash that cannot be
// addressed, or the first failed write.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_OptimizeUpdateFrequencies(int32_t context, const char* network,
                                                               uint32_t deviceHash, double optimizedFrequencyHz,
                                                               double timeoutSeconds);
