// Stands first in every firmware module's include path: firmware code reaches sim/ through the
// target-neutral API headers only (FreeRTOS.h and kin, cmsis_core.h, chip_regs.h, the kits' headers).
#error "host-side header <sim_core.h>: firmware code includes the target-neutral API headers of sim/ only"
