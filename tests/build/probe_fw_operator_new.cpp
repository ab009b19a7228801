// Firmware code defining its own operator new, as the firmware's heap does.
#include <stddef.h>
void* probe_pool(size_t n);
void* operator new(size_t n) {
    return probe_pool(n);
}
