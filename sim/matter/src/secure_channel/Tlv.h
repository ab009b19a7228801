// The Matter TLV encoding as far as the secure channel's messages use it: an anonymous structure of
// context-tagged unsigned integers, booleans, byte strings and nested structures. The writer gives
// integers their shortest width, as commissioners do; the reader takes any width.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace Tlv {

enum class Type : uint8_t { UInt, Bool, Bytes, Structure, EndOfContainer, Other };

// Writes into a bounded buffer; an overflow is remembered and reported by Finish.
class Writer {
  public:
    Writer(uint8_t* buf, size_t capacity) : mBuf(buf), mCap(capacity) {}

    void StartStructure();             // anonymous: the message itself
    void StartStructure(uint8_t tag);  // context-tagged
    void EndContainer();
    void PutUInt(uint8_t tag, uint64_t value);
    void PutBool(uint8_t tag, bool value);
    void PutBytes(uint8_t tag, ByteSpan bytes);
    // The length written, or CHIP_ERROR_BUFFER_TOO_SMALL after an overflow.
    CHIP_ERROR Finish(size_t& length) const;

  private:
    void Byte(uint8_t b);
    void Bytes(const uint8_t* p, size_t n);
    uint8_t* mBuf;
    size_t mCap;
    size_t mLen = 0;
};

// Reads one element at a time. Next() steps to the following element of the current container (a
// container not entered is skipped whole); Enter() descends into the container just read, whose
// elements then follow until an element AtEnd(), which leaves it.
class Reader {
  public:
    explicit Reader(ByteSpan data) : mData(data) {}

    // The next element of the current container: CHIP_NO_ERROR, or CHIP_ERROR_INVALID_ARGUMENT at
    // its end (the end-of-container is consumed by Exit) or on malformed input.
    CHIP_ERROR Next();
    bool AtEnd() const { return mType == Type::EndOfContainer; }
    Type GetType() const { return mType; }
    // 0xFF for an anonymous element, else the context tag.
    uint8_t GetTag() const { return mTag; }
    uint64_t GetUInt() const { return mUInt; }
    bool GetBool() const { return mUInt != 0; }
    ByteSpan GetBytes() const { return mBytes; }

    CHIP_ERROR Enter();
    // The whole input was one element, consumed to its last byte.
    bool Consumed() const { return mPos == mData.size() && mDepth == 0 && !mContainerPending; }

    static constexpr uint8_t kAnonymous = 0xFF;

  private:
    CHIP_ERROR Read(size_t n, uint64_t& value);
    CHIP_ERROR SkipContainer();
    CHIP_ERROR Skip(size_t n);
    ByteSpan mData;
    size_t mPos = 0;
    int mDepth = 0;
    Type mType = Type::Other;
    uint8_t mTag = kAnonymous;
    uint64_t mUInt = 0;
    ByteSpan mBytes;
    bool mContainerPending = false;
};

}  // namespace Tlv
}  // namespace chip
