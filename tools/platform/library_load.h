#pragma once
#include "platform/export.h"

#ifdef __cplusplus
namespace kyvo::vireon::unmanaged {

// Creates the network state manager, and with it its 10 ms heartbeat, unless it exists.
KYVO_EXPORT void LoadVireon();

}  // namespace kyvo::vireon::unmanaged
#endif  // __cplusplus

// The C form of LoadVireon.
KYVO_C_EXPORT void c_kyvo_vireon6_unmanaged_load_vireon(void);
