// The firmware's one heap: first fit over one region from the platform (the HAL's heap region), an
// address-ordered free list that merges neighbours, 8-byte block headers and alignment, zero-filled on
// allocation and on release, and never a NULL result: exhaustion and misuse are crashes.
//
// The C library's malloc, free, calloc, realloc and strdup, the C++ new and delete, and the RTOS's
// pvPortMalloc and vPortFree all land here. All heap state is guarded by the RTOS's suspend-all, which
// nests and works before the scheduler starts; allocation and release from an interrupt are crashes
// ("memmgt in ISR"). Crash texts: "malloc(0)" for a zero request, "out of memory" when nothing fits (or
// for a request of 2^31 bytes and more), "FreeRTOS Assert" for a release of a block that is not
// allocated or a misaligned pointer, "tovi_assert failed" for a pointer outside the region or an
// impossible block size, "tovi_check failed" for strdup(NULL).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- allocation (the C library's entry points forward here) --------------------------------------

void* memmgr_heap_malloc(size_t size);
void memmgr_heap_free(void* pointer);
// Size 0 releases the block and returns NULL; otherwise a new block with the lesser of the old block's
// user size and the new size copied over, and the old block released.
void* memmgr_heap_realloc(void* pointer, size_t size);
// A product beyond 32 bits is "out of memory".
void* memmgr_heap_calloc(size_t count, size_t size);
char* memmgr_heap_strdup(const char* text);

// The RTOS's allocation hooks.
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);

// ---- statistics ----------------------------------------------------------------------------------

// Whether the first allocation has set the heap up.
bool memmgr_heap_is_initialized(void);
// The region size; a crash ("tovi_assert failed") before the heap is set up.
size_t memmgr_get_total_heap(void);
// Free bytes, headers included (0 before set-up).
size_t memmgr_get_free_heap(void);
// The lowest free byte count since start.
size_t memmgr_get_minimum_free_heap(void);
// Size of the largest free block, header included; 0 when none.
size_t memmgr_heap_get_max_free_block(void);
// Prints "A %p S %lu\r\n" (header address, block size) for every free block, in address order, to the
// calling thread's standard output.
void memmgr_heap_printf_free_blocks(void);

// ---- the HAL's pool: memory that is never returned --------------------------------------------------

// From the HAL's pool, or else from the heap.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

// ---- per-thread allocation trace ---------------------------------------------------------------------

// thread_id is the thread's ToviThreadId (its RTOS task handle).
#define MEMMGR_THREAD_NOT_TRACED ((size_t)0xFFFFFFFFu)

// Creates the empty thread dictionary (the first enable does it when nobody has).
void memmgr_heap_init_trace(void);
// Starts tracing the thread's allocations; a thread already traced is a crash ("tovi_check failed").
void memmgr_heap_enable_thread_trace(void* thread_id);
// Stops tracing; a thread not traced is a crash ("tovi_check failed").
void memmgr_heap_disable_thread_trace(void* thread_id);
// Bytes (block sizes) of the thread's traced blocks that are still allocated, or
// MEMMGR_THREAD_NOT_TRACED.
size_t memmgr_heap_get_thread_memory(void* thread_id);

#ifdef __cplusplus
}
#endif
