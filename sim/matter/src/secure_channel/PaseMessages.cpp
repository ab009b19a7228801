// PASE messages in TLV.
#include "PaseMessages.h"

#include <string.h>

#include <lib/support/CodeUtils.h>

#include "Tlv.h"

namespace chip {
namespace SecureChannel {

namespace {

// Field tags of the PASE messages.
constexpr uint8_t kTagRequestRandom = 1;
constexpr uint8_t kTagRequestSessionId = 2;
constexpr uint8_t kTagRequestPasscodeId = 3;
constexpr uint8_t kTagRequestHasPbkdf = 4;
constexpr uint8_t kTagRequestSessionParams = 5;
// Tags are numbered afresh in each structure, so the same number means different things in the
// request, the response and the nested structures.
constexpr uint8_t kTagResponseInitiatorRandom = 1;
constexpr uint8_t kTagResponseResponderRandom = 2;
constexpr uint8_t kTagResponseSessionId = 3;
constexpr uint8_t kTagResponsePbkdf = 4;
constexpr uint8_t kTagResponseSessionParams = 5;
constexpr uint8_t kTagPbkdfIterations = 1;
constexpr uint8_t kTagPbkdfSalt = 2;
constexpr uint8_t kTagParamsIdle = 1;
constexpr uint8_t kTagParamsActive = 2;
constexpr uint8_t kTagParamsThreshold = 3;

// Opens the message's anonymous structure.
CHIP_ERROR OpenMessage(Tlv::Reader& r) {
    // The reader starts ahead of the first element, so it has to move onto it before the type and
    // tag can be tested.
    ReturnErrorOnFailure(r.Next());
    VerifyOrReturnError(r.GetType() == Tlv::Type::Structure && r.GetTag() == Tlv::Reader::kAnonymous,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return r.Enter();
}

// Asked once the loop has met the structure's end. If the reader is not consumed by then, the
// whole message is refused, even though its fields were read.
CHIP_ERROR CloseMessage(const Tlv::Reader& r) {
    return r.Consumed() ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// Checks type and range together and leaves out untouched on failure. The caller's max makes its
// later narrowing lossless: with UINT16_MAX, 65535 passes and 65536 is refused.
CHIP_ERROR TakeUInt(const Tlv::Reader& r, uint64_t max, uint64_t& out) {
    VerifyOrReturnError(r.GetType() == Tlv::Type::UInt && r.GetUInt() <= max, CHIP_ERROR_INVALID_ARGUMENT);
    out = r.GetUInt();
    return CHIP_NO_ERROR;
}

// The size must match exactly, so a fixed array is filled whole and not overrun: for a length of
// 32, both 31 and 33 bytes are refused. The caller's length must be the size of out.
CHIP_ERROR TakeBytes(const Tlv::Reader& r, uint8_t* out, size_t length) {
    VerifyOrReturnError(r.GetType() == Tlv::Type::Bytes && r.GetBytes().size() == length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, r.GetBytes().data(), length);
    return CHIP_NO_ERROR;
}

// Inside a structure just entered: its elements to the end.
CHIP_ERROR DecodeSessionParameters(Tlv::Reader& r, SessionParameters& p) {
    // From here on, Next and AtEnd refer to this nested structure and not to the message around
    // it.
    ReturnErrorOnFailure(r.Enter());
    while (true) {
        ReturnErrorOnFailure(r.Next());
        // Leaves the reader on the nested end, from where the Next in DecodeMessage goes on with
        // the message's following element.
        if (r.AtEnd()) return CHIP_NO_ERROR;
        uint64_t v;
        switch (r.GetTag()) {
            case kTagParamsIdle:
                ReturnErrorOnFailure(TakeUInt(r, UINT32_MAX, v));
                // Raised only after the value has passed its check. All three parameters are
                // optional, and an absent one leaves its flag as it was.
                p.hasIdleInterval = true;
                p.idleIntervalMs = static_cast<uint32_t>(v);
                break;
            case kTagParamsActive:
                ReturnErrorOnFailure(TakeUInt(r, UINT32_MAX, v));
                p.hasActiveInterval = true;
                p.activeIntervalMs = static_cast<uint32_t>(v);
                break;
            case kTagParamsThreshold:
                // A narrower limit than for the intervals, because the value is cast to 16 bits:
                // 70000 is refused here and not cut down to 4464.
                ReturnErrorOnFailure(TakeUInt(r, UINT16_MAX, v));
                p.hasActiveThreshold = true;
                p.activeThresholdMs = static_cast<uint16_t>(v);
                break;
            // Other tags are ignored, whatever their type, so additional parameters do not make
            // the message fail.
            default:
                break;
        }
    }
}

// Reads through a 64-bit value because that is what TakeUInt fills; the limit ensures that the
// cast loses nothing.
CHIP_ERROR TakeUInt16(const Tlv::Reader& r, uint16_t& out) {
    uint64_t v;
    ReturnErrorOnFailure(TakeUInt(r, UINT16_MAX, v));
    out = static_cast<uint16_t>(v);
    return CHIP_NO_ERROR;
}

// Raises has only once the whole structure has decoded. After a failure p may still hold the
// parameters read before it, so callers should go by the result and the flag.
CHIP_ERROR TakeSessionParameters(Tlv::Reader& r, SessionParameters& p, bool& has) {
    VerifyOrReturnError(r.GetType() == Tlv::Type::Structure, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(DecodeSessionParameters(r, p));
    has = true;
    return CHIP_NO_ERROR;
}

// Inside the PBKDF parameters' structure, not yet entered: iterations and salt, both required in this
// structure (a second one does not borrow them from the first).
CHIP_ERROR DecodePbkdfParameters(Tlv::Reader& r, uint32_t& iterations, uint8_t* salt, size_t& saltLength) {
    // Zero stands for not seen yet, so the one check after the loop catches a missing element as
    // well as an iteration count sent as 0.
    iterations = 0;
    saltLength = 0;
    ReturnErrorOnFailure(r.Enter());
    while (true) {
        ReturnErrorOnFailure(r.Next());
        if (r.AtEnd()) break;
        if (r.GetTag() == kTagPbkdfIterations) {
            uint64_t v;
            ReturnErrorOnFailure(TakeUInt(r, UINT32_MAX, v));
            iterations = static_cast<uint32_t>(v);
        } else if (r.GetTag() == kTagPbkdfSalt) {
            size_t n = r.GetBytes().size();
            // The upper bound also protects the copy: salt is a bare pointer, so the caller's
            // array must hold at least kSpake2p_Max_PBKDF_Salt_Length bytes.
            VerifyOrReturnError(r.GetType() == Tlv::Type::Bytes &&
                                    n >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                                    n <= Crypto::kSpake2p_Max_PBKDF_Salt_Length,
                                CHIP_ERROR_INVALID_ARGUMENT);
            memcpy(salt, r.GetBytes().data(), n);
            saltLength = n;
        }
    }
    VerifyOrReturnError(iterations != 0 && saltLength != 0, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// Reads a message's structure: `field(r, tag, known)` takes each element it knows (setting `known`)
// and passes over the others; then every tag in `required` must have been seen.
template <typename Field>
CHIP_ERROR DecodeMessage(ByteSpan tlv, unsigned required, Field field) {
    Tlv::Reader r(tlv);
    ReturnErrorOnFailure(OpenMessage(r));
    // One bit for each known tag seen: tags 1 to 4 together make 2 + 4 + 8 + 16 = 30. A repeated
    // tag sets the same bit again, so a duplicate is not refused and is read over the first.
    unsigned seen = 0;
    while (true) {
        ReturnErrorOnFailure(r.Next());
        if (r.AtEnd()) break;
        // Taken before the element is read: a structure's reading leaves the reader on its end.
        const uint8_t tag = r.GetTag();
        bool known = false;
        ReturnErrorOnFailure(field(r, tag, known));
        // Unknown tags must not get here: a tag can be as large as 255, and shifting by the width
        // of unsigned or more is undefined. A newly known tag must stay below that width too.
        if (known) seen |= 1u << tag;
    }
    ReturnErrorOnFailure(CloseMessage(r));
    // Optional tags do not disturb the comparison. With 30 required, 62 (tag 5 came as well)
    // passes and 22 (tag 3 is missing) fails.
    return (seen & required) == required ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// Writes only the parameters whose flag is set. With none set an empty structure still goes out,
// which DecodeSessionParameters accepts. Nothing is reported from here; callers rely on the result
// of the writer's Finish.
void EncodeSessionParameters(Tlv::Writer& w, uint8_t tag, const SessionParameters& p) {
    w.StartStructure(tag);
    if (p.hasIdleInterval) w.PutUInt(kTagParamsIdle, p.idleIntervalMs);
    if (p.hasActiveInterval) w.PutUInt(kTagParamsActive, p.activeIntervalMs);
    if (p.hasActiveThreshold) w.PutUInt(kTagParamsThreshold, p.activeThresholdMs);
    w.EndContainer();
}

}  // namespace

// The session parameters are the one known element that is not required. Fields are written as
// they are read and hasSessionParameters is not cleared first, so decode into a fresh object and
// ignore its contents after a failure.
CHIP_ERROR PbkdfParamRequest::Decode(ByteSpan tlv) {
    constexpr unsigned kRequired = (1u << kTagRequestRandom) | (1u << kTagRequestSessionId) |
                                   (1u << kTagRequestPasscodeId) | (1u << kTagRequestHasPbkdf);
    return DecodeMessage(tlv, kRequired, [this](Tlv::Reader& r, uint8_t tag, bool& known) -> CHIP_ERROR {
        // Set in advance because each case returns directly; only a tag without a case reaches the
        // line that takes it back.
        known = true;
        switch (tag) {
            case kTagRequestRandom:
                return TakeBytes(r, initiatorRandom, sizeof(initiatorRandom));
            case kTagRequestSessionId:
                return TakeUInt16(r, initiatorSessionId);
            case kTagRequestPasscodeId:
                return TakeUInt16(r, passcodeId);
            case kTagRequestHasPbkdf:
                VerifyOrReturnError(r.GetType() == Tlv::Type::Bool, CHIP_ERROR_INVALID_ARGUMENT);
                hasPbkdfParameters = r.GetBool();
                return CHIP_NO_ERROR;
            case kTagRequestSessionParams:
                return TakeSessionParameters(r, sessionParameters, hasSessionParameters);
        }
        known = false;
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR PbkdfParamRequest::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    Tlv::Writer w(buf, capacity);
    w.StartStructure();
    w.PutBytes(kTagRequestRandom, ByteSpan(initiatorRandom));
    w.PutUInt(kTagRequestSessionId, initiatorSessionId);
    w.PutUInt(kTagRequestPasscodeId, passcodeId);
    w.PutBool(kTagRequestHasPbkdf, hasPbkdfParameters);
    // Left out altogether when there are none, which the decoder tells apart from an empty
    // structure by hasSessionParameters.
    if (hasSessionParameters) EncodeSessionParameters(w, kTagRequestSessionParams, sessionParameters);
    w.EndContainer();
    return w.Finish(length);
}

// Only the two randoms and the session id are required. The PBKDF parameters may be absent without
// an error, so a caller that needs them must look at hasPbkdfParameters.
CHIP_ERROR PbkdfParamResponse::Decode(ByteSpan tlv) {
    constexpr unsigned kRequired = (1u << kTagResponseInitiatorRandom) | (1u << kTagResponseResponderRandom) |
                                   (1u << kTagResponseSessionId);
    return DecodeMessage(tlv, kRequired, [this](Tlv::Reader& r, uint8_t tag, bool& known) -> CHIP_ERROR {
        known = true;
        switch (tag) {
            case kTagResponseInitiatorRandom:
                return TakeBytes(r, initiatorRandom, sizeof(initiatorRandom));
            case kTagResponseResponderRandom:
                return TakeBytes(r, responderRandom, sizeof(responderRandom));
            case kTagResponseSessionId:
                return TakeUInt16(r, responderSessionId);
            case kTagResponsePbkdf:
                VerifyOrReturnError(r.GetType() == Tlv::Type::Structure, CHIP_ERROR_INVALID_ARGUMENT);
                ReturnErrorOnFailure(DecodePbkdfParameters(r, iterations, salt, saltLength));
                // Follows a successful decode, so when this sets the flag, iterations is not zero
                // and the salt length is within its limits.
                hasPbkdfParameters = true;
                return CHIP_NO_ERROR;
            case kTagResponseSessionParams:
                return TakeSessionParameters(r, sessionParameters, hasSessionParameters);
        }
        known = false;
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR PbkdfParamResponse::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    Tlv::Writer w(buf, capacity);
    w.StartStructure();
    w.PutBytes(kTagResponseInitiatorRandom, ByteSpan(initiatorRandom));
    w.PutBytes(kTagResponseResponderRandom, ByteSpan(responderRandom));
    w.PutUInt(kTagResponseSessionId, responderSessionId);
    // The values are not checked here. To be accepted by the decoder, iterations must not be zero
    // and saltLength must lie within the Spake2p salt limits.
    if (hasPbkdfParameters) {
        w.StartStructure(kTagResponsePbkdf);
        w.PutUInt(kTagPbkdfIterations, iterations);
        // Only the part of the array in use is sent, since the salt's length varies.
        w.PutBytes(kTagPbkdfSalt, ByteSpan(salt, saltLength));
        w.EndContainer();
    }
    if (hasSessionParameters) EncodeSessionParameters(w, kTagResponseSessionParams, sessionParameters);
    w.EndContainer();
    return w.Finish(length);
}

namespace {

// The Pake messages: one structure of fixed-length byte strings under tags 1 and 2.
CHIP_ERROR DecodeFixed(ByteSpan tlv, uint8_t* first, size_t firstLength, uint8_t* second,
                       size_t secondLength) {
    // Masks in the form DecodeMessage expects: 2 is the bit of tag 1 alone, 6 the bits of tags 1
    // and 2.
    const unsigned required = second != nullptr ? 6u : 2u;
    return DecodeMessage(tlv, required, [&](Tlv::Reader& r, uint8_t tag, bool& known) -> CHIP_ERROR {
        // Without a second buffer, tag 2 is passed over like an unknown tag, so TakeBytes is not
        // called with the null pointer.
        known = tag == 1 || (tag == 2 && second != nullptr);
        if (!known) return CHIP_NO_ERROR;
        return tag == 1 ? TakeBytes(r, first, firstLength) : TakeBytes(r, second, secondLength);
    });
}

// An empty second leaves tag 2 out, the counterpart of the null second in DecodeFixed.
CHIP_ERROR EncodeFixed(uint8_t* buf, size_t capacity, size_t& length, ByteSpan first, ByteSpan second) {
    Tlv::Writer w(buf, capacity);
    w.StartStructure();
    w.PutBytes(1, first);
    if (!second.empty()) w.PutBytes(2, second);
    w.EndContainer();
    return w.Finish(length);
}

}  // namespace

CHIP_ERROR Pake1::Decode(ByteSpan tlv) {
    // The null second makes this a one-field message that requires tag 1 only.
    return DecodeFixed(tlv, x, sizeof(x), nullptr, 0);
}
CHIP_ERROR Pake1::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    return EncodeFixed(buf, capacity, length, ByteSpan(x), ByteSpan());
}
CHIP_ERROR Pake2::Decode(ByteSpan tlv) {
    // The order of the arguments decides the tags, so it must stay the same as in Encode: y under
    // tag 1, verifier under tag 2.
    return DecodeFixed(tlv, y, sizeof(y), verifier, sizeof(verifier));
}
CHIP_ERROR Pake2::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    return EncodeFixed(buf, capacity, length, ByteSpan(y), ByteSpan(verifier));
}
CHIP_ERROR Pake3::Decode(ByteSpan tlv) {
    // Here the verifier is under tag 1, while in Pake2 it is under tag 2.
    return DecodeFixed(tlv, verifier, sizeof(verifier), nullptr, 0);
}
CHIP_ERROR Pake3::Encode(uint8_t* buf, size_t capacity, size_t& length) const {
    return EncodeFixed(buf, capacity, length, ByteSpan(verifier), ByteSpan());
}

}  // namespace SecureChannel
}  // namespace chip
