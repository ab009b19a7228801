// Bring-up of the hardware abstraction layer, in two phases: tovi_hal_init_early from main before
// the scheduler starts, tovi_hal_init first thing in the "Init" thread. Nothing of the layer is shut
// down again.
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

// Cycle counter, boot clock, DMA controller, GPIO clocks and input pins; logs "Init OK" under "ToviHalOs".
void tovi_hal_init_early(void);

// Clock switch and tick, random numbers, serial control, interrupt priorities, GPIO interrupt lines,
// PWM and the crypto library's glue.
void tovi_hal_init(void);

// Logs "Init OK" under "ToviHalOs".
void tovi_hal_os_init(void);

// The RTOS tick, called by SysTick_Handler: forwarded to the RTOS once its scheduler has started,
// ignored before.
void tovi_hal_os_tick(void);

// The running build's version record.
const Version* tovi_hal_version_get_firmware_version(void);

#ifdef __cplusplus
}
#endif
