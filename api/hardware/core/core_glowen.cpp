// The LED controller's operations, expanded from its model table.
#include "hardware/core/core_glowen.h"

#define KYVO_DEV_CLASS CoreGlowen
#define KYVO_DEV_TABLE "hardware/core/glowen_table.def"
#define KYVO_DEV_HAS_CONTROLS
#include "hardware/core/device_class_defs.inc"
