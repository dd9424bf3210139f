#pragma once
#include "platform/export.h"

namespace kyvo::vireon6::orchestra {

// The process-wide music player.
class KYVO_EXPORT OrchestraRunner {
 public:
  // Stops the player's thread and drops its orchestra instances when the player exists;
  // creates nothing. The player object itself stays.
  static void Shutdown();
};

}  // namespace kyvo::vireon6::orchestra
