// A template that both the firmware probe and the host test instantiate: without the firmware
// object's renaming, the linker would keep one copy and one side would allocate on the other's heap.
#pragma once
#include <vector>

template <typename T>
__attribute__((noinline)) int probe_grow(int n) {
    std::vector<T> v;
    for (int i = 0; i < n; i++) v.push_back(static_cast<T>(i));
    int sum = 0;
    for (T x : v) sum += static_cast<int>(x);
    return sum;
}

// A class whose virtual functions are all inline: each side emits its vtable, which must stay that
// side's (its entries are that side's instantiations).
struct ProbeInlineBox {
    virtual ~ProbeInlineBox() {}
    virtual int fill(int n) { return probe_grow<int>(n); }
};

// A class whose key function the firmware defines (probe_fw_vector.cpp): only the firmware emits its
// vtable, and host code that constructs one finds it under its own name.
struct ProbeKeyedBox {
    virtual ~ProbeKeyedBox();
    virtual int fill(int n);
};

// A virtual call the compiler cannot resolve by itself: the pointer's origin is hidden from it.
template <typename Box>
__attribute__((noinline)) int probe_call_fill(Box* box, int n) {
    asm volatile("" : "+r"(box));
    return box->fill(n);
}
