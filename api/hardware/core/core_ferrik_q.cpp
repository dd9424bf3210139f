// The integrated motor controller's operations, expanded from its model table.
#include "hardware/core/core_ferrik_q.h"

#define KYVO_DEV_CLASS CoreFerrikQ
#define KYVO_DEV_TABLE "hardware/core/ferrik_q_table.def"
#define KYVO_DEV_HAS_CONTROLS
#define KYVO_DEV_FORWARDS_WRITES
#include "hardware/core/device_class_defs.inc"
