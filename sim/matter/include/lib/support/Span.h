// Views of contiguous memory that carry their length: Span<T> of any length, FixedSpan<T, N> of a
// length fixed at compile time. ByteSpan and MutableByteSpan are the stack's byte buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace chip {

template <class T>
class Span {
  public:
    using pointer = T*;

    constexpr Span() : mDataBuf(nullptr), mDataLen(0) {}
    constexpr Span(pointer databuf, size_t datalen) : mDataBuf(databuf), mDataLen(datalen) {}
    template <size_t N>
    constexpr explicit Span(T (&databuf)[N]) : Span(databuf, N) {}
    // A span of const elements from one of mutable ones.
    template <class U>
    constexpr Span(const Span<U>& other) : Span(other.data(), other.size()) {}

    constexpr pointer data() const { return mDataBuf; }
    constexpr size_t size() const { return mDataLen; }
    constexpr bool empty() const { return size() == 0; }
    constexpr pointer begin() const { return data(); }
    constexpr pointer end() const { return data() + size(); }
    constexpr T& operator[](size_t index) const { return mDataBuf[index]; }
    constexpr T& front() const { return mDataBuf[0]; }
    constexpr T& back() const { return mDataBuf[mDataLen - 1]; }

    // Elements [offset, offset + length); the caller keeps it within the span.
    constexpr Span SubSpan(size_t offset, size_t length) const { return Span(mDataBuf + offset, length); }
    constexpr Span SubSpan(size_t offset) const { return Span(mDataBuf + offset, mDataLen - offset); }

    // Shortens the span; a larger size is ignored.
    void reduce_size(size_t new_size) {
        if (new_size <= mDataLen) mDataLen = new_size;
    }

    template <class U>
    bool data_equal(const Span<U>& other) const {
        return size() == other.size() && (empty() || memcmp(data(), other.data(), size() * sizeof(T)) == 0);
    }

  private:
    pointer mDataBuf;
    size_t mDataLen;
};

template <class T, size_t N>
class FixedSpan {
  public:
    using pointer = T*;

    constexpr FixedSpan() : mDataBuf(nullptr) {}
    constexpr explicit FixedSpan(pointer databuf) : mDataBuf(databuf) {}
    template <class U, size_t M>
    constexpr explicit FixedSpan(U (&databuf)[M]) : mDataBuf(databuf) {
        static_assert(M == N, "the array's length is the span's");
    }

    constexpr pointer data() const { return mDataBuf; }
    constexpr size_t size() const { return N; }
    constexpr bool empty() const { return data() == nullptr; }
    constexpr pointer begin() const { return data(); }
    constexpr pointer end() const { return data() + size(); }
    constexpr T& operator[](size_t index) const { return mDataBuf[index]; }

    constexpr operator Span<T>() const { return Span<T>(mDataBuf, N); }
    template <class U>
    bool data_equal(const Span<U>& other) const {
        return Span<T>(*this).data_equal(other);
    }

  private:
    pointer mDataBuf;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
template <size_t N>
using FixedByteSpan = FixedSpan<const uint8_t, N>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;

}  // namespace chip
