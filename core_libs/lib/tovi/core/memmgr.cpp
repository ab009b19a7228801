// The heap. Every block starts with an 8-byte header {next free block, size | allocated bit}; free
// blocks form a list in address order from the sentinel xStart to pxEnd, a size-0 header at the region's
// end. Adjacent free blocks are always merged, so no two free blocks touch.
//
// Checks that fail are reported after the lock is given back, so the crash report runs with the
// scheduler as the caller had it.
//
// Cost: a release walks the list only from a hint, a free block known to lie below the released
// one, and the rest of a split block takes the taken block's place in the list without a walk.
#include <tovi/core/memmgr.h>

#include <stdio.h>
#include <string.h>

#include <tovi/containers/dict.h>
#include <tovi/core/check.h>
#include <tovi/core/memmgr_poison.h>
#include <tovi/core/memmgr_port.h>
#include <tovi/core/platform.h>

namespace {

struct BlockLink;

// The link to the next free block, held as a 32-bit address whatever the pointer width, so the header
// keeps its 8 bytes on a 64-bit host too. heap_setup checks that the whole region lies below 4 GB
// (the chip's address space is 32 bits; a host build places the region in its static data).
class FreeLink {
  public:
    FreeLink() = default;
    FreeLink(BlockLink* p) : address_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))) {}
    operator BlockLink*() const { return reinterpret_cast<BlockLink*>(static_cast<uintptr_t>(address_)); }
    BlockLink* operator->() const { return *this; }

  private:
    uint32_t address_;
};

struct BlockLink {
    FreeLink pxNextFreeBlock;  // NULL while allocated
    uint32_t xBlockSize;       // header included; xBlockAllocatedBit while allocated
};
static_assert(sizeof(BlockLink) == 8, "the block header is 8 bytes");

constexpr uint32_t xBlockAllocatedBit = 0x80000000u;
constexpr size_t kHeaderSize = 8;
constexpr size_t kAlignment = 8;
// A surplus of more than this many bytes is split off as a free block of its own.
constexpr size_t kMinimumSurplus = 16;

constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kHeapAssert = "FreeRTOS Assert";

// Free blocks the dump copies per pass under the lock.
constexpr size_t kDumpBatch = 16;

BlockLink xStart;
BlockLink* pxEnd;
uint8_t* heap_start;  // aligned start of the region
size_t region_size;   // as the HAL gave it
size_t xFreeBytesRemaining;
size_t xMinimumEverFreeBytesRemaining;

// A member of the free list from which a release may start its walk, or NULL (walk from xStart). It
// is the free block in front of the last one taken or released, so a block taken and given back soon
// goes back without a walk from the start. Kept a member: a block that leaves the list (taken, or
// merged into the one below it) is never left here.
BlockLink* pxInsertHint;

ToviDictPtr* memmgr_heap_thread_dict;  // thread -> ToviDictPtr* (user pointer -> block size)
unsigned memmgr_heap_thread_trace_depth;

uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

// Header of a block named by a caller's pointer (8-aligned): it may lie in a free (poisoned) area.
// Plain loads, no memcpy: the sanitizer checks a library call whatever this function's attribute says.
MEMMGR_UNCHECKED_READ BlockLink read_header(const void* header) {
    const BlockLink* h = static_cast<const BlockLink*>(header);
    return BlockLink{h->pxNextFreeBlock, h->xBlockSize};
}

// Marks the user area of a free block as unusable.
void poison_free(BlockLink* b) {
    memmgr_poison(bytes(b) + kHeaderSize, b->xBlockSize - kHeaderSize);
}

void heap_setup() {
    const ToviPlatformRegion region = tovi_platform_heap_region();
    tovi_check(region.start != nullptr);
    uintptr_t start = reinterpret_cast<uintptr_t>(region.start);
    size_t size = region.size_bytes;
    uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
    tovi_check(size >= aligned - start + 4 * kHeaderSize);
    size -= aligned - start;

    // Free links are 32-bit addresses: the region and the list's sentinel must lie below 4 GB.
    tovi_check(static_cast<uint64_t>(start + region.size_bytes) <= UINT32_MAX);
    tovi_check(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&xStart)) <= UINT32_MAX);
    heap_start = reinterpret_cast<uint8_t*>(aligned);
    region_size = region.size_bytes;
    xStart.pxNextFreeBlock = reinterpret_cast<BlockLink*>(heap_start);
    xStart.xBlockSize = 0;

    uintptr_t end = (aligned + size - kHeaderSize) & ~static_cast<uintptr_t>(kAlignment - 1);
    pxEnd = reinterpret_cast<BlockLink*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = nullptr;

    BlockLink* first = reinterpret_cast<BlockLink*>(heap_start);
    first->xBlockSize = static_cast<uint32_t>(end - aligned);
    first->pxNextFreeBlock = pxEnd;
    poison_free(first);

    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
}

// The list member (or xStart) to link `block` behind: the last free block below it. Blocks below the
// hint are not looked at.
BlockLink* free_block_below(BlockLink* block) {
    BlockLink* it = pxInsertHint != nullptr && pxInsertHint < block ? pxInsertHint : &xStart;
    while (it->pxNextFreeBlock < block) it = it->pxNextFreeBlock;
    return it;
}

// First fit: the first free block of at least `wanted` bytes, with the list member (or xStart) before
// it in `before`; pxEnd when none fits. For the walk the end marker claims to fit, so the loop has one
// test per block; it gets its size 0 back before anything else can look at it (the lock is held).
// Two blocks a turn, each pointer in turn the one looked at and the one before it: with no copy of the
// pointer before at every block, a malloc+free pair of bench_heap (300 holes) takes 17 instructions
// fewer of about 450 (callgrind). The release walk's same unroll saved 2, so it walks one a turn.
BlockLink* first_fit(uint32_t wanted, BlockLink** before) {
    pxEnd->xBlockSize = wanted;
    BlockLink* prev;
    BlockLink* b;
    for (BlockLink* p = &xStart;;) {
        b = p->pxNextFreeBlock;
        if (b->xBlockSize >= wanted) {
            prev = p;
            break;
        }
        p = b->pxNextFreeBlock;
        if (p->xBlockSize >= wanted) {
            prev = b;
            b = p;
            break;
        }
    }
    pxEnd->xBlockSize = 0;
    *before = prev;
    return b;
}

// Links a free block into the list at its address, merging it with the free blocks that touch it.
void insert_free(BlockLink* block) {
    BlockLink* it = free_block_below(block);

    if (it != &xStart && bytes(it) + it->xBlockSize == bytes(block)) {
        it->xBlockSize += block->xBlockSize;
        block = it;
    }
    BlockLink* next = it->pxNextFreeBlock;
    if (next != pxEnd && bytes(block) + block->xBlockSize == bytes(next)) {
        block->xBlockSize += next->xBlockSize;
        block->pxNextFreeBlock = next->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = next;
    }
    if (it != block) it->pxNextFreeBlock = block;
    pxInsertHint = it != &xStart ? it : nullptr;  // `next`, if merged, is no member any more
    poison_free(block);                           // also covers the headers that merging swallowed
}

void* current_traced_dict_key() {
    return memmgr_port_current_task();
}

// The current thread's allocation dictionary, when it is traced and the tracer is not already busy.
ToviDictPtr* traced_dict_of_current() {
    if (memmgr_heap_thread_trace_depth != 0) return nullptr;
    void* task = current_traced_dict_key();
    if (task == nullptr) return nullptr;
    memmgr_heap_thread_trace_depth++;
    ToviDictPtr** d = static_cast<ToviDictPtr**>(tovi_dict_ptr_get(memmgr_heap_thread_dict, task));
    memmgr_heap_thread_trace_depth--;
    return d != nullptr ? *d : nullptr;
}

__attribute__((noinline)) void record_allocation(void* user, size_t block_size) {
    ToviDictPtr* d = traced_dict_of_current();
    if (d == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    tovi_dict_ptr_set(d, user, &block_size);
    memmgr_heap_thread_trace_depth--;
}

__attribute__((noinline)) void record_release(void* user) {
    ToviDictPtr* d = traced_dict_of_current();
    if (d == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    tovi_dict_ptr_remove(d, user);
    memmgr_heap_thread_trace_depth--;
}

// Until a thread is first traced there is no dictionary, and nothing to look up.
void trace_allocation(void* user, size_t block_size) {
    if (user != nullptr && memmgr_heap_thread_dict != nullptr) record_allocation(user, block_size);
}

void trace_release(void* user) {
    if (memmgr_heap_thread_dict != nullptr) record_release(user);
}

// Checks a caller's pointer to an allocated block (with the lock held); returns the crash text, or NULL
// with the block's size.
inline __attribute__((always_inline)) const char* check_allocated(void* pointer, size_t* block_size) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t end = reinterpret_cast<uintptr_t>(pxEnd);
    if (pxEnd == nullptr || p < reinterpret_cast<uintptr_t>(heap_start) + kHeaderSize || p >= end) {
        return TOVI_CRASH_KIND_ASSERT;
    }
    if ((p & (kAlignment - 1)) != 0) return kHeapAssert;
    const BlockLink h = read_header(bytes(pointer) - kHeaderSize);
    if ((h.xBlockSize & xBlockAllocatedBit) == 0 || h.pxNextFreeBlock != nullptr) return kHeapAssert;
    const size_t size = h.xBlockSize & ~xBlockAllocatedBit;
    // A multiple of 8, at least 8, and ending at the end marker at the latest (which also keeps it
    // below the region's size): 0 wraps round to the largest value below.
    if ((size & (kAlignment - 1)) != 0 || size - 1 >= end - (p - kHeaderSize)) return TOVI_CRASH_KIND_ASSERT;
    *block_size = size;
    return nullptr;
}

void crash_if_in_isr() {
    if (memmgr_port_in_isr()) tovi_crash("memmgt in ISR");
}

}  // namespace

extern "C" {

void* memmgr_heap_malloc(size_t size) {
    crash_if_in_isr();
    memmgr_port_lock();
    if (pxEnd == nullptr) heap_setup();

    BlockLink* block = nullptr;
    if (size != 0 && (size & xBlockAllocatedBit) == 0) {
        // A 64-bit size may have bits above 31: it is compared with the free bytes whole.
        const size_t wanted_bytes = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
        if (wanted_bytes <= xFreeBytesRemaining) {
            const uint32_t wanted = static_cast<uint32_t>(wanted_bytes);  // as the headers hold sizes
            BlockLink* prev;
            BlockLink* b = first_fit(wanted, &prev);
            if (b != pxEnd) {
                BlockLink* next = b->pxNextFreeBlock;
                if (b->xBlockSize - wanted > kMinimumSurplus) {
                    // The rest takes the block's place in the list: it touches neither neighbour,
                    // since the block did not.
                    BlockLink* rest = reinterpret_cast<BlockLink*>(bytes(b) + wanted);
                    if ((reinterpret_cast<uintptr_t>(rest) & (kAlignment - 1)) != 0) {
                        memmgr_port_unlock();
                        tovi_crash(kHeapAssert);
                    }
                    memmgr_unpoison(rest, kHeaderSize);
                    rest->xBlockSize = static_cast<uint32_t>(b->xBlockSize - wanted);
                    rest->pxNextFreeBlock = next;
                    b->xBlockSize = wanted;
                    poison_free(rest);
                    next = rest;
                }
                prev->pxNextFreeBlock = next;
                pxInsertHint = prev != &xStart ? prev : nullptr;
                xFreeBytesRemaining -= b->xBlockSize;
                if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
                    xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
                }
                memmgr_unpoison(bytes(b) + kHeaderSize, b->xBlockSize - kHeaderSize);
                b->xBlockSize |= xBlockAllocatedBit;
                b->pxNextFreeBlock = nullptr;
                block = b;
            }
        }
    }
    void* user = block != nullptr ? bytes(block) + kHeaderSize : nullptr;
    trace_allocation(user, block != nullptr ? block->xBlockSize & ~xBlockAllocatedBit : size);
    memmgr_port_unlock();

    if (user == nullptr) tovi_crash(size == 0 ? "malloc(0)" : kOutOfMemory);
    if ((reinterpret_cast<uintptr_t>(user) & (kAlignment - 1)) != 0) tovi_crash(kHeapAssert);
    memset(user, 0, size);
    return user;
}

void memmgr_heap_free(void* pointer) {
    crash_if_in_isr();
    if (pointer == nullptr) return;
    memmgr_port_lock();
    size_t size = 0;
    const char* fault = check_allocated(pointer, &size);
    if (fault != nullptr) {
        memmgr_port_unlock();
        tovi_crash(fault);
    }
    BlockLink* block = reinterpret_cast<BlockLink*>(bytes(pointer) - kHeaderSize);
    block->xBlockSize = static_cast<uint32_t>(size);
    xFreeBytesRemaining += size;
    trace_release(pointer);
    memset(pointer, 0, size - kHeaderSize);
    insert_free(block);
    memmgr_port_unlock();
}

void* memmgr_heap_realloc(void* pointer, size_t size) {
    if (size == 0) {
        memmgr_heap_free(pointer);
        return nullptr;
    }
    if (pointer == nullptr) return memmgr_heap_malloc(size);

    // the old block is checked before its size is trusted for the copy
    crash_if_in_isr();
    memmgr_port_lock();
    size_t old_size = 0;
    const char* fault = check_allocated(pointer, &old_size);
    memmgr_port_unlock();
    if (fault != nullptr) tovi_crash(fault);

    void* fresh = memmgr_heap_malloc(size);
    size_t keep = old_size - kHeaderSize;
    memcpy(fresh, pointer, keep < size ? keep : size);
    memmgr_heap_free(pointer);
    return fresh;
}

void* memmgr_heap_calloc(size_t count, size_t size) {
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > 0xFFFFFFFFu) tovi_crash(kOutOfMemory);
    return memmgr_heap_malloc(static_cast<size_t>(total));  // zero-filled by allocation
}

char* memmgr_heap_strdup(const char* text) {
    tovi_check(text != nullptr);
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(memmgr_heap_malloc(n));
    memcpy(copy, text, n);
    return copy;
}

void* pvPortMalloc(size_t size) {
    return memmgr_heap_malloc(size);
}

void vPortFree(void* pointer) {
    memmgr_heap_free(pointer);
}

bool memmgr_heap_is_initialized(void) {
    return pxEnd != nullptr;
}

size_t memmgr_get_total_heap(void) {
    tovi_assert(pxEnd != nullptr);
    return region_size;
}

size_t memmgr_get_free_heap(void) {
    return xFreeBytesRemaining;
}

size_t memmgr_get_minimum_free_heap(void) {
    return xMinimumEverFreeBytesRemaining;
}

size_t memmgr_heap_get_max_free_block(void) {
    size_t max = 0;
    memmgr_port_lock();
    for (BlockLink* b = xStart.pxNextFreeBlock; b != nullptr && b != pxEnd; b = b->pxNextFreeBlock) {
        if (b->xBlockSize > max) max = b->xBlockSize;
    }
    memmgr_port_unlock();
    return max;
}

void memmgr_heap_printf_free_blocks(void) {
    // Printing may allocate and release (the caller's output buffer, its sink), which changes the list:
    // copy a batch under the lock, print it, and go on after the last address printed.
    struct Entry {
        uintptr_t address;
        uint32_t size;
    };
    uintptr_t after = 0;
    for (;;) {
        Entry batch[kDumpBatch];
        size_t n = 0;
        memmgr_port_lock();
        for (BlockLink* b = xStart.pxNextFreeBlock; b != nullptr && b != pxEnd && n < kDumpBatch;
             b = b->pxNextFreeBlock) {
            if (reinterpret_cast<uintptr_t>(b) > after)
                batch[n++] = Entry{reinterpret_cast<uintptr_t>(b), b->xBlockSize};
        }
        memmgr_port_unlock();
        for (size_t i = 0; i < n; i++) {
            char line[32];
            snprintf(line, sizeof line, "A %p S %lu\r\n", reinterpret_cast<void*>(batch[i].address),
                     static_cast<unsigned long>(batch[i].size));
            printf("%s", line);
        }
        if (n < kDumpBatch) break;
        after = batch[n - 1].address;
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    void* p = tovi_platform_pool_alloc(size);
    return p != nullptr ? p : memmgr_heap_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return tovi_platform_pool_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return tovi_platform_pool_get_max_block();
}

void memmgr_heap_init_trace(void) {
    memmgr_port_lock();
    if (memmgr_heap_thread_dict == nullptr) {
        memmgr_heap_thread_trace_depth++;
        memmgr_heap_thread_dict = tovi_dict_ptr_alloc(sizeof(ToviDictPtr*));
        memmgr_heap_thread_trace_depth--;
    }
    memmgr_port_unlock();
}

void memmgr_heap_enable_thread_trace(void* thread_id) {
    memmgr_heap_init_trace();
    memmgr_port_lock();
    memmgr_heap_thread_trace_depth++;
    bool traced = tovi_dict_ptr_get(memmgr_heap_thread_dict, thread_id) != nullptr;
    if (!traced) {
        ToviDictPtr* blocks = tovi_dict_ptr_alloc(sizeof(size_t));
        tovi_dict_ptr_set(memmgr_heap_thread_dict, thread_id, &blocks);
    }
    memmgr_heap_thread_trace_depth--;
    memmgr_port_unlock();
    tovi_check(!traced);
}

void memmgr_heap_disable_thread_trace(void* thread_id) {
    memmgr_port_lock();
    memmgr_heap_thread_trace_depth++;
    ToviDictPtr** d = memmgr_heap_thread_dict != nullptr
                          ? static_cast<ToviDictPtr**>(tovi_dict_ptr_get(memmgr_heap_thread_dict, thread_id))
                          : nullptr;
    bool traced = d != nullptr;
    if (traced) {
        tovi_dict_ptr_free(*d);
        tovi_dict_ptr_remove(memmgr_heap_thread_dict, thread_id);
    }
    memmgr_heap_thread_trace_depth--;
    memmgr_port_unlock();
    tovi_check(traced);
}

size_t memmgr_heap_get_thread_memory(void* thread_id) {
    size_t total = MEMMGR_THREAD_NOT_TRACED;
    memmgr_port_lock();
    memmgr_heap_thread_trace_depth++;
    ToviDictPtr** d = memmgr_heap_thread_dict != nullptr
                          ? static_cast<ToviDictPtr**>(tovi_dict_ptr_get(memmgr_heap_thread_dict, thread_id))
                          : nullptr;
    if (d != nullptr) {
        total = 0;
        ToviDictPtrIt it = {};
        while (tovi_dict_ptr_next(*d, &it)) {
            if (it.key == nullptr) continue;
            // a block released by another thread may since be free, merged, or someone else's
            BlockLink h = read_header(static_cast<const uint8_t*>(it.key) - kHeaderSize);
            if ((h.xBlockSize & xBlockAllocatedBit) != 0 && h.pxNextFreeBlock == nullptr) {
                total += *static_cast<size_t*>(it.value);
            }
        }
    }
    memmgr_heap_thread_trace_depth--;
    memmgr_port_unlock();
    return total;
}

}  // extern "C"
