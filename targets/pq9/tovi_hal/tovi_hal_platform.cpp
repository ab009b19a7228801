// The core runtime's platform services (tovi/core/platform.h) on this target's HAL.
#include <tovi/core/platform.h>

#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_interrupt_time.h>
#include <tovi_hal/tovi_hal_memory.h>

// The heap tracking modes are numbered alike on both sides, so a mode passes through as its number.
constexpr bool same_mode(ToviPlatformHeapTrackMode platform, ToviHalMemoryHeapTrackMode hal) {
    return static_cast<int>(platform) == static_cast<int>(hal);
}
// Compared as ints because the two enums are distinct types. If either side renumbers a mode, the
// build stops here instead of the cast in tovi_platform_heap_track_mode yielding the wrong mode.
static_assert(same_mode(ToviPlatformHeapTrackNone, ToviHalMemoryHeapTrackModeNone) &&
              same_mode(ToviPlatformHeapTrackMain, ToviHalMemoryHeapTrackModeMain) &&
              same_mode(ToviPlatformHeapTrackTree, ToviHalMemoryHeapTrackModeTree) &&
              same_mode(ToviPlatformHeapTrackAll, ToviHalMemoryHeapTrackModeAll));

ToviPlatformRegion tovi_platform_heap_region(void) {
    // The region is a static array, so its start and size stay valid for the whole run and can be
    // returned by value.
    const ToviHalMemoryRegion* region = tovi_hal_memory_get_region(ToviHalMemoryRegionIdHeap);
    return ToviPlatformRegion{region->start, region->size_bytes};
}

void* tovi_platform_pool_alloc(size_t size) {
    // The HAL's pool holds no memory: this gives nullptr for any size, matching the 0 reported by
    // both size queries below.
    return tovi_hal_memory_alloc(size);
}

size_t tovi_platform_pool_get_free(void) {
    return tovi_hal_memory_get_free();
}

size_t tovi_platform_pool_get_max_block(void) {
    return tovi_hal_memory_max_pool_block();
}

ToviPlatformHeapTrackMode tovi_platform_heap_track_mode(void) {
    return static_cast<ToviPlatformHeapTrackMode>(tovi_hal_memory_get_heap_track_mode());
}

const char* tovi_platform_exception_name(uint32_t exception_number) {
    return tovi_hal_interrupt_get_name(exception_number);
}

uint32_t tovi_platform_time_in_isr_total(void) {
    // A 32-bit cycle count that wraps. Subtract two readings as unsigned: from 0xFFFFFF00 to 0x100
    // is 0x200, or 512 cycles.
    return tovi_hal_interrupt_get_time_in_isr_total();
}

void tovi_platform_delay_us(uint32_t microseconds) {
    tovi_hal_cortex_delay_us(microseconds);
}

void tovi_platform_debug_enable(void) {
    tovi_hal_debug_enable();
}
