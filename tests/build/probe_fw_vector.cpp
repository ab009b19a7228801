// Firmware-side half of the heap-sides check.
#include "probe_grow.h"

extern "C" int probe_fw_vector_grow(int n) {
    return probe_grow<int>(n);
}
