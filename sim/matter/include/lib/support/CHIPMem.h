// The stack's memory: every allocation of the Matter stack and its platform layer comes from the
// firmware heap.
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include <lib/core/CHIPError.h>

namespace chip {
namespace Platform {

// Nothing to set up: the firmware heap exists before the stack. A buffer is not supported (the heap is
// the firmware's), so `buf` must be null and `bufSize` 0, else CHIP_ERROR_INVALID_ARGUMENT.
CHIP_ERROR MemoryInit(void* buf = nullptr, size_t bufSize = 0);
void MemoryShutdown();

void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t num, size_t size);
void* MemoryRealloc(void* p, size_t size);
void MemoryFree(void* p);

template <typename T, typename... Args>
T* New(Args&&... args) {
    void* p = MemoryAlloc(sizeof(T));
    return p == nullptr ? nullptr : new (p) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* p) {
    if (p == nullptr) return;
    p->~T();
    MemoryFree(p);
}

}  // namespace Platform
}  // namespace chip
