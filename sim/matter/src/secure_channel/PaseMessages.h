// The PASE messages of the secure channel, as TLV structures: PBKDFParamRequest and
// PBKDFParamResponse (with the MRP session parameters they may carry), Pake1 (X), Pake2 (Y and the
// responder's confirmation), Pake3 (the initiator's confirmation). Decoders check the lengths the
// protocol fixes and ignore tags they do not know.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace SecureChannel {

constexpr size_t kPbkdfRandomLength = 32;

struct SessionParameters {
    bool hasIdleInterval = false;
    uint32_t idleIntervalMs = 0;
    bool hasActiveInterval = false;
    uint32_t activeIntervalMs = 0;
    bool hasActiveThreshold = false;
    uint16_t activeThresholdMs = 0;
};

struct PbkdfParamRequest {
    uint8_t initiatorRandom[kPbkdfRandomLength] = {};
    uint16_t initiatorSessionId = 0;
    uint16_t passcodeId = 0;
    bool hasPbkdfParameters = false;
    bool hasSessionParameters = false;
    SessionParameters sessionParameters;

    CHIP_ERROR Decode(ByteSpan tlv);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct PbkdfParamResponse {
    uint8_t initiatorRandom[kPbkdfRandomLength] = {};
    uint8_t responderRandom[kPbkdfRandomLength] = {};
    uint16_t responderSessionId = 0;
    // Left out when the initiator says it has them.
    bool hasPbkdfParameters = false;
    uint32_t iterations = 0;
    uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
    size_t saltLength = 0;
    bool hasSessionParameters = false;
    SessionParameters sessionParameters;

    CHIP_ERROR Decode(ByteSpan tlv);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct Pake1 {
    uint8_t x[Crypto::kP256_Point_Length] = {};
    CHIP_ERROR Decode(ByteSpan tlv);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct Pake2 {
    uint8_t y[Crypto::kP256_Point_Length] = {};
    uint8_t verifier[Crypto::kSHA256_Hash_Length] = {};
    CHIP_ERROR Decode(ByteSpan tlv);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct Pake3 {
    uint8_t verifier[Crypto::kSHA256_Hash_Length] = {};
    CHIP_ERROR Decode(ByteSpan tlv);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

}  // namespace SecureChannel
}  // namespace chip
