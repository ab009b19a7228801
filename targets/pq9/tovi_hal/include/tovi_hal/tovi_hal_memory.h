// Memory as the HAL describes it: the heap region, the (absent) separate pool, and the heap tracking
// mode that new thread records read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} ToviHalMemoryRegion;

typedef enum {
    ToviHalMemoryRegionIdHeap = 0,
} ToviHalMemoryRegionId;

typedef enum {
    ToviHalMemoryHeapTrackModeNone = 0,
    ToviHalMemoryHeapTrackModeMain = 1,
    ToviHalMemoryHeapTrackModeTree = 2,
    ToviHalMemoryHeapTrackModeAll = 3,
} ToviHalMemoryHeapTrackMode;

// Size of the heap region: the RAM left after static data and stacks.
#define TOVI_HAL_MEMORY_HEAP_SIZE 142200u

void tovi_hal_memory_init(void);

// This target has no separate pool: always NULL, and 0 bytes free.
void* tovi_hal_memory_alloc(size_t size);
size_t tovi_hal_memory_get_free(void);
size_t tovi_hal_memory_max_pool_block(void);

// Region 0 is the heap; any other index is a crash ("tovi_check failed").
const ToviHalMemoryRegion* tovi_hal_memory_get_region(uint32_t index);

ToviHalMemoryHeapTrackMode tovi_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
