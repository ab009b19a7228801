// The C library's and C++'s allocation entry points, all on the firmware heap. On the host the build
// renames these definitions (and every firmware reference to them) to the firmware's own names, so
// host code keeps the C library's heap. No C library header is included here: their declarations carry
// exception specifications that differ between C libraries.
#include <stddef.h>

#include <new>

#include <tovi/core/memmgr.h>

extern "C" {

void* malloc(size_t size) {
    return memmgr_heap_malloc(size);
}

void free(void* pointer) {
    memmgr_heap_free(pointer);
}

void* calloc(size_t count, size_t size) {
    return memmgr_heap_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    return memmgr_heap_realloc(pointer, size);
}

char* strdup(const char* text) {
    return memmgr_heap_strdup(text);
}

// The chip's C library reaches the heap through its reentrant entries (linked with --wrap).
void* __wrap__malloc_r(void* reent, size_t size) {
    return memmgr_heap_malloc(size);
}

void __wrap__free_r(void* reent, void* pointer) {
    memmgr_heap_free(pointer);
}

}  // extern "C"

// new of 0 bytes is valid C++ and must give a distinct object, so it takes the smallest block.
void* operator new(size_t size) {
    return memmgr_heap_malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size) {
    return memmgr_heap_malloc(size != 0 ? size : 1);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return memmgr_heap_malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return memmgr_heap_malloc(size != 0 ? size : 1);
}

void operator delete(void* pointer) noexcept {
    memmgr_heap_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    memmgr_heap_free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    memmgr_heap_free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    memmgr_heap_free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    memmgr_heap_free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    memmgr_heap_free(pointer);
}
