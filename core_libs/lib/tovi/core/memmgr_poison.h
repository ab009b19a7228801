// Marks the heap's free blocks for AddressSanitizer, so a firmware access into freed memory is
// reported. Without the sanitizer everything here compiles to nothing. The sanitizer's two entry points
// are declared here rather than taken from its host header, which firmware code may not include.
#pragma once

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
// For the few reads the heap makes of memory that may be poisoned (headers named by untrusted pointers).
#define MEMMGR_UNCHECKED_READ __attribute__((no_sanitize_address, noinline))
inline void memmgr_poison(void* address, size_t size) {
    __asan_poison_memory_region(address, size);
}
inline void memmgr_unpoison(void* address, size_t size) {
    __asan_unpoison_memory_region(address, size);
}
#else
#define MEMMGR_UNCHECKED_READ
inline void memmgr_poison(void*, size_t) {}
inline void memmgr_unpoison(void*, size_t) {}
#endif
