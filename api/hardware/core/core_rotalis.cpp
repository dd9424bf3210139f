// The magnetic absolute encoder's operations, expanded from its model table.
#include "hardware/core/core_rotalis.h"

#define KYVO_DEV_CLASS CoreRotalis
#define KYVO_DEV_TABLE "hardware/core/rotalis_table.def"
#include "hardware/core/device_class_defs.inc"
