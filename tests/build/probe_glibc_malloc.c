/*
 * Hands the requested size to malloc and returns its result unchanged.
 */
#include <stdlib.h>
void* probe_allocate(size_t n) {
    return malloc(n);
}
