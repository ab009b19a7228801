// The platform services the core runtime takes from the target beneath it, and nothing more: the
// heap region and the separate pool, the heap tracking mode, the debug monitor, exception names, the
// cycles spent in interrupt handlers and the cycle-counter delay. The core reaches the HAL only
// through these; the HAL implements them (targets/pq9/tovi_hal/tovi_hal_platform.cpp), so the core
// never includes a HAL header and a target brings its own implementation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} ToviPlatformRegion;

// Which new threads trace their heap blocks.
typedef enum {
    ToviPlatformHeapTrackNone = 0,
    ToviPlatformHeapTrackMain = 1,
    ToviPlatformHeapTrackTree = 2,  // threads started by a tracing thread
    ToviPlatformHeapTrackAll = 3,
} ToviPlatformHeapTrackMode;

// The region the firmware heap is laid over.
ToviPlatformRegion tovi_platform_heap_region(void);

// The separate memory pool: NULL, 0 and 0 where the target has none.
void* tovi_platform_pool_alloc(size_t size);
size_t tovi_platform_pool_get_free(void);
size_t tovi_platform_pool_get_max_block(void);

ToviPlatformHeapTrackMode tovi_platform_heap_track_mode(void);

// The name of an exception by its number (the IPSR value), or NULL where it has none.
const char* tovi_platform_exception_name(uint32_t exception_number);

// Processor cycles spent in the dispatched interrupt handlers since start, wrapping modulo 2^32.
uint32_t tovi_platform_time_in_isr_total(void);

// Spins for the given microseconds on the cycle counter; any context.
void tovi_platform_delay_us(uint32_t microseconds);

// Hands the halted core to the debug monitor; last step of the crash report.
void tovi_platform_debug_enable(void);

#ifdef __cplusplus
}
#endif
