// Firmware-side half of the heap-sides check.
#include "probe_grow.h"

extern "C" int probe_fw_vector_grow(int n) {
    return probe_grow<int>(n);
}

// This destructor is the class's first non-inline virtual function, so the vtable is emitted in
// the file that defines it.
ProbeKeyedBox::~ProbeKeyedBox() {}
int ProbeKeyedBox::fill(int n) {
    return probe_grow<int>(n);
}

extern "C" int probe_fw_inline_box_fill(int n) {
    ProbeInlineBox* box = new ProbeInlineBox;
    const int sum = probe_call_fill(box, n);
    delete box;
    return sum;
}
