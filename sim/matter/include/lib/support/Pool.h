// A fixed pool of N objects of one type, with a bitmap of the slots in use; no heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <utility>

namespace chip {

template <class T, size_t N>
class BitMapObjectPool {
  public:
    BitMapObjectPool() = default;
    BitMapObjectPool(const BitMapObjectPool&) = delete;
    BitMapObjectPool& operator=(const BitMapObjectPool&) = delete;

    // A new object in a free slot, or null when all N are in use.
    template <typename... Args>
    T* CreateObject(Args&&... args) {
        for (size_t i = 0; i < N; i++) {
            if (IsUsed(i)) continue;
            mUsage[i / 32] |= 1u << (i % 32);
            mAllocated++;
            return new (Slot(i)) T(std::forward<Args>(args)...);
        }
        return nullptr;
    }

    void ReleaseObject(T* object) {
        if (object == nullptr) return;
        const size_t i = static_cast<size_t>(reinterpret_cast<uint8_t*>(object) - mStorage) / sizeof(T);
        object->~T();
        mUsage[i / 32] &= ~(1u << (i % 32));
        mAllocated--;
    }

    void ReleaseAll() {
        for (size_t i = 0; i < N; i++) {
            if (IsUsed(i)) ReleaseObject(reinterpret_cast<T*>(Slot(i)));
        }
    }

    size_t Allocated() const { return mAllocated; }
    size_t Capacity() const { return N; }
    bool Exhausted() const { return mAllocated == N; }

  private:
    bool IsUsed(size_t i) const { return (mUsage[i / 32] >> (i % 32)) & 1u; }
    void* Slot(size_t i) { return mStorage + i * sizeof(T); }

    uint32_t mUsage[(N + 31) / 32] = {};
    size_t mAllocated = 0;
    alignas(T) uint8_t mStorage[N * sizeof(T)];
};

}  // namespace chip
