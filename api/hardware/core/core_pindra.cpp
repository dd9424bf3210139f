// The input module (two digital, one quadrature and two pulse-width inputs)'s operations, expanded from its model table.
#include "hardware/core/core_pindra.h"

#define KYVO_DEV_CLASS CorePindra
#define KYVO_DEV_TABLE "hardware/core/pindra_table.def"
#include "hardware/core/device_class_defs.inc"
