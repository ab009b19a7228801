// The HAL's memory description: the heap region, no pool, no heap tracking.
#include <gtest/gtest.h>

#include <cstdint>

#include <tovi_hal/tovi_hal_memory.h>

#include "fw_test.h"

namespace {

// Bounds of the program's zero-filled data, from the linker.
extern "C" char __bss_start[], _end[];

TEST(HalMemory, RegionZeroIsTheHeap) {
    const ToviHalMemoryRegion* r = tovi_hal_memory_get_region(ToviHalMemoryRegionIdHeap);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size_bytes, 142200u);  // the RAM the chip's linker leaves for the heap
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->start) % 8, 0u);
    EXPECT_EQ(tovi_hal_memory_get_region(0), r);  // one constant record
    // Memory the program owns, as the chip's heap section is, not a pointer computed into nowhere.
    const char* start = static_cast<const char*>(r->start);
    EXPECT_GE(start, __bss_start);
    EXPECT_LE(start + r->size_bytes, _end);
}

TEST(HalMemory, NoPoolAndNoTracking) {
    tovi_hal_memory_init();
    EXPECT_EQ(tovi_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(tovi_hal_memory_get_free(), 0u);
    EXPECT_EQ(tovi_hal_memory_max_pool_block(), 0u);
    EXPECT_EQ(tovi_hal_memory_get_heap_track_mode(), ToviHalMemoryHeapTrackModeNone);
}

TEST(HalMemory, OtherRegionsAreACrash) {
    EXPECT_FW_CRASH(tovi_hal_memory_get_region(1), "tovi_check failed");
}

}  // namespace
