// The PASE messages' decoders (PBKDFParamRequest, PBKDFParamResponse, Pake1, Pake2, Pake3) over any
// TLV, against a reference built on the reference TLV decoder (support/tlv_model.h) and the
// messages' definitions, and their encoders in round trips.
//
// Input: one byte choosing the message (modulo 5, in the order above), then the TLV bytes, over a
// buffer of exactly their size.
//
// The reference: a message is one anonymous structure and nothing after it, every element of it
// well formed (nesting included). Its members by context tag, each of the type and length the
// message fixes (a known tag of another type or length refuses the message; unknown tags are passed
// over; a tag given twice counts as its last):
//   PBKDFParamRequest: 1 initiator random (32 bytes), 2 session id (u16), 3 passcode id (u16),
//     4 has-PBKDF-parameters (bool), all required; 5 session parameters (structure: 1 idle and
//     2 active interval u32, 3 active threshold u16, each optional);
//   PBKDFParamResponse: 1 initiator random, 2 responder random (32 bytes each), 3 session id (u16),
//     required; 4 PBKDF parameters (structure: 1 iterations u32, not 0, and 2 salt of 16 to 32 bytes,
//     both required); 5 session parameters;
//   Pake1: 1 pA (65 bytes); Pake2: 1 pB (65 bytes), 2 cB (32 bytes); Pake3: 1 cA (32 bytes).
// A message taken holds exactly the reference's fields; encoding it and decoding that gives them
// again.
#include <cstring>
#include <vector>

#include "secure_channel/PaseMessages.h"
#include "fuzz_check.h"
#include "tlv_model.h"

namespace {

using namespace chip::SecureChannel;
using tlv_model::Elem;
using tlv_model::End;
using Type = chip::Tlv::Type;
using Bytes = std::vector<uint8_t>;

const uint8_t* g_tlv;

// A member's value, or false when a known tag has the wrong kind of value.
bool uint_at_most(const Elem& e, uint64_t max, uint64_t& v) {
    if (e.type != Type::UInt || e.value > max) return false;
    v = e.value;
    return true;
}
bool bytes_of(const Elem& e, size_t min, size_t max, Bytes& out) {
    if (e.type != Type::Bytes || e.length < min || e.length > max) return false;
    out.assign(g_tlv + e.offset, g_tlv + e.offset + e.length);
    return true;
}

bool session_parameters(const Elem& e, SessionParameters& p) {
    if (e.type != Type::Structure) return false;
    for (const Elem& m : e.children) {
        uint64_t v;
        if (m.tag == 1) {
            if (!uint_at_most(m, UINT32_MAX, v)) return false;
            p.hasIdleInterval = true;
            p.idleIntervalMs = (uint32_t)v;
        } else if (m.tag == 2) {
            if (!uint_at_most(m, UINT32_MAX, v)) return false;
            p.hasActiveInterval = true;
            p.activeIntervalMs = (uint32_t)v;
        } else if (m.tag == 3) {
            if (!uint_at_most(m, UINT16_MAX, v)) return false;
            p.hasActiveThreshold = true;
            p.activeThresholdMs = (uint16_t)v;
        }
    }
    return true;
}

bool same(const SessionParameters& a, const SessionParameters& b) {
    return a.hasIdleInterval == b.hasIdleInterval &&
           (!a.hasIdleInterval || a.idleIntervalMs == b.idleIntervalMs) &&
           a.hasActiveInterval == b.hasActiveInterval &&
           (!a.hasActiveInterval || a.activeIntervalMs == b.activeIntervalMs) &&
           a.hasActiveThreshold == b.hasActiveThreshold &&
           (!a.hasActiveThreshold || a.activeThresholdMs == b.activeThresholdMs);
}

bool ref_request(const Elem& msg, PbkdfParamRequest& r) {
    unsigned seen = 0;
    for (const Elem& m : msg.children) {
        uint64_t v;
        Bytes b;
        switch (m.tag) {
            case 1:
                if (!bytes_of(m, 32, 32, b)) return false;
                memcpy(r.initiatorRandom, b.data(), 32);
                break;
            case 2:
                if (!uint_at_most(m, UINT16_MAX, v)) return false;
                r.initiatorSessionId = (uint16_t)v;
                break;
            case 3:
                if (!uint_at_most(m, UINT16_MAX, v)) return false;
                r.passcodeId = (uint16_t)v;
                break;
            case 4:
                if (m.type != Type::Bool) return false;
                r.hasPbkdfParameters = m.value != 0;
                break;
            case 5:
                if (!session_parameters(m, r.sessionParameters)) return false;
                r.hasSessionParameters = true;
                break;
            default:
                continue;
        }
        seen |= 1u << m.tag;
    }
    return (seen & 0x1E) == 0x1E;
}

bool same(const PbkdfParamRequest& a, const PbkdfParamRequest& b) {
    return memcmp(a.initiatorRandom, b.initiatorRandom, 32) == 0 &&
           a.initiatorSessionId == b.initiatorSessionId && a.passcodeId == b.passcodeId &&
           a.hasPbkdfParameters == b.hasPbkdfParameters && a.hasSessionParameters == b.hasSessionParameters &&
           same(a.sessionParameters, b.sessionParameters);
}

bool ref_response(const Elem& msg, PbkdfParamResponse& r) {
    unsigned seen = 0;
    for (const Elem& m : msg.children) {
        uint64_t v;
        Bytes b;
        switch (m.tag) {
            case 1:
            case 2:
                if (!bytes_of(m, 32, 32, b)) return false;
                memcpy(m.tag == 1 ? r.initiatorRandom : r.responderRandom, b.data(), 32);
                break;
            case 3:
                if (!uint_at_most(m, UINT16_MAX, v)) return false;
                r.responderSessionId = (uint16_t)v;
                break;
            case 4: {
                if (m.type != Type::Structure) return false;
                bool iterations = false, salt = false;
                for (const Elem& p : m.children) {
                    if (p.tag == 1) {
                        if (!uint_at_most(p, UINT32_MAX, v)) return false;
                        r.iterations = (uint32_t)v;
                        iterations = v != 0;
                    } else if (p.tag == 2) {
                        if (!bytes_of(p, 16, 32, b)) return false;
                        memcpy(r.salt, b.data(), b.size());
                        r.saltLength = b.size();
                        salt = true;
                    }
                }
                if (!iterations || !salt) return false;
                r.hasPbkdfParameters = true;
                break;
            }
            case 5:
                if (!session_parameters(m, r.sessionParameters)) return false;
                r.hasSessionParameters = true;
                break;
            default:
                continue;
        }
        seen |= 1u << m.tag;
    }
    return (seen & 0x0E) == 0x0E;
}

bool same(const PbkdfParamResponse& a, const PbkdfParamResponse& b) {
    return memcmp(a.initiatorRandom, b.initiatorRandom, 32) == 0 &&
           memcmp(a.responderRandom, b.responderRandom, 32) == 0 &&
           a.responderSessionId == b.responderSessionId && a.hasPbkdfParameters == b.hasPbkdfParameters &&
           (!a.hasPbkdfParameters || (a.iterations == b.iterations && a.saltLength == b.saltLength &&
                                      memcmp(a.salt, b.salt, a.saltLength) == 0)) &&
           a.hasSessionParameters == b.hasSessionParameters && same(a.sessionParameters, b.sessionParameters);
}

// The Pake messages: fixed-length byte strings under tags 1 and (Pake2) 2.
bool ref_fixed(const Elem& msg, uint8_t* first, size_t first_length, uint8_t* second, size_t second_length) {
    unsigned seen = 0;
    for (const Elem& m : msg.children) {
        Bytes b;
        if (m.tag == 1) {
            if (!bytes_of(m, first_length, first_length, b)) return false;
            memcpy(first, b.data(), first_length);
        } else if (m.tag == 2 && second) {
            if (!bytes_of(m, second_length, second_length, b)) return false;
            memcpy(second, b.data(), second_length);
        } else {
            continue;
        }
        seen |= 1u << m.tag;
    }
    return (seen & (second ? 6u : 2u)) == (second ? 6u : 2u);
}
bool ref_message(const Elem& msg, Pake1& p) {
    return ref_fixed(msg, p.x, sizeof(p.x), nullptr, 0);
}
bool ref_message(const Elem& msg, Pake2& p) {
    return ref_fixed(msg, p.y, sizeof(p.y), p.verifier, sizeof(p.verifier));
}
bool ref_message(const Elem& msg, Pake3& p) {
    return ref_fixed(msg, p.verifier, sizeof(p.verifier), nullptr, 0);
}
bool ref_message(const Elem& msg, PbkdfParamRequest& p) {
    return ref_request(msg, p);
}
bool ref_message(const Elem& msg, PbkdfParamResponse& p) {
    return ref_response(msg, p);
}
bool same(const Pake1& a, const Pake1& b) {
    return memcmp(a.x, b.x, sizeof(a.x)) == 0;
}
bool same(const Pake2& a, const Pake2& b) {
    return memcmp(a.y, b.y, sizeof(a.y)) == 0 && memcmp(a.verifier, b.verifier, sizeof(a.verifier)) == 0;
}
bool same(const Pake3& a, const Pake3& b) {
    return memcmp(a.verifier, b.verifier, sizeof(a.verifier)) == 0;
}

template <class M>
void check(const uint8_t* tlv, size_t size, const char* name) {
    g_tlv = tlv;
    tlv_model::Ref ref(tlv, size);
    std::vector<Elem> top;
    const End end = ref.level(0, top);
    M want;
    const bool well_formed = end == End::Eof && top.size() == 1 && top[0].type == Type::Structure &&
                             top[0].tag == 0xFF && !top[0].broken;
    const bool ref_takes = well_formed && ref_message(top[0], want);
    M got;
    const bool taken = got.Decode(chip::ByteSpan(tlv, size)) == CHIP_NO_ERROR;
    FUZZ_REQUIRE(taken == ref_takes, "%s of %zu bytes %s; the reference %s (%s)", name, size,
                 taken ? "taken" : "refused", ref_takes ? "takes it" : "refuses it",
                 well_formed ? "well formed" : "not one well-formed structure");
    if (!taken) return;
    FUZZ_REQUIRE(same(got, want), "%s: the fields taken are not the message's", name);

    uint8_t wire[1024];
    size_t length = 0;
    FUZZ_REQUIRE(got.Encode(wire, sizeof(wire), length) == CHIP_NO_ERROR, "%s does not encode", name);
    uint8_t* exact = new uint8_t[length];
    memcpy(exact, wire, length);
    M again;
    FUZZ_REQUIRE(again.Decode(chip::ByteSpan(exact, length)) == CHIP_NO_ERROR && same(again, got),
                 "%s does not survive its round trip", name);
    size_t shorter = 0;
    FUZZ_REQUIRE(got.Encode(exact, length - 1, shorter) != CHIP_NO_ERROR,
                 "%s of %zu bytes encoded in one less", name, length);
    delete[] exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = size - 1;
    uint8_t* tlv = new uint8_t[n ? n : 1];
    if (n) memcpy(tlv, data + 1, n);
    switch (data[0] % 5) {
        case 0:
            check<PbkdfParamRequest>(tlv, n, "PBKDFParamRequest");
            break;
        case 1:
            check<PbkdfParamResponse>(tlv, n, "PBKDFParamResponse");
            break;
        case 2:
            check<Pake1>(tlv, n, "Pake1");
            break;
        case 3:
            check<Pake2>(tlv, n, "Pake2");
            break;
        default:
            check<Pake3>(tlv, n, "Pake3");
            break;
    }
    delete[] tlv;
    return 0;
}
