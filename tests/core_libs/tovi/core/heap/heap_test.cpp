// The firmware heap without the scheduler: block sizes, splitting and merging, counters, realloc and
// calloc, the C library and C++ entry points, the pool, the free-block dump and the trace API.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tovi/core/memmgr.h>

#include "fw_operator_names.h"
#include "fw_test.h"
#include "heap_walk.h"

// Has C linkage so that the name links exactly as written. It releases what `fw_operator_new`
// returns.
extern "C" void fw__ZdlPv(void* pointer);

namespace {

constexpr size_t kRegionSize = 142200;
// The region less the 8 bytes of its end marker.
constexpr size_t kFirstFreeBlock = 142192;

// Every case runs in a fresh process under CTest; run alone, a case that needs the untouched heap
// skips.
#define REQUIRE_FRESH_HEAP()                                                              \
    do {                                                                                  \
        if (memmgr_heap_is_initialized()) GTEST_SKIP() << "needs a fresh process's heap"; \
    } while (0)

// Reads the size from the second word of the 8-byte header in front of the user area. The top bit
// is the allocated flag and is masked off, so 0x80000018 gives 24. Valid only while the block is
// live, as a merge removes the header.
size_t block_of(void* user) {
    uint32_t words[2];
    std::memcpy(words, static_cast<char*>(user) - 8, sizeof words);
    return words[1] & 0x7FFFFFFFu;
}

// True for a length of 0.
bool all_zero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST(Heap, FirstAllocationSetsUpTheWholeRegion) {
    REQUIRE_FRESH_HEAP();
    // The region is not handed to the heap until the first allocation, so there is nothing to
    // count yet.
    EXPECT_EQ(memmgr_get_free_heap(), 0u);
    void* p = memmgr_heap_malloc(1);
    EXPECT_EQ(memmgr_get_total_heap(), kRegionSize);
    // One byte plus the header is 9, rounded to 16, which leaves 142176.
    EXPECT_EQ(memmgr_get_free_heap(), kFirstFreeBlock - 16);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kFirstFreeBlock - 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), heap_region_start() + 8);
    memmgr_heap_free(p);
    EXPECT_EQ(memmgr_get_free_heap(), kFirstFreeBlock);
    // Unlike the free count, the minimum does not rise again on release.
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kFirstFreeBlock - 16);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kFirstFreeBlock);
    HeapLayout l = heap_walk();
    ASSERT_EQ(l.blocks.size(), 1u);
    EXPECT_EQ(l.end, heap_region_start() + kRegionSize - 8);
}

// The requests sit on both sides of the rounding steps: 8 + 8 is exactly 16, 9 + 8 = 17 needs 24,
// and 1000 + 8 = 1008 needs no rounding.
TEST(Heap, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request, block;
    } cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}, {1000, 1008}};
    for (const Case& c : cases) {
        // The comma operator runs the allocate-and-release pair first. Without it the first pass
        // could read the 0 of a heap not yet set up.
        size_t before = (memmgr_heap_free(memmgr_heap_malloc(1)), memmgr_get_free_heap());
        void* p = memmgr_heap_malloc(c.request);
        EXPECT_EQ(block_of(p), c.block) << c.request;
        EXPECT_EQ(before - memmgr_get_free_heap(), c.block) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        memmgr_heap_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    }
}

TEST(Heap, SurplusOverSixteenBytesIsSplitOff) {
    REQUIRE_FRESH_HEAP();
    // A hole of `hole` bytes at the start of the heap, kept apart from the rest by a guard block; then a
    // 16-byte request (a 24-byte block) is placed first fit.
    struct Case {
        // A 48-byte hole leaves 24, enough to split off. From 40 the surplus is exactly 16, which
        // is not over the limit, so the whole hole is taken; 32 leaves 8, and 24 leaves nothing.
        size_t hole, taken;
    } cases[] = {{48, 24}, {40, 40}, {32, 32}, {24, 24}};
    for (const Case& c : cases) {
        // Less the header, so the block is exactly `hole` bytes long.
        void* hole = memmgr_heap_malloc(c.hole - 8);
        void* guard = memmgr_heap_malloc(1);
        memmgr_heap_free(hole);
        size_t before = memmgr_get_free_heap();
        void* p = memmgr_heap_malloc(16);
        EXPECT_EQ(p, hole) << c.hole;
        EXPECT_EQ(block_of(p), c.taken) << c.hole;
        EXPECT_EQ(before - memmgr_get_free_heap(), c.taken) << c.hole;
        std::vector<HeapBlock> free_blocks = heap_free_blocks();
        if (c.taken < c.hole) {
            ASSERT_GE(free_blocks.size(), 2u);
            // The split-off rest begins right behind the 24 bytes taken and stays in the list
            // ahead of the large tail block.
            EXPECT_EQ(free_blocks[0].address, reinterpret_cast<uintptr_t>(hole) - 8 + c.taken);
            EXPECT_EQ(free_blocks[0].size, c.hole - c.taken);
        } else {
            ASSERT_EQ(free_blocks.size(), 1u);  // only the rest of the heap
        }
        memmgr_heap_free(p);
        memmgr_heap_free(guard);
        // The next case needs its hole at the start of the heap again, so everything must have
        // merged.
        ASSERT_EQ(heap_free_blocks().size(), 1u);
    }
}

TEST(Heap, ReleasingThreeNeighboursInAnyOrderLeavesOneBlock) {
    REQUIRE_FRESH_HEAP();
    // Starts sorted, since `next_permutation` reaches all six orders only from the lowest one.
    int order[3] = {0, 1, 2};
    do {
        void* p[3] = {memmgr_heap_malloc(24), memmgr_heap_malloc(40), memmgr_heap_malloc(8)};
        // Keeps the three from merging with the rest of the heap, so two free blocks are expected:
        // the joined one and the tail.
        void* guard = memmgr_heap_malloc(1);
        uintptr_t first = reinterpret_cast<uintptr_t>(p[0]) - 8;
        for (int i : order) memmgr_heap_free(p[i]);
        std::vector<HeapBlock> f = heap_free_blocks();
        ASSERT_EQ(f.size(), 2u) << order[0] << order[1] << order[2];
        EXPECT_EQ(f[0].address, first);
        // Requests of 24, 40 and 8 with their headers; the joined block is 96 bytes.
        EXPECT_EQ(f[0].size, 32u + 48u + 16u);
        EXPECT_EQ(f[0].next, f[1].address);
        memmgr_heap_free(guard);
        ASSERT_EQ(heap_free_blocks().size(), 1u);
    } while (std::next_permutation(order, order + 3));
}

TEST(Heap, ReleaseNextToABlockMergedAwayStillMerges) {
    REQUIRE_FRESH_HEAP();
    // Five 48-byte neighbours a..e and a guard; holes at b and d. A request that fits neither hole is
    // taken from the rest, right behind d in the list. Releasing c joins b, c and d, so d's header is
    // gone; e, released next, touches that block and must join it too.
    void* p[6];
    // 40 bytes and the header make 48.
    for (void*& q : p) q = memmgr_heap_malloc(40);
    const uintptr_t b = reinterpret_cast<uintptr_t>(p[1]) - 8;
    memmgr_heap_free(p[1]);
    memmgr_heap_free(p[3]);
    // Needs 112 bytes, so first fit passes over both 48-byte holes.
    void* x = memmgr_heap_malloc(100);
    EXPECT_GT(reinterpret_cast<uintptr_t>(x), reinterpret_cast<uintptr_t>(p[5]));
    memmgr_heap_free(p[2]);
    memmgr_heap_free(p[4]);
    std::vector<HeapBlock> f = heap_free_blocks();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].address, b);
    // The blocks b, c, d and e. The last release has to find the joined block's end from its
    // header at b.
    EXPECT_EQ(f[0].size, 4u * 48u);
    EXPECT_EQ(f[0].next, f[1].address);
    EXPECT_EQ(f[0].size + f[1].size, memmgr_get_free_heap());
    // Releases a, the guard and the large block, which closes the remaining gaps.
    for (void* q : {p[0], p[5], x}) memmgr_heap_free(q);
    EXPECT_EQ(heap_free_blocks().size(), 1u);
    EXPECT_EQ(memmgr_get_free_heap(), kFirstFreeBlock);
}
TEST(Heap, MinimumFreeTracksTheLowestPoint) {
    void* warm = memmgr_heap_malloc(1);
    memmgr_heap_free(warm);
    // Uses the counts as found, so the case also runs on a heap that others have used.
    size_t start = memmgr_get_free_heap();
    size_t min_start = memmgr_get_minimum_free_heap();
    void* a = memmgr_heap_malloc(5000);
    void* b = memmgr_heap_malloc(3000);
    // Read while both blocks are live, the lowest point of this case.
    size_t low = memmgr_get_free_heap();
    memmgr_heap_free(a);
    memmgr_heap_free(b);
    EXPECT_EQ(memmgr_get_free_heap(), start);
    // An earlier, deeper low stays the minimum.
    EXPECT_EQ(memmgr_get_minimum_free_heap(), std::min(low, min_start));
}

TEST(Heap, AllocationIsZeroFilledAndReleaseClearsTheUserArea) {
    // a block reused after release reads as zero, also where the merged headers were
    void* a = memmgr_heap_malloc(64);
    void* b = memmgr_heap_malloc(64);
    // Without it the two blocks would merge with the tail and the request would no longer fit
    // exactly.
    void* guard = memmgr_heap_malloc(1);
    std::memset(a, 0xA5, 64);
    std::memset(b, 0x5A, 64);
    memmgr_heap_free(a);
    memmgr_heap_free(b);
    // Two blocks of 72 merge into 144, exactly 136 plus a header. The old header of `b` now lies
    // at bytes 64 to 71 of the user area and must read as zero too.
    void* c = memmgr_heap_malloc(136);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(all_zero(c, 136));
    memmgr_heap_free(c);
    memmgr_heap_free(guard);
}

TEST(Heap, MaxFreeBlockIsTheLargestHole) {
    REQUIRE_FRESH_HEAP();
    void* big = memmgr_heap_malloc(4000);
    void* guard = memmgr_heap_malloc(1);
    // The count covers the one free block left, header included. After 4008 and 16 bytes it is
    // 138168, so a request of 138160 uses it up exactly.
    void* rest = memmgr_heap_malloc(memmgr_get_free_heap() - 8);  // takes all that is left
    // With no free block at all the answer is 0.
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 0u);
    memmgr_heap_free(big);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 4008u);
    memmgr_heap_free(rest);
    memmgr_heap_free(guard);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kFirstFreeBlock);
}

TEST(Heap, ReallocKeepsTheOldUserBytes) {
    // 10 bytes take a 24-byte block with 16 user bytes: those 16 are copied, the rest reads zero
    unsigned char* p = static_cast<unsigned char*>(memmgr_heap_malloc(10));
    // Writes past the 10 requested bytes but stays within the block's 16.
    for (int i = 0; i < 16; i++) p[i] = static_cast<unsigned char>(i + 1);
    unsigned char* q = static_cast<unsigned char*>(memmgr_heap_realloc(p, 100));
    for (int i = 0; i < 16; i++) EXPECT_EQ(q[i], i + 1) << i;
    EXPECT_TRUE(all_zero(q + 16, 84));

    // Shrinking keeps as many bytes as the new request holds.
    unsigned char* r = static_cast<unsigned char*>(memmgr_heap_realloc(q, 4));
    for (int i = 0; i < 4; i++) EXPECT_EQ(r[i], i + 1);

    size_t before = memmgr_get_free_heap();
    // Read before the release, while the header is still valid.
    size_t block = block_of(r);
    // A size of 0 releases the block and returns null, where an allocation of 0 would crash.
    EXPECT_EQ(memmgr_heap_realloc(r, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before + block);

    // A null pointer makes it a plain allocation: 30 + 8 = 38, rounded to 40.
    void* fresh = memmgr_heap_realloc(nullptr, 30);
    EXPECT_EQ(block_of(fresh), 40u);
    EXPECT_TRUE(all_zero(fresh, 30));
    memmgr_heap_free(fresh);
}

TEST(Heap, CallocAndStrdup) {
    unsigned char* p = static_cast<unsigned char*>(memmgr_heap_calloc(7, 9));
    // 7 * 9 = 63 bytes, 71 with the header, rounded to 72.
    EXPECT_EQ(block_of(p), 72u);
    EXPECT_TRUE(all_zero(p, 63));
    memmgr_heap_free(p);

    char* s = memmgr_heap_strdup("kvx heap");
    EXPECT_STREQ(s, "kvx heap");
    EXPECT_EQ(block_of(s), 16u + 8);  // 9 bytes with the terminator
    memmgr_heap_free(s);
    // The terminator makes this a request of 1 byte, so it does not run into the refusal of size
    // 0.
    char* e = memmgr_heap_strdup("");
    EXPECT_STREQ(e, "");
    memmgr_heap_free(e);
}

TEST(Heap, FirmwareEntryPointsReachTheFirmwareHeapAndHostOnesDoNot) {
    memmgr_heap_free(memmgr_heap_malloc(1));
    size_t before = memmgr_get_free_heap();

    void* host = malloc(1000);  // glibc's
    EXPECT_EQ(memmgr_get_free_heap(), before);
    free(host);

    // 20 bytes take 28 with the header, rounded to 32; "abc" needs 4 bytes and takes 16. `new(0)`
    // gets a smallest block of 16 where `malloc(0)` would crash, and the pool call draws on this
    // same heap.
    struct Case {
        const char* name;
        void* (*alloc)();
        size_t block;
    } cases[] = {
        {"malloc", [] { return fw_malloc(20); }, 32},
        {"calloc", [] { return fw_calloc(2, 10); }, 32},
        {"realloc", [] { return fw_realloc(nullptr, 20); }, 32},
        {"strdup", [] { return static_cast<void*>(fw_strdup("abc")); }, 16},
        {"pvPortMalloc", [] { return pvPortMalloc(20); }, 32},
        {"new(0)", [] { return fw_operator_new(0); }, 16},
        {"pool", [] { return memmgr_alloc_from_pool(20); }, 32},
    };
    for (const Case& c : cases) {
        void* p = c.alloc();
        EXPECT_EQ(before - memmgr_get_free_heap(), c.block) << c.name;
        // One release function serves all the entry points, as their blocks come from one heap.
        fw_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before) << c.name;
    }
    void* n1 = fw_operator_new(0);
    void* n2 = fw_operator_new(0);
    // C++ requires separate live objects of size zero to have different addresses.
    EXPECT_NE(n1, n2);
    fw__ZdlPv(n1);
    fw__ZdlPv(n2);
    // Releasing null is a no-op; the count below shows that nothing changed.
    vPortFree(nullptr);
    fw_free(nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST(Heap, PoolIsAbsentOnThisTarget) {
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
}

TEST(Heap, ThreadTraceApiWithoutTasks) {
    // Its address is the id; the value is never read.
    int thread;  // any thread id
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread), MEMMGR_THREAD_NOT_TRACED);
    memmgr_heap_enable_thread_trace(&thread);
    // Traced with nothing allocated reads 0, which is distinct from not being traced.
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread), 0u);
    void* p = memmgr_heap_malloc(100);  // no current task: nothing is recorded
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread), 0u);
    // The block has no trace record, and its release must cope with that while tracing is on.
    memmgr_heap_free(p);
    memmgr_heap_disable_thread_trace(&thread);
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread), MEMMGR_THREAD_NOT_TRACED);
}

}  // namespace
