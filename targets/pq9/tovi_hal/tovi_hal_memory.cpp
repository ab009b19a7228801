// The heap region is RAM reserved here, 8-aligned, so its size is the same on the chip and on the host.
#include <tovi_hal/tovi_hal_memory.h>

#include <tovi/core/check.h>

namespace {

alignas(8) uint8_t heap_area[TOVI_HAL_MEMORY_HEAP_SIZE];

const ToviHalMemoryRegion memory_regions[] = {
    {heap_area, sizeof heap_area},  // ToviHalMemoryRegionIdHeap
};

}  // namespace

extern "C" {

void tovi_hal_memory_init(void) {}

void* tovi_hal_memory_alloc(size_t size) {
    return nullptr;
}

size_t tovi_hal_memory_get_free(void) {
    return 0;
}

size_t tovi_hal_memory_max_pool_block(void) {
    return 0;
}

const ToviHalMemoryRegion* tovi_hal_memory_get_region(uint32_t index) {
    tovi_check(index < sizeof memory_regions / sizeof memory_regions[0]);
    return &memory_regions[index];
}

ToviHalMemoryHeapTrackMode tovi_hal_memory_get_heap_track_mode(void) {
    return ToviHalMemoryHeapTrackModeNone;
}

}  // extern "C"
