// FNV-1a over 32 bits: small, no table, and good enough for the short keys of this firmware.
#include <tovi/containers/hash.h>

#include <stdint.h>

namespace {
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
}  // namespace

extern "C" size_t tovi_hash_bytes(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = kFnvOffset;
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

extern "C" size_t tovi_hash_str(const char* text) {
    uint32_t h = kFnvOffset;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++) {
        h = (h ^ *p) * kFnvPrime;
    }
    return h;
}

extern "C" size_t tovi_hash_ptr(const void* pointer) {
    // heap blocks are 8-aligned: drop the constant low bits, then spread with a multiplicative hash
    uintptr_t v = reinterpret_cast<uintptr_t>(pointer);
    return static_cast<size_t>((static_cast<uint32_t>(v >> 3) ^ static_cast<uint32_t>(v >> 19)) *
                               2654435761u);
}
