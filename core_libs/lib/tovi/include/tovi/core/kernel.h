// Kernel services: questions about the execution context, the scheduler lock, the tick, delays and
// critical sections that work from any context (thread, interrupt, before the scheduler starts).
#pragma once

#include <tovi/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// True in an exception handler.
bool tovi_kernel_is_irq(void);

// True in an exception handler; once the scheduler has been started (running or locked) also when
// interrupts are masked (PRIMASK). Before the start the mask is ignored.
bool tovi_kernel_is_irq_or_masked(void);

// The scheduler runs (false before it starts and while it is locked).
bool tovi_kernel_is_running(void);

// Locks the scheduler. Returns 1 when it was locked already (nothing changes), 0 after locking it,
// -1 before the scheduler starts. Crash in an interrupt or with interrupts masked.
int32_t tovi_kernel_lock(void);

// Restores the state a tovi_kernel_lock returned: 1 leaves the scheduler locked (locking it if it is
// not), 0 unlocks it and returns 0 when the scheduler runs afterwards or the unlock switched tasks,
// else -1. Before the start, and for any other state, returns -1. Crash in an interrupt or masked.
int32_t tovi_kernel_restore_lock(int32_t lock);

// Ticks per second: 1000, so one tick is one millisecond.
uint32_t tovi_kernel_get_tick_frequency(void);

// Ticks since the scheduler started; wraps at 2^32. Any context.
uint32_t tovi_get_tick(void);

// Ticks since the scheduler started, extended past the 32-bit wrap with the RTOS's count of wraps.
// From a thread only (crash in an interrupt or with interrupts masked).
uint64_t tovi_get_tick64(void);

// Milliseconds as ticks: the same number at the 1 ms tick.
uint32_t tovi_ms_to_ticks(uint32_t milliseconds);

// Blocks the calling thread for `ticks`; 0 yields. Crash in an interrupt, with interrupts masked and
// in the RTOS's idle task.
void tovi_delay_tick(uint32_t ticks);

// In a running thread blocks for ms + 1 ticks (so at least `ms` full milliseconds pass; 0 yields,
// 0xFFFFFFFE and 0xFFFFFFFF pass unchanged). Elsewhere (interrupt, masked, scheduler not running)
// spins for the time on the cycle counter.
void tovi_delay_ms(uint32_t milliseconds);

// Spins on the cycle counter; any context.
void tovi_delay_us(uint32_t microseconds);

// Saved by __tovi_critical_enter and handed back to __tovi_critical_exit.
typedef struct {
    uint32_t isrm;        // BASEPRI found on entry from an interrupt or masked code
    bool from_isr;        // entered in an exception handler or with interrupts masked
    bool kernel_running;  // the scheduler was running on entry
} __ToviCriticalInfo;

// A short, non-blocking critical section usable in any context. From an interrupt or masked code it
// raises BASEPRI to the RTOS's system-call level (more urgent interrupts still run); in a running
// thread it is the RTOS's nesting critical section; otherwise it masks interrupts. Pairs nest,
// innermost first, in the same context.
__ToviCriticalInfo __tovi_critical_enter(void);
void __tovi_critical_exit(__ToviCriticalInfo info);

#ifdef __cplusplus
}
#endif
