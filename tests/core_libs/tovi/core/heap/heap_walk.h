// Reads the firmware heap the way its data model lays it out: the region is tiled by blocks, each
// starting with {next free block, size | 0x80000000 while allocated}, up to the end marker (size 0).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <tovi_hal/tovi_hal_memory.h>

struct HeapBlock {
    uintptr_t address;  // header address
    uint32_t size;      // header included
    bool allocated;
    uintptr_t next;  // next free block, 0 while allocated
};

struct HeapLayout {
    std::vector<HeapBlock> blocks;  // every block, in address order
    uintptr_t end = 0;              // address of the end marker
};

inline HeapLayout heap_walk() {
    HeapLayout out;
    const ToviHalMemoryRegion* r = tovi_hal_memory_get_region(0);
    uintptr_t p = reinterpret_cast<uintptr_t>(r->start);
    uintptr_t limit = p + r->size_bytes;
    while (p + 8 <= limit) {
        uint32_t words[2];
        std::memcpy(words, reinterpret_cast<const void*>(p), sizeof words);
        uint32_t size = words[1] & 0x7FFFFFFFu;
        if (size == 0) {
            out.end = p;
            break;
        }
        out.blocks.push_back(HeapBlock{p, size, (words[1] & 0x80000000u) != 0, words[0]});
        p += size;
    }
    return out;
}

inline std::vector<HeapBlock> heap_free_blocks() {
    std::vector<HeapBlock> out;
    for (const HeapBlock& b : heap_walk().blocks) {
        if (!b.allocated) out.push_back(b);
    }
    return out;
}

inline uintptr_t heap_region_start() {
    return reinterpret_cast<uintptr_t>(tovi_hal_memory_get_region(0)->start);
}
