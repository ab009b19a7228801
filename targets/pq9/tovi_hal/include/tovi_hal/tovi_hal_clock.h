// The application core's clock: the boot clock as the chip came up, then the switch to the 180 MHz
// SoC PLL with the 1 kHz system tick. SystemCoreClock (the kit's global, in Hz) is the only clock value
// the HAL reads; every divisor is computed from it at the time of use.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes SystemCoreClock match the clock the chip booted on.
void tovi_hal_clock_init_early(void);

// Moves the core to the SoC PLL at 180 MHz and starts the 1 ms tick; a failing kit call crashes.
// Runs once, from the "Init" thread, with the scheduler already ticking.
void tovi_hal_clock_init(void);

#ifdef __cplusplus
}
#endif
