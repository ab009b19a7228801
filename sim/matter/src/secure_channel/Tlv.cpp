// The Matter TLV encoding: control byte (tag form in the top three bits, element type below), the
// tag, then the value, all little-endian.
#include "Tlv.h"

#include <string.h>

#include <lib/support/CodeUtils.h>

namespace chip {
namespace Tlv {

namespace {

// Writer appends elements to a caller's buffer and Reader walks them back one by one. The writer
// keeps counting past the end of its buffer without storing, so callers need check only Finish.
// The reader holds a position, a depth and a pending flag: Next on a container reads just its
// control byte and tag, and the following call decides whether it is entered (Enter) or skipped
// (Next). Every length is compared with the bytes left before the position moves.
constexpr uint8_t kTagAnonymous = 0x00;
constexpr uint8_t kTagContext = 0x20;

// In the integer and string types the low two bits hold the width as a power of two, so adding 0
// to 3 to the base selects 1, 2, 4 or 8 bytes.
constexpr uint8_t kTypeSignedInt = 0x00;    // .. 0x03: 1, 2, 4, 8 bytes
constexpr uint8_t kTypeUnsignedInt = 0x04;  // .. 0x07
constexpr uint8_t kTypeFalse = 0x08;
constexpr uint8_t kTypeTrue = 0x09;
constexpr uint8_t kTypeFloat = 0x0A;
constexpr uint8_t kTypeDouble = 0x0B;
constexpr uint8_t kTypeUtf8 = 0x0C;   // .. 0x0F: length of 1, 2, 4, 8 bytes
constexpr uint8_t kTypeBytes = 0x10;  // .. 0x13
constexpr uint8_t kTypeNull = 0x14;
constexpr uint8_t kTypeStructure = 0x15;
constexpr uint8_t kTypeArray = 0x16;
constexpr uint8_t kTypeList = 0x17;
constexpr uint8_t kTypeEndOfContainer = 0x18;

// Deeper nesting is refused: skipping a container recurses once per level.
constexpr int kMaxDepth = 8;

}  // namespace

// mLen grows even when nothing is stored; passing mCap is how an overflow is remembered.
void Writer::Byte(uint8_t b) {
    if (mLen < mCap) mBuf[mLen] = b;
    mLen++;
}

void Writer::Bytes(const uint8_t* p, size_t n) {
    // The first test keeps mCap - mLen from wrapping once an overflow has happened. A run that
    // does not fit is left out whole.
    if (mLen <= mCap && n <= mCap - mLen) memcpy(mBuf + mLen, p, n);
    mLen += n;
}

void Writer::StartStructure() {
    Byte(kTagAnonymous | kTypeStructure);
}

void Writer::StartStructure(uint8_t tag) {
    Byte(kTagContext | kTypeStructure);
    Byte(tag);
}

// Carries no tag. Nothing here counts open structures, so the caller must balance starts and ends.
void Writer::EndContainer() {
    Byte(kTypeEndOfContainer);
}

// `width` is the exponent, not the byte count: 300 (0x012C) gives width 1 and the bytes 25, tag,
// 2C 01.
void Writer::PutUInt(uint8_t tag, uint64_t value) {
    uint8_t width = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFFFFFFu ? 2 : 3;
    Byte(static_cast<uint8_t>(kTagContext | (kTypeUnsignedInt + width)));
    Byte(tag);
    for (unsigned i = 0; i < (1u << width); i++) Byte(static_cast<uint8_t>(value >> (8 * i)));
}

void Writer::PutBool(uint8_t tag, bool value) {
    Byte(kTagContext | (value ? kTypeTrue : kTypeFalse));
    Byte(tag);
}

// The length takes its shortest width too: 32 bytes are written as 30, tag, 20, then the data, 35
// bytes in all.
void Writer::PutBytes(uint8_t tag, ByteSpan bytes) {
    size_t n = bytes.size();
    uint8_t width = n <= 0xFF ? 0 : n <= 0xFFFF ? 1 : 2;
    Byte(static_cast<uint8_t>(kTagContext | (kTypeBytes + width)));
    Byte(tag);
    for (unsigned i = 0; i < (1u << width); i++) Byte(static_cast<uint8_t>(n >> (8 * i)));
    Bytes(bytes.data(), n);
}

// A buffer filled exactly is no overflow. On failure `length` is left untouched.
CHIP_ERROR Writer::Finish(size_t& length) const {
    VerifyOrReturnError(mLen <= mCap, CHIP_ERROR_BUFFER_TOO_SMALL);
    length = mLen;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::Read(size_t n, uint64_t& value) {
    // mPos never passes the end of the data, so the subtraction cannot wrap.
    VerifyOrReturnError(n <= mData.size() - mPos, CHIP_ERROR_INVALID_ARGUMENT);
    value = 0;
    for (size_t i = 0; i < n; i++) value |= static_cast<uint64_t>(mData[mPos + i]) << (8 * i);
    mPos += n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::Skip(size_t n) {
    VerifyOrReturnError(n <= mData.size() - mPos, CHIP_ERROR_INVALID_ARGUMENT);
    mPos += n;
    return CHIP_NO_ERROR;
}

// Steps through the contents with Next until the matching end brings the depth back to `outer`. A
// nested container is skipped by the Next after it, which calls this again. The pending flag must
// be cleared first, or that Next would try to skip the same container without end.
CHIP_ERROR Reader::SkipContainer() {
    mContainerPending = false;
    int outer = mDepth;
    VerifyOrReturnError(mDepth < kMaxDepth, CHIP_ERROR_INVALID_ARGUMENT);
    mDepth++;
    while (mDepth > outer) ReturnErrorOnFailure(Next());
    return CHIP_NO_ERROR;
}

CHIP_ERROR Reader::Next() {
    if (mContainerPending) ReturnErrorOnFailure(SkipContainer());
    uint64_t control;
    ReturnErrorOnFailure(Read(1, control));
    uint8_t type = static_cast<uint8_t>(control & 0x1F);
    uint8_t tagForm = static_cast<uint8_t>(control & 0xE0);
    // Cleared so that the getters do not show the previous element's value.
    mBytes = ByteSpan();
    mUInt = 0;

    // The end is delivered as an element of its own with CHIP_NO_ERROR, the depth already lowered;
    // callers find it with AtEnd. An end with nothing open is refused.
    if (type == kTypeEndOfContainer) {
        VerifyOrReturnError(tagForm == kTagAnonymous && mDepth > 0, CHIP_ERROR_INVALID_ARGUMENT);
        mDepth--;
        mType = Type::EndOfContainer;
        mTag = kAnonymous;
        return CHIP_NO_ERROR;
    }
    // The secure channel's messages use anonymous and context tags only.
    if (tagForm == kTagAnonymous) {
        mTag = kAnonymous;
    } else if (tagForm == kTagContext) {
        uint64_t tag;
        ReturnErrorOnFailure(Read(1, tag));
        mTag = static_cast<uint8_t>(tag);
    } else {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }

    // The ranges are tested in ascending order, so the next test only sees types 0x04 to 0x07.
    // Signed values are stepped over, not decoded.
    if (type <= kTypeSignedInt + 3) {
        mType = Type::Other;
        return Skip(size_t(1) << (type - kTypeSignedInt));
    }
    if (type <= kTypeUnsignedInt + 3) {
        mType = Type::UInt;
        return Read(size_t(1) << (type - kTypeUnsignedInt), mUInt);
    }
    switch (type) {
        case kTypeFalse:
        case kTypeTrue:
            mType = Type::Bool;
            mUInt = type == kTypeTrue;
            return CHIP_NO_ERROR;
        case kTypeFloat:
            mType = Type::Other;
            return Skip(4);
        case kTypeDouble:
            mType = Type::Other;
            return Skip(8);
        case kTypeNull:
            mType = Type::Other;
            return CHIP_NO_ERROR;
        case kTypeStructure:
        case kTypeArray:
        case kTypeList:
            // Arrays and lists report Other but are pending like structures, so they too can be
            // entered or skipped.
            mType = type == kTypeStructure ? Type::Structure : Type::Other;
            mContainerPending = true;
            return CHIP_NO_ERROR;
        default:
            break;
    }
    if (type >= kTypeUtf8 && type <= kTypeBytes + 3) {
        // Works for both families because their bases are 4 apart: 0x11 gives 5 & 3 = 1, a
        // two-byte length.
        uint8_t width = static_cast<uint8_t>((type - kTypeUtf8) & 3);
        uint64_t length;
        ReturnErrorOnFailure(Read(size_t(1) << width, length));
        // Compared as 64 bits before the casts below, which could cut a huge length down to a
        // small one where size_t is 32 bits.
        VerifyOrReturnError(length <= mData.size() - mPos, CHIP_ERROR_INVALID_ARGUMENT);
        mType = type >= kTypeBytes ? Type::Bytes : Type::Other;
        // A view into the input, not a copy: it is valid only as long as the caller's data.
        mBytes = mData.SubSpan(mPos, static_cast<size_t>(length));
        mPos += static_cast<size_t>(length);
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_INVALID_ARGUMENT;
}

// Works only directly after Next has read a container; otherwise, or on a second call, it returns
// CHIP_ERROR_INCORRECT_STATE.
CHIP_ERROR Reader::Enter() {
    VerifyOrReturnError(mContainerPending, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mDepth < kMaxDepth, CHIP_ERROR_INVALID_ARGUMENT);
    mContainerPending = false;
    mDepth++;
    return CHIP_NO_ERROR;
}

}  // namespace Tlv
}  // namespace chip
