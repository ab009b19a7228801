// The secure channel's message header, protocol header and StatusReport decoders over any bytes,
// against reference decoders written from the message format, and their encoders in round trips.
//
// Input: one datagram's bytes. The message header is decoded from its start, the protocol header
// from where the message header ends (from the start when it is refused), the StatusReport from
// where the protocol header ends (likewise); each over a buffer of exactly its bytes.
//
// The reference, little-endian throughout:
//   message header: message flags (version in bits 4-7, must be 0; bit 2 a source node id follows;
//     bits 0-1 the destination: 0 none, 1 a node id, 2 a group id, 3 reserved; group and reserved
//     are refused), session id u16, security flags (bit 7 privacy and bit 6 control are refused,
//     bit 5 a message extension follows, bits 0-1 the session type: only 0, unicast), message
//     counter u32, source node id u64, destination node id u64, extension {length u16, bytes};
//   protocol header: exchange flags (bit 0 initiator, 1 acknowledgement, 2 reliable, 3 a secured
//     extension follows, 4 a vendor id follows), opcode u8, exchange id u16, vendor id u16,
//     protocol id u16, acknowledged counter u32 (with bit 1), extension {length u16, bytes};
//   StatusReport: general status u16, protocol id u32, protocol status u16, then the protocol's
//     data (the rest, handed back as the input's own bytes).
// A field the input does not hold whole refuses the header. Encoding what was decoded and decoding
// it again gives the same fields (without the extensions, which are not written); an encoder given
// one byte less than it needs says so and writes nothing past its buffer.
#include <cstring>
#include <vector>

#include "secure_channel/MessageHeader.h"
#include "fuzz_check.h"

namespace {

using namespace chip::SecureChannel;
using Bytes = std::vector<uint8_t>;

struct In {
    const uint8_t* d;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    uint64_t take(size_t k) {
        if (!ok || k > n - pos) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < k; i++) v |= (uint64_t)d[pos + i] << (8 * i);
        pos += k;
        return v;
    }
    void extension() {
        const size_t k = (size_t)take(2);
        if (ok && k > n - pos) ok = false;
        if (ok) pos += k;
    }
};

// Reference decoders: whether the header is taken, and its fields and length.
bool ref_packet(const uint8_t* d, size_t n, PacketHeader& h, size_t& length) {
    In in{d, n};
    const uint8_t flags = (uint8_t)in.take(1);
    h.sessionId = (uint16_t)in.take(2);
    h.securityFlags = (uint8_t)in.take(1);
    h.messageCounter = (uint32_t)in.take(4);
    if (!in.ok) return false;
    const unsigned dsiz = flags & 3;
    if ((flags >> 4) != 0 || dsiz >= 2) return false;
    if ((h.securityFlags & 3) != 0 || (h.securityFlags & 0xC0) != 0) return false;
    h.hasSourceNodeId = (flags & 4) != 0;
    h.hasDestNodeId = dsiz == 1;
    if (h.hasSourceNodeId) h.sourceNodeId = in.take(8);
    if (h.hasDestNodeId) h.destNodeId = in.take(8);
    if (h.securityFlags & 0x20) in.extension();
    length = in.pos;
    return in.ok;
}

bool ref_payload(const uint8_t* d, size_t n, PayloadHeader& h, size_t& length) {
    In in{d, n};
    h.exchangeFlags = (uint8_t)in.take(1);
    h.opcode = (uint8_t)in.take(1);
    h.exchangeId = (uint16_t)in.take(2);
    h.vendorId = (h.exchangeFlags & 0x10) ? (uint16_t)in.take(2) : 0;
    h.protocolId = (uint16_t)in.take(2);
    if (h.exchangeFlags & 0x02) h.ackedCounter = (uint32_t)in.take(4);
    if (h.exchangeFlags & 0x08) in.extension();
    length = in.pos;
    return in.ok;
}

bool same(const PacketHeader& a, const PacketHeader& b) {
    return a.sessionId == b.sessionId && a.securityFlags == b.securityFlags &&
           a.messageCounter == b.messageCounter && a.hasSourceNodeId == b.hasSourceNodeId &&
           (!a.hasSourceNodeId || a.sourceNodeId == b.sourceNodeId) && a.hasDestNodeId == b.hasDestNodeId &&
           (!a.hasDestNodeId || a.destNodeId == b.destNodeId);
}

bool same(const PayloadHeader& a, const PayloadHeader& b) {
    return a.exchangeFlags == b.exchangeFlags && a.opcode == b.opcode && a.exchangeId == b.exchangeId &&
           a.vendorId == b.vendorId && a.protocolId == b.protocolId &&
           (!(a.exchangeFlags & 0x02) || a.ackedCounter == b.ackedCounter);
}

// Encodes into exactly `capacity` bytes of heap (so a write past them is the sanitizer's report).
template <class T>
bool encode(const T& h, size_t capacity, Bytes& out) {
    uint8_t* buf = new uint8_t[capacity ? capacity : 1];
    size_t length = 0;
    const bool ok = h.Encode(buf, capacity, length) == CHIP_NO_ERROR;
    if (ok) {
        FUZZ_REQUIRE(length <= capacity, "an encoder says %zu bytes in %zu", length, capacity);
        out.assign(buf, buf + length);
    }
    delete[] buf;
    return ok;
}

// The encoding of a decoded header, checked for its own bound.
template <class T>
Bytes encoding(const T& h, const char* what) {
    Bytes wire, shorter;
    FUZZ_REQUIRE(encode(h, 64, wire), "%s: a decoded header does not encode", what);
    FUZZ_REQUIRE(wire.empty() || !encode(h, wire.size() - 1, shorter), "%s: %zu bytes encoded in one less",
                 what, wire.size());
    return wire;
}

template <class T>
bool decode(T& h, const Bytes& wire, size_t& length) {
    uint8_t* exact = new uint8_t[wire.size() ? wire.size() : 1];
    if (!wire.empty()) memcpy(exact, wire.data(), wire.size());
    const bool ok = h.Decode(chip::ByteSpan(exact, wire.size()), length) == CHIP_NO_ERROR;
    delete[] exact;
    return ok;
}

size_t check_packet(const uint8_t* d, size_t n) {
    PacketHeader got, want;
    size_t got_length = 0, want_length = 0;
    const bool taken = got.Decode(chip::ByteSpan(d, n), got_length) == CHIP_NO_ERROR;
    const bool ref = ref_packet(d, n, want, want_length);
    FUZZ_REQUIRE(taken == ref, "a message header of %zu bytes (flags 0x%02X) %s, the reference %s", n,
                 n ? d[0] : 0, taken ? "taken" : "refused", ref ? "takes it" : "refuses it");
    if (!taken) return 0;
    FUZZ_REQUIRE(same(got, want) && got_length == want_length,
                 "message header fields or length (%zu, %zu) differ", got_length, want_length);
    const Bytes wire = encoding(got, "message header");
    PacketHeader again;
    size_t length = 0;
    FUZZ_REQUIRE(decode(again, wire, length) && length == wire.size(),
                 "a message header's encoding is refused");
    want.securityFlags &= (uint8_t)~0x20;
    FUZZ_REQUIRE(same(again, want), "a message header does not survive its round trip");
    return got_length;
}

size_t check_payload(const uint8_t* d, size_t n) {
    PayloadHeader got, want;
    size_t got_length = 0, want_length = 0;
    const bool taken = got.Decode(chip::ByteSpan(d, n), got_length) == CHIP_NO_ERROR;
    const bool ref = ref_payload(d, n, want, want_length);
    FUZZ_REQUIRE(taken == ref, "a protocol header of %zu bytes (flags 0x%02X) %s, the reference %s", n,
                 n ? d[0] : 0, taken ? "taken" : "refused", ref ? "takes it" : "refuses it");
    if (!taken) return 0;
    FUZZ_REQUIRE(same(got, want) && got_length == want_length,
                 "protocol header fields or length (%zu, %zu) differ", got_length, want_length);
    const Bytes wire = encoding(got, "protocol header");
    PayloadHeader again;
    size_t length = 0;
    FUZZ_REQUIRE(decode(again, wire, length) && length == wire.size(),
                 "a protocol header's encoding is refused");
    want.exchangeFlags = (uint8_t)((want.exchangeFlags & 0x07) | (want.vendorId ? 0x10 : 0));
    FUZZ_REQUIRE(same(again, want), "a protocol header does not survive its round trip");
    return got_length;
}

void check_status(const uint8_t* d, size_t n) {
    StatusReport got;
    const bool taken = got.Decode(chip::ByteSpan(d, n)) == CHIP_NO_ERROR;
    FUZZ_REQUIRE(taken == (n >= 8), "a StatusReport of %zu bytes %s", n, taken ? "taken" : "refused");
    if (!taken) return;
    FUZZ_REQUIRE(got.generalStatus == fuzz::le16(d) && got.protocolId == fuzz::le32(d + 2) &&
                     got.protocolStatus == fuzz::le16(d + 6),
                 "StatusReport fields differ from the bytes");
    FUZZ_REQUIRE(got.protocolData.data() == d + 8 && got.protocolData.size() == n - 8,
                 "the protocol data are not the report's last %zu bytes", n - 8);
    Bytes wire, shorter;
    FUZZ_REQUIRE(encode(got, n, wire) && wire == Bytes(d, d + n),
                 "a StatusReport's encoding is not its bytes");
    FUZZ_REQUIRE(!encode(got, n - 1, shorter), "a StatusReport of %zu bytes encoded in one less", n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* exact = new uint8_t[size ? size : 1];
    if (size) memcpy(exact, data, size);
    const size_t message = check_packet(exact, size);
    // Each part over a buffer of exactly its bytes.
    std::vector<uint8_t> rest(exact + message, exact + size);
    delete[] exact;
    exact = new uint8_t[rest.size() ? rest.size() : 1];
    if (!rest.empty()) memcpy(exact, rest.data(), rest.size());
    const size_t protocol = check_payload(exact, rest.size());
    std::vector<uint8_t> body(exact + protocol, exact + rest.size());
    delete[] exact;
    exact = new uint8_t[body.size() ? body.size() : 1];
    if (!body.empty()) memcpy(exact, body.data(), body.size());
    check_status(exact, body.size());
    delete[] exact;
    return 0;
}
