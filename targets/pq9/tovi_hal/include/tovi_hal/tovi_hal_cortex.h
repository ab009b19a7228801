// Cortex-M4 core services of the HAL: microsecond delays and short timeouts on the free-running DWT
// cycle counter, and the debug hook of the crash path.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A timeout measured in core cycles from the moment it was made; passed by value.
typedef struct {
    uint32_t start;  // cycle counter when the timer was made
    uint32_t value;  // length in core cycles
} ToviHalCortexTimer;

// Starts the cycle counter (trace and debug monitor on, DWT CYCCNT enabled and cleared); first thing
// of the HAL's early init, so everything that delays runs after it.
void tovi_hal_cortex_init_early(void);

// Spins until `microseconds` have passed on the cycle counter; any context. A duration beyond the
// 32-bit cycle range (0xFFFFFFFF / cycles per microsecond) is a crash.
void tovi_hal_cortex_delay_us(uint32_t microseconds);

// A timer that expires `timeout_us` microseconds from now; the same range check as the delay.
ToviHalCortexTimer tovi_hal_cortex_timer_get(uint32_t timeout_us);

// True once the timer's cycles have passed; wrap-around of the counter is harmless.
bool tovi_hal_cortex_timer_is_expired(ToviHalCortexTimer timer);

// Called by the crash path after the last line of the report; nothing to do on this target.
void tovi_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
