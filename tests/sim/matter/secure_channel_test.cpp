// The stand-in's secure channel: the PASE messages' TLV against byte strings that matter.js's encoders
// wrote (pase_vectors.mjs beside this file), and the PASE responder driven by a commissioner scripted
// here, on a system layer of the test's own whose time moves only when the test says. The
// commissioner writes and reads the message and protocol headers itself, from their wire layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <crypto/CHIPCryptoPAL.h>
#include <platform/KVX/KvxProviders.h>

#include "KvxIdentitySettings.h"
#include "fake_system_layer.h"
#include "secure_channel/PaseMessages.h"
#include "secure_channel/PaseResponder.h"
#include "test_bytes.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::SecureChannel;

namespace {

using test_bytes::Bytes;
using test_bytes::hex;
using test_bytes::to_hex;

// The values count up from first and wrap at 256, so fill(32, 0xe0) runs from e0 to ff. The test
// vectors use such runs, which lets a single call state a whole random, salt or point.
Bytes fill(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes span_bytes(const uint8_t* p, size_t n) {
    return Bytes(p, p + n);
}

// --- TLV of the PASE messages
// -------------------------------------------------------------------------------

template <class Message>
Bytes encode(const Message& m) {
    // The buffer is larger than the longest message encoded in these tests. A failed Encode is
    // only recorded as a test failure, and whatever length it left in n is still returned, so the
    // caller's comparison fails as well instead of the test stopping here.
    uint8_t buf[512];
    size_t n = 0;
    EXPECT_EQ(m.Encode(buf, sizeof buf, n), CHIP_NO_ERROR);
    return span_bytes(buf, n);
}

// The row order matters, because decode and the encode checks at the end pick rows by number. A
// new row belongs at the end, with the tlv array grown to match.
TEST(PaseMessages, DecodeAndEncodeAsMatterJsDoes) {
    struct Row {
        const char* name;
        const char* tlv;
    };
    // pase_vectors.mjs's output.
    const Row rows[] = {
        {"request, no session parameters",
         "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f240201240300280418"},
        {"request, MRP parameters, two-byte session id",
         "15300120404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f2502efbe240300280435052501f"
         "40125022c012503a00f1818"},
        {"request, initiator has the PBKDF parameters",
         "15300120808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f2402ff240300290418"},
        {"request, parameters the responder does not use",
         "15300120c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf240202240300280435052601701"
         "101002404112606000004012407011818"},
        {"response, 16-byte salt",
         "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f300220202122232425262728292"
         "a2b2c2d2e2f303132333435363738393a3b3c3d3e3f2503341235042501e803300210a0a1a2a3a4a5a6a7a8a9aaabacadae"
         "af1818"},
        {"response, 32-byte salt, four-byte iterations",
         "15300120101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f300220303132333435363738393"
         "a3b3c3d3e3f404142434445464748494a4b4c4d4e4f24030935042601a0860100300220e0e1e2e3e4e5e6e7e8e9eaebeced"
         "eeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff1818"},
        {"response without PBKDF parameters",
         "15300120505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f300220606162636465666768696"
         "a6b6c6d6e6f707172737475767778797a7b7c7d7e7f2503feff18"},
        {"Pake1",
         "153001410405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303"
         "132333435363738393a3b3c3d3e3f404142434418"},
        {"Pake2",
         "153001410405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303"
         "132333435363738393a3b3c3d3e3f4041424344300220909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aa"
         "abacadaeaf18"},
        {"Pake3", "15300120333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f50515218"},
    };
    // The copies are std::string because hex takes them as input and the results of to_hex are
    // compared with them by value.
    const std::string tlv[10] = {rows[0].tlv, rows[1].tlv, rows[2].tlv, rows[3].tlv, rows[4].tlv,
                                 rows[5].tlv, rows[6].tlv, rows[7].tlv, rows[8].tlv, rows[9].tlv};

    // What the values were when matter.js encoded them.
    PbkdfParamRequest r0, r1, r2, r3;
    Bytes b;
    // Each call overwrites b, while the messages are encoded again only after the last decode. A
    // message that pointed into b instead of holding its own copy of a field would therefore come
    // back with another row's bytes, or with freed ones, and the comparison at the end would fail.
    auto decode = [&](auto& m, int row) {
        b = hex(tlv[row]);
        EXPECT_EQ(m.Decode(ByteSpan(b.data(), b.size())), CHIP_NO_ERROR) << rows[row].name;
    };
    decode(r0, 0);
    EXPECT_EQ(span_bytes(r0.initiatorRandom, 32), fill(32, 0x00));
    EXPECT_EQ(r0.initiatorSessionId, 1);
    EXPECT_FALSE(r0.hasPbkdfParameters);
    EXPECT_FALSE(r0.hasSessionParameters);
    decode(r1, 1);
    // Integers are little-endian on the wire: 25 02 ef be is a two-byte integer under tag 2, bytes
    // ef be, so 0xbeef. The session parameters that follow work the same way, f4 01 giving 500, 2c
    // 01 giving 300 and a0 0f giving 4000.
    EXPECT_EQ(r1.initiatorSessionId, 0xbeef);
    ASSERT_TRUE(r1.hasSessionParameters);
    EXPECT_EQ(r1.sessionParameters.idleIntervalMs, 500u);
    EXPECT_EQ(r1.sessionParameters.activeIntervalMs, 300u);
    EXPECT_EQ(r1.sessionParameters.activeThresholdMs, 4000u);
    decode(r2, 2);
    EXPECT_TRUE(r2.hasPbkdfParameters);
    // The id was written in one byte, ff. Reading it as 255 shows that the short form is widened
    // without a sign.
    EXPECT_EQ(r2.initiatorSessionId, 0xff);
    decode(r3, 3);
    // This interval needs four bytes: 70 11 01 00 is 0x00011170, or 70000, which a 16-bit field
    // would cut to 4464. Tag 2 is absent from the row, so the active interval has to be reported
    // as missing and not as zero.
    EXPECT_EQ(r3.sessionParameters.idleIntervalMs, 70000u);
    EXPECT_FALSE(r3.sessionParameters.hasActiveInterval);

    PbkdfParamResponse s4, s5, s6;
    decode(s4, 4);
    EXPECT_EQ(s4.responderSessionId, 0x1234);
    EXPECT_EQ(s4.iterations, 1000u);
    EXPECT_EQ(span_bytes(s4.salt, s4.saltLength), fill(16, 0xa0));
    EXPECT_EQ(span_bytes(s4.responderRandom, 32), fill(32, 0x20));
    decode(s5, 5);
    // The bytes a0 86 01 00 are 0x000186a0, or 100000. The previous row holds its count in two
    // bytes, so the two rows together cover both widths of the field.
    EXPECT_EQ(s5.iterations, 100000u);
    EXPECT_EQ(span_bytes(s5.salt, s5.saltLength), fill(32, 0xe0));
    decode(s6, 6);
    EXPECT_FALSE(s6.hasPbkdfParameters);
    EXPECT_EQ(s6.responderSessionId, 0xfffe);

    Pake1 p1;
    Pake2 p2;
    Pake3 p3;
    decode(p1, 7);
    // The length byte 41 in the row is 65: one format byte, 04, and two 32-byte coordinates. The
    // content is only a counting pattern and no point on the curve, so decoding may check the
    // length but not the point.
    EXPECT_EQ(span_bytes(p1.x, 65), fill(65, 0x04));
    decode(p2, 8);
    EXPECT_EQ(span_bytes(p2.verifier, 32), fill(32, 0x90));
    decode(p3, 9);
    EXPECT_EQ(span_bytes(p3.verifier, 32), fill(32, 0x33));

    // Written back, the bytes are matter.js's (fields the responder does not keep excepted).
    EXPECT_EQ(to_hex(encode(r0)), tlv[0]);
    EXPECT_EQ(to_hex(encode(r1)), tlv[1]);
    EXPECT_EQ(to_hex(encode(r2)), tlv[2]);
    // Row 3 has no check of its own, since r3 drops the parameters the responder does not use and
    // could not give the same bytes back.
    EXPECT_EQ(to_hex(encode(s4)), tlv[4]);
    EXPECT_EQ(to_hex(encode(s5)), tlv[5]);
    EXPECT_EQ(to_hex(encode(s6)), tlv[6]);
    EXPECT_EQ(to_hex(encode(p1)), tlv[7]);
    EXPECT_EQ(to_hex(encode(p2)), tlv[8]);
    EXPECT_EQ(to_hex(encode(p3)), tlv[9]);
}

TEST(PaseMessages, DecodersRefuseWhatTheProtocolDoesNotAllow) {
    const std::string request =
        "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f240201240300280418";
    // This is a request whose outer structure is left open, so that the nested structures can be
    // added inside it.
    std::string nested =
        "1530012000000000000000000000000000000000000000000000000000000000000000002402012403002804";
    // Each 3509 opens a structure under context tag 9 and each 18 closes one. The extra 18 after
    // the loops closes the outer structure, so the containers balance and the depth is what sets
    // this request apart.
    for (int i = 0; i < 9; i++) nested += "3509";
    for (int i = 0; i < 9; i++) nested += "18";
    nested += "18";
    struct Row {
        const char* name;
        std::string tlv;
        bool accepted;
    };
    // The first row is the control: it shows the base request is accepted, so a refusal further
    // down comes from the one change made to it. The two session id rows separate width from
    // value: 01 00 00 00 is 1 and fits, although four bytes wide, while 00 00 01 00 is 65536, one
    // more than a uint16_t can hold.
    const Row rows[] = {
        {"as matter.js wrote it", request, true},
        {"session id as a four-byte integer",
         "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f260201000000240300280418",
         true},
        {"session id above 16 bits",
         "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f260200000100240300280418",
         false},
        {"random of 31 bytes",
         "1530011f0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f240201240300280418", false},
        {"no passcode id",
         "15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f240201280418", false},
        {"a byte after the structure", request + "00", false},
        {"cut short", request.substr(0, 60), false},
        {"an array, not a structure", "16" + request.substr(2), false},
        {"nested nine deep", nested, false},
    };
    for (const Row& row : rows) {
        Bytes b = hex(row.tlv);
        PbkdfParamRequest m;
        EXPECT_EQ(m.Decode(ByteSpan(b.data(), b.size())) == CHIP_NO_ERROR, row.accepted) << row.name;
    }

    // Only the salt is out of range: its length byte is 0f, so 15 bytes, one fewer than the
    // 16-byte salt that the vectors above show being accepted.
    Bytes shortSalt =
        hex("15300120000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f300220202122232425262728"
            "292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f2503341235042501e80330020fa0a1a2a3a4a5a6a7a8a9aaab"
            "acadae1818");
    PbkdfParamResponse response;
    EXPECT_NE(response.Decode(ByteSpan(shortSalt.data(), shortSalt.size())), CHIP_NO_ERROR) << "15-byte salt";
    // The length byte is 40, so 64 bytes, one short of the 65 that an uncompressed P-256 point
    // takes.
    Bytes shortX =
        hex("153001400405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
            "303132333435363738393a3b3c3d3e3f40414218");
    Pake1 pake1;
    EXPECT_NE(pake1.Decode(ByteSpan(shortX.data(), shortX.size())), CHIP_NO_ERROR) << "64-byte X";
}

// --- The responder and a scripted commissioner -----------------------------------------------------------

// The device's provider, counting reads of the passcode (the responder must never make one).
class SpyProvider : public DeviceLayer::CommissionableDataProvider {
  public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& d) override { return Real().GetSetupDiscriminator(d); }
    CHIP_ERROR SetSetupDiscriminator(uint16_t d) override { return Real().SetSetupDiscriminator(d); }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& n) override { return Real().GetSpake2pIterationCount(n); }
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& s) override { return Real().GetSpake2pSalt(s); }
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& v, size_t& n) override {
        return Real().GetSpake2pVerifier(v, n);
    }
    CHIP_ERROR GetSetupPasscode(uint32_t& p) override {
        // The read is counted and still answered with the real value, so a responder that made one
        // would behave as usual and the test would learn of it from the count alone.
        passcode_reads++;
        return Real().GetSetupPasscode(p);
    }
    CHIP_ERROR SetSetupPasscode(uint32_t p) override { return Real().SetSetupPasscode(p); }
    int passcode_reads = 0;

  private:
    // The platform's provider is looked up at each call and dereferenced without a check, so it
    // has to be registered before the responder is given this spy.
    static DeviceLayer::CommissionableDataProvider& Real() {
        return *DeviceLayer::KVX::GetCommissionableDataProvider();
    }
};

// A frame as the commissioner reads it off the wire.
struct Frame {
    PeerAddress to;
    // The whole frame as sent, headers included. Open needs the header bytes again as
    // authenticated data, and the retransmission tests compare raw to show that nothing changed,
    // the message counter included.
    Bytes raw;
    uint16_t session = 0;
    uint32_t counter = 0;
    bool has_dest = false;
    uint64_t dest = 0;
    uint8_t exchange_flags = 0;
    uint8_t opcode = 0;
    uint16_t exchange = 0;
    uint16_t protocol = 0;
    // Holds a counter only when ack() is true; otherwise the field is not on the wire and stays 0.
    uint32_t acked = 0;
    Bytes payload;
    // The three flags are bits 0, 1 and 2 of the exchange flags. For a session frame they read as
    // false until Open has decrypted the protocol header.
    bool initiator() const { return exchange_flags & 1; }
    bool ack() const { return exchange_flags & 2; }
    bool reliable() const { return exchange_flags & 4; }
};

// Writes the low n bytes of v, lowest first, and drops the rest: put(b, 0x1234, 2) appends 34 12.
// n may be at most 8, the width of v.
void put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The reverse of put, moving pos past what it read so that calls can be chained field by field.
// The access goes through at(), so a frame that is too short throws instead of being read past its
// end.
uint64_t take(const Bytes& b, size_t& pos, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(b.at(pos + i)) << (8 * i);
    pos += n;
    return v;
}

// The 13-byte CCM nonce is the security flags, the message counter and the source node id. The
// flags match the 0 that Secured writes in the header, and the node id is 0 because a PASE session
// has no node identities yet. A difference in any byte makes the tag check fail.
Bytes nonce(uint32_t counter) {
    Bytes n;
    put(n, 0, 1);
    put(n, counter, 4);
    put(n, 0, 8);
    return n;
}

// Commissioner keeps a reference to a Rig, and Rig in turn uses Frame. The Commissioner methods
// that reach into a Rig are therefore defined further down, once both classes are complete.
class Rig;

// A commissioner: its own address, node id, exchange and session; SPAKE2+ as the prover.
class Commissioner {
  public:
    // Everything that tells commissioners apart comes from id: id 1 gives fe80::1, port 40001,
    // exchange 0x5001 and session id 0x0101. Receive and Pending sort frames by port, so two
    // commissioners on one Rig must have different ids.
    Commissioner(Rig& rig, uint8_t id, uint32_t passcode) : mRig(rig), mPasscode(passcode) {
        memset(&address, 0, sizeof address);
        address.address.Addr[0] = 0xfe;
        address.address.Addr[1] = 0x80;
        address.address.Addr[15] = id;
        address.port = static_cast<uint16_t>(40000 + id);
        node = 0x1122334455660000ull + id;
        exchange = static_cast<uint16_t>(0x5000 + id);
        session_id = static_cast<uint16_t>(0x0100 + id);
    }

    // An unsecured message on our exchange; ack: the device's counter it acknowledges.
    Bytes Unsecured(uint8_t opcode, const Bytes& payload, bool reliable, const Frame* ack, uint32_t counter) {
        Bytes m;
        put(m, 0x04, 1);  // source node id present
        // Session id 0 marks the message as unsecured, and Capture uses the same value to decide
        // whether it can parse a frame straight away.
        put(m, 0, 2);
        put(m, 0, 1);
        put(m, counter, 4);
        put(m, node, 8);
        // The flags have to agree with what follows: 0x01 says the sender started the exchange,
        // 0x02 announces the acknowledged counter appended further down, and 0x04 asks the device
        // for an acknowledgement. A reliable Pake1 that acknowledges a response carries 0x07.
        put(m, 0x01 | (ack ? 0x02 : 0) | (reliable ? 0x04 : 0), 1);
        put(m, opcode, 1);
        put(m, exchange, 2);
        put(m, 0, 2);
        if (ack) put(m, ack->counter, 4);
        m.insert(m.end(), payload.begin(), payload.end());
        return m;
    }
    bool Send(uint8_t opcode, const Bytes& payload, bool reliable = true, const Frame* ack = nullptr);
    // Needed after a message was built with Unsecured and a counter of its own, which leaves
    // mCounter where it was. Without it the next Send would reuse that counter and be taken for a
    // duplicate.
    void mutable_counter(uint32_t next) { mCounter = next; }
    bool Deliver(const Bytes& m);
    // The next frame the device sent us; fails the test when there is none.
    Frame Receive();
    size_t Pending() const;

    // The random depends on the id, 0x10 to 0x2f for id 1, so two commissioners send different
    // requests. The 300 ms active interval is what the responder's retransmission times in the
    // tests below are worked out from.
    Bytes Request() {
        PbkdfParamRequest r;
        Bytes random = fill(32, static_cast<uint8_t>(address.address.Addr[15] * 16));
        memcpy(r.initiatorRandom, random.data(), 32);
        r.initiatorSessionId = session_id;
        r.hasSessionParameters = true;
        r.sessionParameters.hasActiveInterval = true;
        r.sessionParameters.activeIntervalMs = 300;
        // The exact bytes are kept because Pake1From hashes them into the context. Calling Request
        // again replaces them, so it must not happen between sending a request and handling its
        // response.
        return request = encode(r);
    }
    // From the PBKDFParamResponse: the prover's X.
    Bytes Pake1From(const Frame& response) {
        PbkdfParamResponse r;
        EXPECT_EQ(r.Decode(ByteSpan(response.payload.data(), response.payload.size())), CHIP_NO_ERROR);
        responder_session = r.responderSessionId;
        iterations = r.iterations;
        salt = span_bytes(r.salt, r.saltLength);
        Bytes context_input(std::begin("CHIP PAKE V1 Commissioning"),
                            std::end("CHIP PAKE V1 Commissioning") - 1);
        // The context hash covers the request and the response as they went over the wire, in that
        // order. Both sides must hash the same bytes, or their confirmations differ even with the
        // right passcode; hence the payload is used as received and not encoded again.
        context_input.insert(context_input.end(), request.begin(), request.end());
        context_input.insert(context_input.end(), response.payload.begin(), response.payload.end());
        uint8_t context[32];
        EXPECT_EQ(Crypto::Hash_SHA256(context_input.data(), context_input.size(), context), CHIP_NO_ERROR);
        uint8_t ws[80];
        // The passcode enters the exchange only here, stretched with the iterations and salt the
        // device sent. The result is two 40-byte values, w0s and then w1s, which BeginProver takes
        // as the two halves of ws. A wrong passcode raises no error at this point and shows only
        // when the confirmations are compared.
        EXPECT_EQ(Crypto::Spake2pVerifier::ComputeWS(iterations, ByteSpan(salt.data(), salt.size()),
                                                     mPasscode, ws, 80),
                  CHIP_NO_ERROR);
        EXPECT_EQ(mSpake.Init(context, 32), CHIP_NO_ERROR);
        EXPECT_EQ(mSpake.BeginProver(nullptr, 0, nullptr, 0, ws, 40, ws + 40, 40), CHIP_NO_ERROR);
        Pake1 p;
        // On entry n is the room in p.x, 65 bytes for an uncompressed point.
        size_t n = 65;
        EXPECT_EQ(mSpake.ComputeRoundOne(nullptr, 0, p.x, &n), CHIP_NO_ERROR);
        return encode(p);
    }
    // From Pake2: Pake3 (sent whether or not the device's confirmation held), and whether it held.
    Bytes Pake3From(const Frame& pake2, bool& device_confirmed) {
        Pake2 p2;
        EXPECT_EQ(p2.Decode(ByteSpan(pake2.payload.data(), pake2.payload.size())), CHIP_NO_ERROR);
        Pake3 p3;
        size_t n = 32;
        // Round two has to come first: it takes in the device's Y and computes the confirmation
        // keys that KeyConfirm then checks the device's verifier against. It also needs the state
        // that Pake1From left in mSpake, so the two calls must be made on the same commissioner,
        // in that order.
        EXPECT_EQ(mSpake.ComputeRoundTwo(p2.y, 65, p3.verifier, &n), CHIP_NO_ERROR);
        device_confirmed = mSpake.KeyConfirm(p2.verifier, 32) == CHIP_NO_ERROR;
        return encode(p3);
    }
    // Call it once Pake3From has reported a confirmed device, since the shared secret is handed
    // out only after key confirmation. It returns void because the ASSERT macros need that; when
    // one fails, i2r and r2i stay zero.
    void DeriveKeys() {
        Crypto::SensitiveDataBuffer<16> ke;
        ASSERT_EQ(mSpake.GetKeys(ke), CHIP_NO_ERROR);
        uint8_t keys[48];
        Crypto::HKDF_sha hkdf;
        // The 48 bytes are three keys of 16: initiator to responder, responder to initiator, and a
        // third the tests have no use for. The salt is empty and the label is 11 characters
        // without its terminator, and the responder must use the same inputs for messages to
        // decrypt.
        ASSERT_EQ(hkdf.HKDF_SHA256(ke.ConstBytes(), 16, nullptr, 0,
                                   reinterpret_cast<const uint8_t*>("SessionKeys"), 11, keys, 48),
                  CHIP_NO_ERROR);
        memcpy(i2r.raw, keys, 16);
        memcpy(r2i.raw, keys + 16, 16);
    }
    // A message of the interaction model on the new session, encrypted with the I2R key; `padding`
    // bytes after its payload make it longer.
    Bytes Secured(uint32_t counter, uint16_t secured_exchange, size_t padding = 0) {
        // The first 8 bytes travel in clear: flags, the session id the device chose, security
        // flags and the counter. They also go into the encryption as authenticated data, so a
        // change to any of them breaks the tag.
        Bytes header;
        put(header, 0, 1);
        put(header, responder_session, 2);
        put(header, 0, 1);
        put(header, counter, 4);
        Bytes plain;
        put(plain, 0x01 | 0x04, 1);
        put(plain, 0x02, 1);  // a read request
        put(plain, secured_exchange, 2);
        put(plain, 0x0001, 2);
        // An empty TLV structure, opened by 15 and closed by 18. With it a message is 8 bytes of
        // header, 6 of protocol header, 2 of payload and 16 of tag, so 32 plus padding.
        plain.push_back(0x15);
        plain.push_back(0x18);
        plain.insert(plain.end(), padding, 0x5A);
        Bytes m = header;
        m.resize(header.size() + plain.size() + 16);
        Bytes n = nonce(counter);
        // The same arguments give the same bytes, because key, nonce and plaintext are all fixed
        // by them. The replay test relies on this when it builds an earlier message a second time.
        EXPECT_EQ(Crypto::AES_CCM_encrypt(plain.data(), plain.size(), header.data(), header.size(), i2r,
                                          n.data(), 13, m.data() + header.size(),
                                          m.data() + header.size() + plain.size(), 16),
                  CHIP_NO_ERROR);
        return m;
    }
    // A frame of the session decrypted with the R2I key: its protocol header and payload parsed.
    bool Open(Frame& f) {
        // The header is taken to be 8 bytes, without node ids, as on the session frames these
        // tests read.
        size_t header = 8;
        // The shortest frame that can be opened is 30 bytes: header, tag and a 6-byte protocol
        // header. Checking first keeps the subtraction on the next line from wrapping around. On a
        // false return f is unchanged.
        if (f.raw.size() < header + 16 + 6) return false;
        Bytes plain(f.raw.size() - header - 16);
        Bytes n = nonce(f.counter);
        if (Crypto::AES_CCM_decrypt(f.raw.data() + header, plain.size(), f.raw.data(), header,
                                    f.raw.data() + header + plain.size(), 16, r2i, n.data(), 13,
                                    plain.data()) != CHIP_NO_ERROR) {
            return false;
        }
        size_t pos = 0;
        f.exchange_flags = static_cast<uint8_t>(take(plain, pos, 1));
        f.opcode = static_cast<uint8_t>(take(plain, pos, 1));
        f.exchange = static_cast<uint16_t>(take(plain, pos, 2));
        f.protocol = static_cast<uint16_t>(take(plain, pos, 2));
        if (f.ack()) f.acked = static_cast<uint32_t>(take(plain, pos, 4));
        f.payload.assign(plain.begin() + pos, plain.end());
        return true;
    }

    PeerAddress address;
    uint64_t node;
    uint16_t exchange;
    uint16_t session_id;
    uint16_t responder_session = 0;
    uint32_t iterations = 0;
    Bytes salt;
    Bytes request;
    Crypto::Aes128KeyHandle i2r{};
    Crypto::Aes128KeyHandle r2i{};

  private:
    Rig& mRig;
    uint32_t mPasscode;
    // The first Send therefore uses 100, and the tests expect the device to acknowledge 100, 101
    // and 102 for the request, Pake1 and Pake3.
    uint32_t mCounter = 100;
    Crypto::Spake2p_P256_SHA256_HKDF_HMAC mSpake;
};

// The responder on the manual layer; every frame it sends is kept, parsed as the wire has it.
class Rig {
  public:
    Rig() {
        EXPECT_EQ(responder.Init(layer, provider, &Rig::Capture, this), CHIP_NO_ERROR);
        responder.SetEventHandler(
            [](void* ctx, PaseResponder::Event e) { static_cast<Rig*>(ctx)->events.push_back(e); }, this);
    }
    // Shutdown runs before any member is destroyed, while the layer that the responder was started
    // on and the lists that Capture and the event handler write to still exist.
    ~Rig() { responder.Shutdown(); }

    // The responder's send callback, a plain function that finds its Rig through ctx. It reports
    // success each time, so these tests do not cover a transport that fails to send.
    static CHIP_ERROR Capture(void* ctx, const PeerAddress& peer, const uint8_t* data, size_t length) {
        auto* self = static_cast<Rig*>(ctx);
        Frame f;
        f.to = peer;
        f.raw.assign(data, data + length);
        size_t pos = 0;
        uint8_t flags = static_cast<uint8_t>(take(f.raw, pos, 1));
        f.session = static_cast<uint16_t>(take(f.raw, pos, 2));
        take(f.raw, pos, 1);
        f.counter = static_cast<uint32_t>(take(f.raw, pos, 4));
        // Bit 0x04 says a source node id is present. It is skipped, but its 8 bytes must be read
        // for the later fields to line up.
        if (flags & 0x04) take(f.raw, pos, 8);
        f.has_dest = flags & 0x01;
        if (f.has_dest) f.dest = take(f.raw, pos, 8);
        // Only an unsecured frame has a readable protocol header. A frame of a session keeps
        // opcode 0 and an empty payload until the commissioner calls Open with its keys.
        if (f.session == 0) {
            f.exchange_flags = static_cast<uint8_t>(take(f.raw, pos, 1));
            f.opcode = static_cast<uint8_t>(take(f.raw, pos, 1));
            f.exchange = static_cast<uint16_t>(take(f.raw, pos, 2));
            f.protocol = static_cast<uint16_t>(take(f.raw, pos, 2));
            if (f.ack()) f.acked = static_cast<uint32_t>(take(f.raw, pos, 4));
            f.payload.assign(f.raw.begin() + pos, f.raw.end());
        }
        // Receive takes frames out of wire as the test reads them, while all keeps every frame so
        // that the passcode can be searched for at the end.
        self->wire.push_back(f);
        self->all.push_back(f.raw);
        return CHIP_NO_ERROR;
    }

    matter_test::FakeSystemLayer layer;  // its clock moves only when the test says
    SpyProvider provider;
    PaseResponder responder;
    std::deque<Frame> wire;
    std::vector<Bytes> all;
    std::vector<PaseResponder::Event> events;
};

// The result says whether the responder took the message as Matter, not whether it accepted it: a
// message dropped for its tag or its length also gives true.
bool Commissioner::Deliver(const Bytes& m) {
    return mRig.responder.OnMessageReceived(address, ByteSpan(m.data(), m.size()));
}

// The counter goes up with each call, whatever becomes of the message, so a repeated Send is a new
// message to the device. An exact retransmission needs Unsecured and Deliver.
bool Commissioner::Send(uint8_t opcode, const Bytes& payload, bool reliable, const Frame* ack) {
    return Deliver(Unsecured(opcode, payload, reliable, ack, mCounter++));
}

size_t Commissioner::Pending() const {
    return std::count_if(mRig.wire.begin(), mRig.wire.end(),
                         [&](const Frame& f) { return f.to.port == address.port; });
}

// Takes the oldest frame for this commissioner's port and leaves the others' in place. When there
// is none, the failure is recorded and an empty Frame with opcode 0 returned, so the test runs on
// and its later checks may fail too.
Frame Commissioner::Receive() {
    auto it = std::find_if(mRig.wire.begin(), mRig.wire.end(),
                           [&](const Frame& f) { return f.to.port == address.port; });
    if (it == mRig.wire.end()) {
        ADD_FAILURE() << "no frame for the commissioner";
        return Frame();
    }
    Frame f = *it;
    mRig.wire.erase(it);
    return f;
}

// A frame of the session must go through Open first, otherwise its opcode is still 0 and its
// payload empty.
StatusReport status_of(const Frame& f) {
    StatusReport r;
    EXPECT_EQ(f.opcode, 0x40);
    EXPECT_EQ(r.Decode(ByteSpan(f.payload.data(), f.payload.size())), CHIP_NO_ERROR);
    return r;
}

constexpr uint8_t kPbkdfParamRequest = 0x20, kPbkdfParamResponse = 0x21, kPake1 = 0x22, kPake2 = 0x23,
                  kPake3 = 0x24, kStatusReport = 0x40, kStandaloneAck = 0x10;

class PaseExchange : public ::testing::Test {
  protected:
    // The random-number block's clock goes on once per process: a gate that is on already may not
    // be switched on again.
    static void SetUpTestSuite() { tovi_hal_random_init(); }
};

// Runs the exchange up to Pake2 received; returns it.
Frame to_pake2(Commissioner& c) {
    // The returned Pake2 has not been acknowledged, so the device goes on retransmitting it when
    // time moves. The caller settles that with its next message, by passing the frame as ack.
    // Pake1 does the same here for the response.
    EXPECT_TRUE(c.Send(kPbkdfParamRequest, c.Request()));
    Frame response = c.Receive();
    EXPECT_EQ(response.opcode, kPbkdfParamResponse);
    EXPECT_TRUE(c.Send(kPake1, c.Pake1From(response), true, &response));
    Frame pake2 = c.Receive();
    EXPECT_EQ(pake2.opcode, kPake2);
    return pake2;
}

TEST_F(PaseExchange, TheDevicesPasscodeEstablishesASessionThatAnswersEncrypted) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);

        ASSERT_TRUE(c.Send(kPbkdfParamRequest, c.Request()));
        Frame response = c.Receive();
        EXPECT_EQ(response.opcode, kPbkdfParamResponse);
        EXPECT_EQ(response.session, 0);
        EXPECT_TRUE(response.has_dest);
        EXPECT_EQ(response.dest, c.node);
        EXPECT_EQ(response.exchange, c.exchange);
        EXPECT_FALSE(response.initiator());
        EXPECT_TRUE(response.ack());
        EXPECT_TRUE(response.reliable());
        EXPECT_EQ(response.acked, 100u);
        // The provider's iterations and salt.
        Bytes pake1 = c.Pake1From(response);
        EXPECT_EQ(c.iterations, KVX_SPAKE2P_ITERATION_COUNT);
        EXPECT_EQ(c.salt.size(), 16u);
        EXPECT_NE(c.responder_session, 0);
        EXPECT_TRUE(rig.responder.IsPairing());

        ASSERT_TRUE(c.Send(kPake1, pake1, true, &response));
        Frame pake2 = c.Receive();
        ASSERT_EQ(pake2.opcode, kPake2);
        EXPECT_EQ(pake2.acked, 101u);
        bool confirmed = false;
        Bytes pake3 = c.Pake3From(pake2, confirmed);
        EXPECT_TRUE(confirmed) << "the device's confirmation holds for its passcode";
        ASSERT_TRUE(c.Send(kPake3, pake3, true, &pake2));

        Frame done = c.Receive();
        StatusReport ok = status_of(done);
        EXPECT_EQ(ok.generalStatus, 0);
        EXPECT_EQ(ok.protocolId, 0u);
        EXPECT_EQ(ok.protocolStatus, 0);
        EXPECT_TRUE(done.reliable());
        EXPECT_EQ(done.acked, 102u);
        EXPECT_TRUE(rig.responder.HasSession());
        EXPECT_FALSE(rig.responder.IsPairing());
        ASSERT_EQ(rig.events.size(), 1u);
        EXPECT_EQ(rig.events[0], PaseResponder::Event::SessionEstablished);
        // Acknowledges the final status report, so the device has no reason to send it again among
        // the frames of the new session.
        c.Send(kStandaloneAck, {}, false, &done);

        // On the new session: an encrypted message is answered encrypted, on its exchange.
        c.DeriveKeys();
        ASSERT_TRUE(c.Deliver(c.Secured(7, 0x7777)));
        Frame answer = c.Receive();
        // The device addresses the session by the id the commissioner offered in its request,
        // 0x0101 here, while Secured uses the one the device chose.
        EXPECT_EQ(answer.session, c.session_id);
        ASSERT_TRUE(c.Open(answer)) << "the answer decrypts with the R2I key";
        EXPECT_EQ(answer.exchange, 0x7777);
        EXPECT_FALSE(answer.initiator());
        EXPECT_TRUE(answer.ack());
        EXPECT_EQ(answer.acked, 7u);
        StatusReport unsupported = status_of(answer);
        EXPECT_EQ(unsupported.generalStatus, 5);
        EXPECT_EQ(unsupported.protocolStatus, 0xFFFF);

        // A replayed message is only acknowledged, also one older than the last.
        Bytes first = c.Secured(7, 0x7777);
        // Counter 8 is skipped on purpose. It is sent after 9 further down, to tell a late message
        // from a replayed one.
        ASSERT_TRUE(c.Deliver(c.Secured(9, 0x7779)));
        Frame later = c.Receive();
        ASSERT_TRUE(c.Open(later));
        EXPECT_EQ(later.opcode, kStatusReport);
        // The two replays cover both places a repeated counter can have: 7 lies behind the highest
        // one received, and 9 is the highest itself. The acknowledgement lets a sender that missed
        // the first one stop, and the message is not answered a second time.
        for (const Bytes& replay : {first, c.Secured(9, 0x7779)}) {
            ASSERT_TRUE(c.Deliver(replay));
            Frame ack = c.Receive();
            ASSERT_TRUE(c.Open(ack));
            EXPECT_EQ(ack.opcode, kStandaloneAck);
            EXPECT_FALSE(ack.reliable());
            EXPECT_EQ(c.Pending(), 0u);
        }
        c.Deliver(c.Secured(8, 0x7778));
        Frame between = c.Receive();
        ASSERT_TRUE(c.Open(between));
        EXPECT_EQ(between.opcode, kStatusReport) << "a counter not seen yet, behind the last, is taken";

        // A message under another key is not taken.
        Bytes forged = c.Secured(10, 0x777a);
        // The last byte belongs to the 16-byte tag, so header and ciphertext stay intact and only
        // the authentication fails. Counter 10 is new, which rules out the replay check as the
        // reason for the silence.
        forged[forged.size() - 1] ^= 1;
        EXPECT_TRUE(c.Deliver(forged));
        // Gives a delayed answer time to appear, yet stays below the 330 ms after which an
        // unacknowledged frame would go out again and be mistaken for one.
        rig.layer.Advance(100);
        EXPECT_EQ(c.Pending(), 0u);

        // The passcode appears in no frame and no log line, and the provider was never asked for it.
        const uint32_t pin = KVX_SETUP_PASSCODE;
        // Little-endian, the order in which the message fields carry integers.
        const uint8_t pin_le[4] = {uint8_t(pin), uint8_t(pin >> 8), uint8_t(pin >> 16), uint8_t(pin >> 24)};
        for (const Bytes& f : rig.all) {
            EXPECT_EQ(std::search(f.begin(), f.end(), pin_le, pin_le + 4), f.end());
        }
        EXPECT_EQ(tovi_test::log_text().find(std::to_string(pin)), std::string::npos);
        // Shows that the log was really captured; with an empty log the search for the passcode
        // just above would pass without proving anything.
        EXPECT_NE(tovi_test::log_text().find("established"), std::string::npos);
        EXPECT_EQ(rig.provider.passcode_reads, 0);
    });
}

TEST_F(PaseExchange, AWrongPasscodeIsRefusedWithInvalidParamAndTheDeviceStaysCommissionable) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        // One off is enough: the request, response and Pake1 still go through, and the mismatch
        // first shows when the confirmations are compared.
        Commissioner wrong(rig, 1, KVX_SETUP_PASSCODE + 1);
        Frame pake2 = to_pake2(wrong);
        // Starts as true so that the check below can pass only if Pake3From really wrote false.
        bool confirmed = true;
        Bytes pake3 = wrong.Pake3From(pake2, confirmed);
        EXPECT_FALSE(confirmed);
        ASSERT_TRUE(wrong.Send(kPake3, pake3, true, &pake2));
        Frame refused = wrong.Receive();
        StatusReport r = status_of(refused);
        EXPECT_EQ(r.generalStatus, 1);
        EXPECT_EQ(r.protocolId, 0u);
        EXPECT_EQ(r.protocolStatus, 2);
        EXPECT_TRUE(refused.reliable());
        EXPECT_FALSE(rig.responder.HasSession());
        EXPECT_FALSE(rig.responder.IsPairing());
        ASSERT_EQ(rig.events.size(), 1u);
        EXPECT_EQ(rig.events[0], PaseResponder::Event::AttemptFailed);

        // Unacknowledged, the refusal is sent again; acknowledged, it stops.
        rig.layer.Advance(340);
        Frame again = wrong.Receive();
        EXPECT_EQ(again.raw, refused.raw);
        wrong.Send(kStandaloneAck, {}, false, &again);
        rig.layer.Advance(60000);
        EXPECT_EQ(wrong.Pending(), 0u);

        // The window is not opened again: one failed attempt must leave it open for the next
        // commissioner, which comes with its own address and exchange.
        Commissioner right(rig, 2, KVX_SETUP_PASSCODE);
        Frame p2 = to_pake2(right);
        Bytes p3 = right.Pake3From(p2, confirmed);
        EXPECT_TRUE(confirmed);
        right.Send(kPake3, p3, true, &p2);
        EXPECT_EQ(status_of(right.Receive()).protocolStatus, 0);
        EXPECT_TRUE(rig.responder.HasSession());
    });
}

TEST_F(PaseExchange, ACommissionerThatGivesUpEndsTheAttempt) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE + 1);
        Frame pake2 = to_pake2(c);
        // As matter.js does when the device's confirmation fails: Failure / InvalidParam.
        Bytes invalid;
        // A status report is a two-byte general status, a four-byte protocol id and a two-byte
        // protocol status, so these are the bytes 01 00 00 00 00 00 02 00.
        put(invalid, 1, 2);
        put(invalid, 0, 4);
        put(invalid, 2, 2);
        // The report also acknowledges Pake2. The device answers with a bare acknowledgement and
        // not with a report of its own.
        ASSERT_TRUE(c.Send(kStatusReport, invalid, true, &pake2));
        Frame ack = c.Receive();
        EXPECT_EQ(ack.opcode, kStandaloneAck);
        EXPECT_FALSE(rig.responder.IsPairing());
        rig.layer.Advance(60000);
        EXPECT_EQ(c.Pending(), 0u) << "Pake2 is no longer retransmitted";
    });
}

TEST_F(PaseExchange, OutsideTheWindowARequestIsOnlyAcknowledged) {
    tovi_test::run_in_thread([] {
        Rig rig;
        // The window was not opened, so this also checks that a freshly initialised responder
        // starts with it closed.
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);
        ASSERT_TRUE(c.Send(kPbkdfParamRequest, c.Request()));
        Frame ack = c.Receive();
        EXPECT_EQ(ack.opcode, kStandaloneAck);
        EXPECT_TRUE(ack.ack());
        EXPECT_EQ(ack.acked, 100u);
        EXPECT_FALSE(ack.reliable());
        EXPECT_TRUE(ack.payload.empty());
        rig.layer.Advance(30000);
        EXPECT_EQ(c.Pending(), 0u);
        EXPECT_FALSE(rig.responder.IsPairing());

        // Open, it answers; closed during the attempt, the attempt ends.
        rig.responder.SetCommissioningWindowOpen(true);
        ASSERT_TRUE(c.Send(kPbkdfParamRequest, c.Request()));
        Frame response = c.Receive();
        EXPECT_EQ(response.opcode, kPbkdfParamResponse);
        // The response is still unacknowledged here, so closing the window has to stop its
        // retransmission as well as end the attempt.
        rig.responder.SetCommissioningWindowOpen(false);
        EXPECT_FALSE(rig.responder.IsPairing());
        rig.layer.Advance(30000);
        EXPECT_EQ(c.Pending(), 0u) << "nothing more is retransmitted";
        // A valid Pake1 that arrives too late. It is acknowledged, so its sender can stop
        // repeating it, but no Pake2 follows.
        ASSERT_TRUE(c.Send(kPake1, c.Pake1From(response), true, &response));
        EXPECT_EQ(c.Receive().opcode, kStandaloneAck);
    });
}

TEST_F(PaseExchange, RetransmissionsAreAcknowledgedOnceAndOursStopAtTheAcknowledgement) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);
        // Built by hand with a fixed counter so that the very same bytes can be delivered twice,
        // as a real retransmission would be.
        Bytes request = c.Unsecured(kPbkdfParamRequest, c.Request(), true, nullptr, 100);
        ASSERT_TRUE(c.Deliver(request));
        Frame response = c.Receive();
        ASSERT_EQ(response.opcode, kPbkdfParamResponse);

        // Our request again (it did not see the acknowledgement): a standalone ack, no second response.
        ASSERT_TRUE(c.Deliver(request));
        Frame ack = c.Receive();
        EXPECT_EQ(ack.opcode, kStandaloneAck);
        EXPECT_EQ(ack.acked, 100u);
        EXPECT_EQ(c.Pending(), 0u);

        // Not acknowledged, the response goes again after the active interval with MRP's margin
        // (300 ms x 1.1), unchanged, then with back-off.
        rig.layer.Advance(329);
        EXPECT_EQ(c.Pending(), 0u);
        rig.layer.Advance(1);
        Frame again = c.Receive();
        EXPECT_EQ(again.raw, response.raw);
        // The second wait is 330 ms x 1.6 = 528 ms, again checked one millisecond before and at
        // the deadline. Such exact edges hold only while no random jitter is added to the waits.
        rig.layer.Advance(527);
        EXPECT_EQ(c.Pending(), 0u);
        rig.layer.Advance(1);
        EXPECT_EQ(c.Receive().raw, response.raw);

        // Pake1 acknowledges it: no more of it, and the exchange goes on.
        c.mutable_counter(101);
        ASSERT_TRUE(c.Send(kPake1, c.Pake1From(response), true, &response));
        Frame pake2 = c.Receive();
        ASSERT_EQ(pake2.opcode, kPake2);
        // Pake2 is acknowledged on its own first, then once more by Pake3. The 30 s between them
        // shows that the attempt stays alive and silent while the commissioner takes its time.
        c.Send(kStandaloneAck, {}, false, &pake2);
        rig.layer.Advance(30000);
        EXPECT_EQ(c.Pending(), 0u);
        bool confirmed = false;
        c.Send(kPake3, c.Pake3From(pake2, confirmed), true, &pake2);
        EXPECT_EQ(status_of(c.Receive()).protocolStatus, 0);
    });
}

TEST_F(PaseExchange, AResponseNeverAcknowledgedIsSentFiveTimesAndEndsTheAttempt) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);
        ASSERT_TRUE(c.Send(kPbkdfParamRequest, c.Request()));
        // Long enough for the whole series: if each wait is 1.6 times the one before, the waits
        // are about 330, 528, 845 and 1352 ms, some 3 s in all. Nothing is received meanwhile, so
        // the count that follows is the original and four retransmissions.
        rig.layer.Advance(20000);
        EXPECT_EQ(c.Pending(), 5u);
        EXPECT_FALSE(rig.responder.IsPairing());
        ASSERT_EQ(rig.events.size(), 1u);
        EXPECT_EQ(rig.events[0], PaseResponder::Event::AttemptFailed);
    });
}

TEST_F(PaseExchange, ASecondCommissionerIsBusyWhileOneIsInProgress) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner first(rig, 1, KVX_SETUP_PASSCODE);
        Commissioner second(rig, 2, KVX_SETUP_PASSCODE);
        ASSERT_TRUE(first.Send(kPbkdfParamRequest, first.Request()));
        Frame response = first.Receive();

        ASSERT_TRUE(second.Send(kPbkdfParamRequest, second.Request()));
        Frame busy = second.Receive();
        StatusReport r = status_of(busy);
        // General status 8 and protocol status 4 both mean busy. The two bytes of protocol data
        // are the least time to wait, in milliseconds and little-endian, which must not be zero.
        EXPECT_EQ(r.generalStatus, 8);
        EXPECT_EQ(r.protocolStatus, 4);
        ASSERT_EQ(r.protocolData.size(), 2u);
        EXPECT_GT(r.protocolData[0] | (r.protocolData[1] << 8), 0);
        EXPECT_TRUE(busy.ack());
        EXPECT_EQ(busy.acked, 100u);
        EXPECT_EQ(second.Pending(), 0u);

        // The first goes on undisturbed.
        ASSERT_TRUE(first.Send(kPake1, first.Pake1From(response), true, &response));
        Frame pake2 = first.Receive();
        bool confirmed = false;
        first.Send(kPake3, first.Pake3From(pake2, confirmed), true, &pake2);
        EXPECT_EQ(status_of(first.Receive()).protocolStatus, 0);
        EXPECT_TRUE(rig.responder.HasSession());

        // Afterwards the second is answered.
        ASSERT_TRUE(second.Send(kPbkdfParamRequest, second.Request()));
        EXPECT_EQ(second.Receive().opcode, kPbkdfParamResponse);
    });
}

// Runs the exchange to an established session and derives the commissioner's keys.
void establish(Rig& rig, Commissioner& c) {
    // A failed ASSERT in this helper returns only from the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    rig.responder.SetCommissioningWindowOpen(true);
    Frame pake2 = to_pake2(c);
    bool confirmed = false;
    Bytes pake3 = c.Pake3From(pake2, confirmed);
    ASSERT_TRUE(confirmed);
    ASSERT_TRUE(c.Send(kPake3, pake3, true, &pake2));
    Frame done = c.Receive();
    ASSERT_EQ(status_of(done).generalStatus, 0);
    c.Send(kStandaloneAck, {}, false, &done);
    ASSERT_TRUE(rig.responder.HasSession());
    c.DeriveKeys();
}

// A message on the session is decrypted into a buffer of the longest message, and AES-CCM writes the
// plaintext before it checks the tag: a longer message is dropped unread and counted, whether it is
// under the session's key (it would decrypt and be answered) or only names the session (its id
// travels in clear). The longest that fits is answered.
TEST_F(PaseExchange, MessagesLongerThanTheResponderHoldsAreDroppedUnreadAndCounted) {
    tovi_test::run_in_thread([] {
        Rig rig;
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);
        ASSERT_NO_FATAL_FAILURE(establish(rig, c));

        // What the IPv6 minimum MTU leaves for UDP: 1280 - 40 - 8.
        const Bytes longest = c.Secured(20, 0x7001, 1232 - 32);
        ASSERT_EQ(longest.size(), 1232u);
        ASSERT_TRUE(c.Deliver(longest));
        Frame answer = c.Receive();
        ASSERT_TRUE(c.Open(answer));
        EXPECT_EQ(answer.exchange, 0x7001);
        EXPECT_EQ(rig.responder.OversizeDropped(), 0u);

        // Only the clear header is made to fit: flags 0, the device's session id low byte first,
        // and security flags 0. The counter and the rest stay pattern bytes, as from a sender that
        // saw the id on the network but has no key.
        auto naming_the_session = [&](size_t length) {
            Bytes m = fill(length, 0x33);
            m[0] = 0;
            m[1] = static_cast<uint8_t>(c.responder_session);
            m[2] = static_cast<uint8_t>(c.responder_session >> 8);
            m[3] = 0;
            return m;
        };
        const struct {
            const char* name;
            Bytes message;
        } cases[] = {
            {"one byte longer, under the session's key", c.Secured(21, 0x7002, 1233 - 32)},
            {"the IPv6 minimum MTU's length, without the key", naming_the_session(1280)},
            {"far beyond the responder's buffers", naming_the_session(4096)},
        };
        uint32_t dropped = 0;
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_TRUE(c.Deliver(k.message)) << "a Matter message, handled";
            // The three steps add up to 300 ms, under the 330 ms after which an unacknowledged
            // answer to the longest message could go out again. A further case would need a
            // shorter step, or that frame might be counted as an answer.
            rig.layer.Advance(100);
            EXPECT_EQ(c.Pending(), 0u) << "answered";
            EXPECT_EQ(rig.responder.OversizeDropped(), ++dropped);
        }
        // The session goes on.
        ASSERT_TRUE(c.Deliver(c.Secured(22, 0x7003)));
        Frame after = c.Receive();
        ASSERT_TRUE(c.Open(after));
        EXPECT_EQ(after.exchange, 0x7003);
    });
}

TEST_F(PaseExchange, WhatIsNotAMatterMessageIsLeftToTheCaller) {
    tovi_test::run_in_thread([] {
        Rig rig;
        rig.responder.SetCommissioningWindowOpen(true);
        Commissioner c(rig, 1, KVX_SETUP_PASSCODE);
        const char text[] = "hello matter";
        // The length of 12 leaves out the terminator. A false return tells the caller that the
        // datagram is not Matter's and may be handled as something else.
        EXPECT_FALSE(
            rig.responder.OnMessageReceived(c.address, ByteSpan(reinterpret_cast<const uint8_t*>(text), 12)));
        // An empty datagram, with no byte to read as message flags, must be turned down in the
        // same way.
        EXPECT_FALSE(rig.responder.OnMessageReceived(c.address, ByteSpan()));
        EXPECT_EQ(c.Pending(), 0u);
    });
}

}  // namespace
