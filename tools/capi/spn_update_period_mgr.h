#pragma once
#include "platform/export.h"

namespace kyvo::vireon6::networking {

// The worker that writes custom frame periods to devices again after they reset.
class KYVO_EXPORT SpnUpdatePeriodMgr {
 public:
  // Stops the worker's thread and empties its device list when the worker exists; creates
  // nothing. The object itself stays.
  static void Shutdown();
};

}  // namespace kyvo::vireon6::networking
