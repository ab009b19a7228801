// Processor cycles spent in the interrupt handlers that the HAL dispatches (the system tick and the
// slot handlers), for the thread list's share of time in interrupts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Cycles since start, wrapping modulo 2^32.
uint32_t tovi_hal_interrupt_get_time_in_isr_total(void);

// Adds the cycles of one handler run; called by the dispatching handlers only.
void tovi_hal_interrupt_add_time_in_isr(uint32_t cycles);

// Runs a handler and accounts its cycles (DWT CYCCNT before and after, unsigned 32-bit).
void tovi_hal_interrupt_run_timed(void (*isr)(void* context), void* context);

#ifdef __cplusplus
}
#endif
