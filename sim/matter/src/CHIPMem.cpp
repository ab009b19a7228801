// The stack's memory on the firmware heap.
#include <lib/support/CHIPMem.h>

#include <stdlib.h>

#include <lib/support/CodeUtils.h>

#include "StandInTrace.h"

namespace chip {
namespace Platform {

// Passes allocation straight to the C heap, so blocks obtained here are released with MemoryFree
// and no call depends on MemoryInit. MemoryInit accepts no pool from the caller: a non-null buffer
// or a nonzero size is refused.
CHIP_ERROR MemoryInit(void* buf, size_t bufSize) {
    ReturnErrorOnFailure(StandIn::Enter("MemoryInit"));
    if (buf != nullptr || bufSize != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    return CHIP_NO_ERROR;
}

void MemoryShutdown() {}

void* MemoryAlloc(size_t size) {
    return malloc(size);
}
void* MemoryCalloc(size_t num, size_t size) {
    return calloc(num, size);
}
void* MemoryRealloc(void* p, size_t size) {
    return realloc(p, size);
}
void MemoryFree(void* p) {
    free(p);
}

}  // namespace Platform
}  // namespace chip
