// The message and protocol headers, and the StatusReport, in their wire form.
#include "MessageHeader.h"

#include <string.h>

#include <lib/support/CodeUtils.h>

namespace chip {
namespace SecureChannel {

namespace {

// Converts the two headers and the status report between their structs and little-endian bytes.
// The Decode methods read through a Cursor and ask Has before taking bytes; the Encode methods put
// everything into an Out and learn from Finish whether it fitted. A received message goes through
// PacketHeader first, and PayloadHeader starts where that one ended. Decode fills fields as it
// goes, so a failure can leave the struct partly changed.
constexpr uint8_t kFlagDestNodeId = 0x01;
constexpr uint8_t kFlagDestGroupId = 0x02;
constexpr uint8_t kFlagSourceNodeId = 0x04;
constexpr uint8_t kVersionMask = 0xF0;
constexpr uint8_t kSecurityPrivacy = 0x80;
constexpr uint8_t kSecurityControl = 0x40;
constexpr uint8_t kSecurityExtension = 0x20;

// Reads forward through a span. Take and Skip do not check the bounds themselves, so each needs a
// Has that covers its bytes first.
class Cursor {
  public:
    explicit Cursor(ByteSpan data) : mData(data) {}
    // Written as a subtraction so that a large n cannot wrap a sum. It relies on mPos staying
    // within the span.
    bool Has(size_t n) const { return n <= mData.size() - mPos; }
    uint64_t Take(size_t n) {
        uint64_t v = 0;
        // The first byte is the lowest: 0x34 0x12 gives 0x1234.
        for (size_t i = 0; i < n; i++) v |= static_cast<uint64_t>(mData[mPos + i]) << (8 * i);
        mPos += n;
        return v;
    }
    void Skip(size_t n) { mPos += n; }
    size_t Pos() const { return mPos; }
    // A header extension: its 2-byte length, then that many bytes, passed over.
    CHIP_ERROR SkipExtension() {
        VerifyOrReturnError(Has(2), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        const size_t n = static_cast<size_t>(Take(2));
        VerifyOrReturnError(Has(n), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        Skip(n);
        return CHIP_NO_ERROR;
    }

  private:
    ByteSpan mData;
    size_t mPos = 0;
};

// Counts every byte it is given but stores only what fits, so callers can put all fields and check
// once, in Finish.
class Out {
  public:
    Out(uint8_t* buf, size_t cap) : mBuf(buf), mCap(cap) {}
    void Put(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; i++, mLen++) {
            if (mLen < mCap) mBuf[mLen] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    void PutBytes(ByteSpan b) {
        // mLen may already be past mCap, so that is tested before the subtraction, which would
        // wrap otherwise. A span that does not fit whole is not written at all.
        if (mLen <= mCap && b.size() <= mCap - mLen && !b.empty()) memcpy(mBuf + mLen, b.data(), b.size());
        mLen += b.size();
    }
    CHIP_ERROR Finish(size_t& length) const {
        // On failure the caller's length is left as it was.
        VerifyOrReturnError(mLen <= mCap, CHIP_ERROR_BUFFER_TOO_SMALL);
        length = mLen;
        return CHIP_NO_ERROR;
    }

  private:
    uint8_t* mBuf;
    size_t mCap;
    size_t mLen = 0;
};

}  // namespace

CHIP_ERROR PacketHeader::Decode(ByteSpan message, size_t& headerLength) {
    Cursor in(message);
    // The fixed part: flags 1, session id 2, security flags 1 and counter 4 bytes.
    VerifyOrReturnError(in.Has(8), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    uint8_t flags = static_cast<uint8_t>(in.Take(1));
    VerifyOrReturnError((flags & kVersionMask) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError((flags & kFlagDestGroupId) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    sessionId = static_cast<uint16_t>(in.Take(2));
    securityFlags = static_cast<uint8_t>(in.Take(1));
    VerifyOrReturnError((securityFlags & kSessionTypeMask) == kSessionTypeUnicast,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError((securityFlags & (kSecurityPrivacy | kSecurityControl)) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    messageCounter = static_cast<uint32_t>(in.Take(4));
    hasSourceNodeId = (flags & kFlagSourceNodeId) != 0;
    hasDestNodeId = (flags & kFlagDestNodeId) != 0;
    // The source id precedes the destination id, so a header with both takes 8 + 8 + 8 = 24 bytes.
    // An absent id leaves its field as it was; only the has flag tells.
    if (hasSourceNodeId) {
        VerifyOrReturnError(in.Has(8), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        sourceNodeId = in.Take(8);
    }
    if (hasDestNodeId) {
        VerifyOrReturnError(in.Has(8), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        destNodeId = in.Take(8);
    }
    // With no node ids and a 3-byte extension, headerLength becomes 8 + 2 + 3 = 13.
    if ((securityFlags & kSecurityExtension) != 0) ReturnErrorOnFailure(in.SkipExtension());
    headerLength = in.Pos();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PacketHeader::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    Out out(buf, capacity);
    out.Put((hasSourceNodeId ? kFlagSourceNodeId : 0) | (hasDestNodeId ? kFlagDestNodeId : 0), 1);
    out.Put(sessionId, 2);
    // No extension is written, so its flag is cleared; otherwise a receiver would read the
    // following bytes as an extension's length.
    out.Put(securityFlags & ~kSecurityExtension, 1);
    out.Put(messageCounter, 4);
    if (hasSourceNodeId) out.Put(sourceNodeId, 8);
    if (hasDestNodeId) out.Put(destNodeId, 8);
    return out.Finish(length);
}

CHIP_ERROR PayloadHeader::Decode(ByteSpan payload, size_t& headerLength) {
    Cursor in(payload);
    // The shortest header: flags 1, opcode 1, exchange id 2 and protocol id 2 bytes.
    VerifyOrReturnError(in.Has(6), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    exchangeFlags = static_cast<uint8_t>(in.Take(1));
    opcode = static_cast<uint8_t>(in.Take(1));
    exchangeId = static_cast<uint16_t>(in.Take(2));
    // Cleared so that a reused struct does not keep an earlier vendor, which would make
    // IsSecureChannel answer false.
    vendorId = 0;
    if ((exchangeFlags & kVendor) != 0) {
        // Four bytes, for the vendor id and the protocol id after it: the first check left room
        // for just one of them.
        VerifyOrReturnError(in.Has(4), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        vendorId = static_cast<uint16_t>(in.Take(2));
    }
    protocolId = static_cast<uint16_t>(in.Take(2));
    if (HasAck()) {
        VerifyOrReturnError(in.Has(4), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        ackedCounter = static_cast<uint32_t>(in.Take(4));
    }
    if ((exchangeFlags & kSecuredExtension) != 0) ReturnErrorOnFailure(in.SkipExtension());
    headerLength = in.Pos();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PayloadHeader::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    Out out(buf, capacity);
    // Keeps three flags and derives the vendor flag from vendorId. Flags 0x0D without a vendor go
    // out as 0x05, as no extension is written.
    uint8_t flags = static_cast<uint8_t>(exchangeFlags & (kInitiator | kAck | kReliable));
    if (vendorId != 0) flags |= kVendor;
    out.Put(flags, 1);
    out.Put(opcode, 1);
    out.Put(exchangeId, 2);
    if (vendorId != 0) out.Put(vendorId, 2);
    out.Put(protocolId, 2);
    if (HasAck()) out.Put(ackedCounter, 4);
    return out.Finish(length);
}

CHIP_ERROR StatusReport::Decode(ByteSpan payload) {
    Cursor in(payload);
    VerifyOrReturnError(in.Has(kLength), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    generalStatus = static_cast<uint16_t>(in.Take(2));
    protocolId = static_cast<uint32_t>(in.Take(4));
    protocolStatus = static_cast<uint16_t>(in.Take(2));
    // Points into the payload without copying, so the report must not outlive that buffer. It is
    // empty when the payload is exactly kLength bytes.
    protocolData = payload.SubSpan(kLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR StatusReport::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    Out out(buf, capacity);
    out.Put(generalStatus, 2);
    out.Put(protocolId, 4);
    out.Put(protocolStatus, 2);
    out.PutBytes(protocolData);
    return out.Finish(length);
}

}  // namespace SecureChannel
}  // namespace chip
