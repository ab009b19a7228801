// The heap against a reference model: random allocate, release and realloc steps, each predicted from
// the free list (first fit, the split rule), with the layout's invariants checked after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include <tovi/core/memmgr.h>

#include "heap_walk.h"

namespace {

// Both sizes are kept because they bound different things: the request is what the test fills,
// while the block size less its 8-byte header is what a realloc copies.
struct Live {
    size_t size;     // requested bytes
    uint32_t block;  // block size
    unsigned char fill;
};

// Tracks the live allocations and the lowest free count. It keeps no free list of its own:
// predictions read the real list just before a call, and `check_layout` proves after the call that
// this list is still sound.
class HeapModel {
  public:
    // Walks the region once and compares it with the model. Fatal assertions leave only this
    // function, so `run` has to ask for failures itself.
    void check_layout(const char* step) {
        SCOPED_TRACE(step);
        HeapLayout l = heap_walk();
        const ToviHalMemoryRegion* r = tovi_hal_memory_get_region(0);
        uintptr_t start = reinterpret_cast<uintptr_t>(r->start);
        // The last 8 bytes of the region hold the end marker.
        ASSERT_EQ(l.end, start + r->size_bytes - 8) << "blocks do not tile the region";

        size_t free_sum = 0;
        size_t allocated = 0;
        const HeapBlock* prev_free = nullptr;
        for (size_t i = 0; i < l.blocks.size(); i++) {
            const HeapBlock& b = l.blocks[i];
            ASSERT_EQ(b.address % 8, 0u);
            ASSERT_EQ(b.size % 8, 0u);
            // The 8-byte header plus at least 8 user bytes.
            ASSERT_GE(b.size, 16u);
            if (b.allocated) {
                ASSERT_EQ(b.next, 0u) << "allocated block with a next link";
                // The map is keyed by user address, 8 bytes past the header.
                auto it = live_.find(b.address + 8);
                ASSERT_NE(it, live_.end()) << "allocated block the model does not know";
                ASSERT_EQ(it->second.block, b.size);
                allocated++;
                continue;
            }
            ASSERT_FALSE(i > 0 && !l.blocks[i - 1].allocated) << "two free blocks touch";
            // Each link must lead to the next free block met in the walk, which proves both the
            // address order and that no free block is missing from the list.
            if (prev_free != nullptr) ASSERT_EQ(prev_free->next, b.address) << "free list out of order";
            prev_free = &b;
            free_sum += b.size;
        }
        if (prev_free != nullptr) ASSERT_EQ(prev_free->next, l.end) << "free list does not end at the marker";
        // Every allocated block was found in the map, so equal counts rule out a live allocation
        // that has vanished from the region.
        ASSERT_EQ(allocated, live_.size());
        ASSERT_EQ(free_sum, memmgr_get_free_heap());
        // Sees only the state between calls; the dip inside a realloc is entered by `reallocate`.
        low_ = std::min(low_, free_sum);
        ASSERT_EQ(memmgr_get_minimum_free_heap(), low_);
    }

    void check_contents() {
        for (const auto& [p, a] : live_) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
            for (size_t i = 0; i < a.size; i++) {
                ASSERT_EQ(b[i], a.fill) << "allocation at " << std::hex << p << " overwritten at " << i;
            }
        }
    }

    // The block the heap must hand out for a request: first fit, split when the surplus exceeds 16.
    bool predict(size_t size, uintptr_t* user, uint32_t* block) {
        // Adds the header and rounds up to 8: a request of 10 gives 25, cut to 24.
        uint32_t wanted = static_cast<uint32_t>((size + 8 + 7) & ~size_t{7});
        for (const HeapBlock& b : heap_free_blocks()) {
            // With 24 wanted, a 48-byte block leaves 24 and is split, but a 40-byte block leaves
            // 16 and is handed out whole.
            if (b.size >= wanted) {
                *user = b.address + 8;
                *block = b.size - wanted > 16 ? wanted : b.size;
                return true;
            }
        }
        return false;
    }

    void allocate(size_t size, bool zeroed_call) {
        uintptr_t expect;
        uint32_t block;
        if (!predict(size, &expect, &block)) return;  // it would crash: out of memory
        void* p = zeroed_call ? memmgr_heap_calloc(1, size) : memmgr_heap_malloc(size);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p), expect) << "not first fit";
        const unsigned char* b = static_cast<const unsigned char*>(p);
        // Must come before the fill. Since fill bytes are never zero, leftovers of an earlier
        // allocation would show.
        for (size_t i = 0; i < size; i++) ASSERT_EQ(b[i], 0) << "not zero-filled at " << i;
        Live a{size, block, next_fill()};
        std::memset(p, a.fill, size);
        live_[expect] = a;
    }

    // Takes the key by value, so callers may pass it straight from the map entry that is erased
    // here.
    void release(uintptr_t p) {
        memmgr_heap_free(reinterpret_cast<void*>(p));
        live_.erase(p);
    }

    void reallocate(uintptr_t p, size_t size) {
        Live old = live_[p];
        uintptr_t expect;
        uint32_t block;
        if (!predict(size, &expect, &block)) return;  // the new block is taken before the old is freed
        // Both blocks are live for a moment. With 30000 bytes free and a new block of 1008, the
        // minimum falls to 28992 even if the free count ends higher once the old block is back.
        low_ = std::min(low_, memmgr_get_free_heap() - block);
        unsigned char* q = static_cast<unsigned char*>(memmgr_heap_realloc(reinterpret_cast<void*>(p), size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(q), expect);
        size_t kept = std::min(old.size, size);
        for (size_t i = 0; i < kept; i++) ASSERT_EQ(q[i], old.fill) << "lost at " << i;
        // A 10-byte request has a 24-byte block with 16 user bytes, all of them copied. Bytes 10
        // to 15 are therefore left unchecked, and zeros are required from 16 on.
        for (size_t i = old.block - 8; i < size; i++) ASSERT_EQ(q[i], 0) << "not zero at " << i;
        live_.erase(p);
        Live a{size, block, next_fill()};
        std::memset(q, a.fill, size);
        live_[expect] = a;
    }

    void run(uint32_t seed, int steps) {
        std::mt19937 rng(seed);
        // 60 in 100 requests are 1 to 64 bytes, 35 are 65 to 1024, and 5 are 1025 to 8024.
        auto size = [&] {
            uint32_t r = rng() % 100;
            if (r < 60) return 1 + rng() % 64;
            if (r < 95) return 65 + rng() % 960;
            return 1025 + rng() % 7000;
        };
        for (int step = 0; step < steps; step++) {
            uint32_t op = rng() % 100;
            // With 20000 bytes or fewer free, the draws that would allocate release instead, which
            // keeps the heap from filling up. An empty map forces an allocation, as there is
            // nothing to pick below.
            if (live_.empty() || (op < 55 && memmgr_get_free_heap() > 20000)) {
                allocate(size(), op % 7 == 0);
            } else {
                auto it = std::next(live_.begin(), static_cast<long>(rng() % live_.size()));
                if (op < 85) {
                    release(it->first);
                } else {
                    reallocate(it->first, size());
                }
            }
            if (::testing::Test::HasFatalFailure()) return;
            check_layout("after a step");
            if (::testing::Test::HasFatalFailure()) return;
            if (step % 64 == 0) check_contents();
            if (::testing::Test::HasFatalFailure()) return;
        }
        check_contents();
        while (!live_.empty()) release(live_.begin()->first);
        // With nothing live, all blocks must have merged back into one.
        check_layout("all released");
        EXPECT_EQ(heap_free_blocks().size(), 1u);
    }

  private:
    // Cycles through 1 to 254, never 0, so filled bytes differ from cleared ones.
    unsigned char next_fill() { return static_cast<unsigned char>(1 + (fill_++ % 254)); }

    std::map<uintptr_t, Live> live_;
    // Read at construction, so the heap must already be set up.
    size_t low_ = memmgr_get_minimum_free_heap();
    unsigned fill_ = 0;
};

TEST(HeapModel, RandomStepsFollowTheModel) {
    if (memmgr_heap_is_initialized()) GTEST_SKIP() << "needs a fresh process's heap";
    // Leaves a set-up heap with no live block, as the new model's empty map requires.
    memmgr_heap_free(memmgr_heap_malloc(1));
    // Shared by all seeds, because the heap's minimum is not reset between runs. Each run releases
    // everything, so the next begins with one free block.
    HeapModel model;
    for (uint32_t seed : {1u, 2u, 3u, 20240901u}) {
        SCOPED_TRACE(seed);
        model.run(seed, 2500);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
