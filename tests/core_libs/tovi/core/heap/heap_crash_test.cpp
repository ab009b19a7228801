// Every way the heap refuses: each ends in the crash path with its own message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tovi/core/memmgr.h>

#include "fw_test.h"

namespace {

// Nothing is released, so the loop ends only in the crash. A request of 1000 takes a 1008-byte
// block: an untouched heap of 142192 bytes yields 141 of them, and the 64 bytes left cannot hold
// the next.
void exhaust_heap() {
    for (;;) memmgr_heap_malloc(1000);
}

void double_free() {
    void* p = memmgr_heap_malloc(10);
    memmgr_heap_free(p);
    memmgr_heap_free(p);
}

void free_misaligned() {
    char* p = static_cast<char*>(memmgr_heap_malloc(64));
    // User pointers are multiples of 8, so `p + 4` can never be one.
    memmgr_heap_free(p + 4);
}

void free_inside_a_block() {
    char* p = static_cast<char*>(memmgr_heap_malloc(64));
    // Passes the alignment rule. The header would lie at `p + 8`, in the zero-filled user area, so
    // its allocated bit is clear.
    memmgr_heap_free(p + 16);
}

void free_host_pointer() {
    // Sets the heap up first, so the foreign pointer is compared with a region that exists.
    memmgr_heap_malloc(1);
    memmgr_heap_free(malloc(16));  // glibc's block
}

// Releases a pointer 16 bytes into a block, behind a forged header that claims an allocated block of
// `size` bytes.
template <uint32_t size>
void free_forged() {
    char* p = static_cast<char*>(memmgr_heap_malloc(64));
    // Same layout as a real header: a zero next link, then the size with the top bit marking the
    // block allocated.
    uint32_t forged[2] = {0, 0x80000000u | size};
    std::memcpy(p + 8, forged, sizeof forged);
    memmgr_heap_free(p + 16);
}

void realloc_freed() {
    void* p = memmgr_heap_malloc(10);
    memmgr_heap_free(p);
    memmgr_heap_realloc(p, 100);
}

void enable_trace_twice() {
    // Serves as a thread id by its address alone.
    static int thread;
    memmgr_heap_enable_thread_trace(&thread);
    memmgr_heap_enable_thread_trace(&thread);
}

void disable_untraced() {
    static int thread;
    memmgr_heap_disable_thread_trace(&thread);
}

TEST(HeapCrash, EveryRefusalHasItsMessage) {
    // The large sizes aim at wrap-around: 2^32 + 16 cut to 32 bits would be a valid 16, and
    // 0x10000 * 0x10000 would be 0. Of the forged sizes, 0x7FFFFFF8 and 142200 are multiples of 8,
    // so they fail by range, while 20 fails by alignment. The total-before-set-up row needs a heap
    // not yet set up.
    struct Case {
        const char* name;
        void (*run)();
        const char* message;
    } cases[] = {
        {"malloc(0)", [] { memmgr_heap_malloc(0); }, "malloc(0)"},
        {"calloc of 0 items", [] { memmgr_heap_calloc(0, 8); }, "malloc(0)"},
        {"firmware malloc(0)", [] { fw_malloc(0); }, "malloc(0)"},
        {"2^31 bytes", [] { memmgr_heap_malloc(0x80000000u); }, "out of memory"},
#if SIZE_MAX > UINT32_MAX
        {"2^32 + 16 bytes", [] { memmgr_heap_malloc((size_t{1} << 32) | 16); }, "out of memory"},
#endif
        {"larger than the region", [] { memmgr_heap_malloc(142200); }, "out of memory"},
        {"calloc beyond 32 bits", [] { memmgr_heap_calloc(0x10000, 0x10000); }, "out of memory"},
        {"exhaustion", exhaust_heap, "out of memory"},
        {"double free", double_free, "FreeRTOS Assert"},
        {"misaligned pointer", free_misaligned, "FreeRTOS Assert"},
        {"pointer inside a block", free_inside_a_block, "FreeRTOS Assert"},
        {"realloc of a freed block", realloc_freed, "FreeRTOS Assert"},
        {"pointer outside the region", free_host_pointer, "tovi_assert failed"},
        {"size larger than the region", free_forged<0x7FFFFFF8u>, "tovi_assert failed"},
        {"size beyond the end marker", free_forged<142200u>, "tovi_assert failed"},
        {"size 0", free_forged<0>, "tovi_assert failed"},
        {"size not a multiple of 8", free_forged<20>, "tovi_assert failed"},
        {"total before set-up", [] { memmgr_get_total_heap(); }, "tovi_assert failed"},
        {"strdup(NULL)", [] { memmgr_heap_strdup(nullptr); }, "tovi_check failed"},
        {"trace enabled twice", enable_trace_twice, "tovi_check failed"},
        {"trace disabled untraced", disable_untraced, "tovi_check failed"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_FW_CRASH(c.run(), c.message);
    }
}

}  // namespace
