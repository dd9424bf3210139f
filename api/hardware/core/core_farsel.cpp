// The time-of-flight distance sensor's operations, expanded from its model table.
#include "hardware/core/core_farsel.h"

#define KYVO_DEV_CLASS CoreFarsel
#define KYVO_DEV_TABLE "hardware/core/farsel_table.def"
#include "hardware/core/device_class_defs.inc"
