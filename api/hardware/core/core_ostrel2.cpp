// The inertial measurement unit's operations, expanded from its model table.
#include "hardware/core/core_ostrel2.h"

#define KYVO_DEV_CLASS CoreOstrel2
#define KYVO_DEV_TABLE "hardware/core/ostrel2_table.def"
#include "hardware/core/device_class_defs.inc"
