// Under AddressSanitizer (host-asan) the heap's free blocks are poisoned: firmware code that touches
// freed memory is reported, while every live byte stays usable.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cstring>

#include <tovi/core/memmgr.h>
#include <tovi/core/string.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(HeapSanitizer, FirmwareAccessToFreedMemoryIsReported) {
    if (!kSanitized) GTEST_SKIP() << "only the host-asan build marks free blocks";
    EXPECT_DEATH(
        {
            ToviString* s = tovi_string_alloc_set_str("a string long enough for a buffer");
            tovi_string_free(s);
            tovi_string_push_back(s, 'x');  // the firmware writes through a freed handle
        },
        ::testing::HasSubstr("use-after-poison"));
    EXPECT_DEATH(
        {
            char* p = static_cast<char*>(memmgr_heap_malloc(40));
            void* guard = memmgr_heap_malloc(1);
            memmgr_heap_free(p);
            (void)guard;
            volatile char c = p[20];
            (void)c;
        },
        ::testing::HasSubstr("use-after-poison"));
}

TEST(HeapSanitizer, LiveBlocksStayUsableThroughSplitsAndMerges) {
    // blocks carved from freed and merged space are fully usable, headers of neighbours included
    memmgr_heap_free(memmgr_heap_malloc(1));
    size_t before = memmgr_get_free_heap();
    for (int round = 0; round < 50; round++) {
        char* a = static_cast<char*>(memmgr_heap_malloc(24 + round));
        char* b = static_cast<char*>(memmgr_heap_malloc(100));
        char* c = static_cast<char*>(memmgr_heap_malloc(8));
        std::memset(a, 1, 24 + round);
        std::memset(b, 2, 100);
        memmgr_heap_free(a);
        memmgr_heap_free(b);
        char* d = static_cast<char*>(memmgr_heap_malloc(150));
        std::memset(d, 3, 150);
        char* e = static_cast<char*>(memmgr_heap_realloc(c, 300));
        std::memset(e, 4, 300);
        memmgr_heap_free(d);
        memmgr_heap_free(e);
    }
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

}  // namespace
