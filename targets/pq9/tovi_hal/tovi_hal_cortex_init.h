// Start of the core's debug and trace blocks: the DWT cycle counter that every delay and cycle timer
// of the HAL reads, and the debug monitor.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// DEMCR TRCENA and MON_EN on, the DWT cycle counter enabled and set to 0.
void tovi_hal_cortex_init_early(void);

#ifdef __cplusplus
}
#endif
