// The PASE responder fed whole datagrams: raw ones from two peers, messages a commissioner of the
// harness's own seals on the session it established, the commissioner's own steps (a true
// PBKDFParamRequest and Pake1, a Pake3 true or forged) and the passing of time.
//
// Input: a flags byte (bit 0: the commissioning window is open, bit 1: the commissioner establishes
// a session first), then operations {op u8, arg u8, length u16, bytes}:
//   0 a raw datagram of `length` bytes from peer `arg & 1` (the commissioner's address, another's)
//   1 a message on the session: the header {flags arg & 0xF0, the session, security 0, counter
//     100000 + length}, then the bytes (protocol header and payload), sealed with the session's key
//     (nothing without a session)
//   2 the commissioner's PBKDFParamRequest;  3 its Pake1, from the last PBKDFParamResponse
//   4 its Pake3 from the last Pake2: the true one when arg is odd, else the bytes as its cA
//   5 time passes: arg * 100 ms
// The first kMaxOps operations are run: each of the commissioner's steps costs a scalar
// multiplication or two on the curve (tens of milliseconds in the fuzz build), and a few attempts
// reach every state of the responder.
//
// The contract checked, from the responder's description and the protocol's: no read outside a
// datagram; nothing is sent but to a peer that sent something, and never more than the largest
// message; a session exists only after the commissioner's true Pake3 (a forged one, a stranger or the
// window closed establish none) and then only one whose keys the commissioner derived: every frame
// sent on it opens with them; outside the window no PBKDFParamResponse is sent; a session ends only
// after a message sealed with its key (a CloseSession among them); a sealed message with a counter
// the session saw already is answered at most by an acknowledgement; a message longer than the
// responder holds is dropped unread and counted once; a datagram from another peer while the
// commissioner's attempt runs leaves that attempt as it was: still running, and nothing sent to the
// commissioner because of it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include <crypto/CHIPCryptoPAL.h>
#include <platform/KVX/KvxProviders.h>

#include "KvxIdentitySettings.h"
#include "fake_system_layer.h"
#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "secure_channel/PaseMessages.h"
#include "secure_channel/PaseResponder.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::SecureChannel;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxOps = 24;

template <typename M>
Bytes encode(const M& m) {
    uint8_t buf[256];
    size_t n = 0;
    FUZZ_REQUIRE(m.Encode(buf, sizeof buf, n) == CHIP_NO_ERROR, "a message does not encode");
    return Bytes(buf, buf + n);
}

void put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes nonce(uint32_t counter) {
    Bytes n;
    put(n, 0, 1);
    put(n, counter, 4);
    put(n, 0, 8);
    return n;
}

// A frame the responder sent, read off the wire from the header's layout.
struct Frame {
    PeerAddress to;
    Bytes raw;
    uint16_t session = 0;
    uint32_t counter = 0;
    uint8_t opcode = 0;
    Bytes payload;
};

bool parse(Frame& f) {
    const Bytes& b = f.raw;
    if (b.size() < 8) return false;
    const uint8_t flags = b[0];
    f.session = fuzz::le16(&b[1]);
    f.counter = fuzz::le32(&b[4]);
    size_t pos = 8 + (flags & 0x04 ? 8 : 0) + ((flags & 3) == 1 ? 8 : (flags & 3) == 2 ? 2 : 0);
    if (f.session != 0) return pos <= b.size();
    if (b.size() < pos + 6) return false;
    const uint8_t exchange_flags = b[pos];
    f.opcode = b[pos + 1];
    pos += 6 + (exchange_flags & 0x10 ? 2 : 0) + (exchange_flags & 0x02 ? 4 : 0);
    if (pos > b.size()) return false;
    f.payload.assign(b.begin() + pos, b.end());
    return true;
}

PeerAddress peer_address(uint8_t id) {
    PeerAddress a;
    memset(&a, 0, sizeof a);
    a.address.Addr[0] = 0xfe;
    a.address.Addr[1] = 0x80;
    a.address.Addr[15] = id;
    a.port = static_cast<uint16_t>(40000 + id);
    return a;
}

struct Rig {
    matter_test::FakeSystemLayer layer;  // a manual clock the harness moves
    PaseResponder responder;
    std::deque<Frame> wire;
    std::set<uint16_t> senders;  // ports that sent something

    static CHIP_ERROR Capture(void* ctx, const PeerAddress& peer, const uint8_t* data, size_t length) {
        auto* self = static_cast<Rig*>(ctx);
        FUZZ_REQUIRE(length <= kMaxMessageLength, "a frame of %zu bytes sent", length);
        FUZZ_REQUIRE(self->senders.count(peer.port), "a frame sent to port %u, which sent nothing",
                     peer.port);
        Frame f;
        f.to = peer;
        f.raw.assign(data, data + length);
        FUZZ_REQUIRE(parse(f), "a frame of %zu bytes that does not parse", length);
        self->wire.push_back(f);
        return CHIP_NO_ERROR;
    }
};

// The harness's commissioner: the device's passcode, SPAKE2+ as the prover.
struct Commissioner {
    Rig& rig;
    PeerAddress address = peer_address(1);
    uint64_t node = 0x1122334455660001ull;
    uint16_t exchange = 0x5001, session_id = 0x0101, responder_session = 0;
    uint32_t counter = 100;
    Bytes request;
    bool have_response = false, have_pake2 = false;
    size_t responses = 0;  // PBKDFParamResponses received
    bool pending = false;  // a true Pake3 in flight: its keys wait for the session
    bool keys = false;     // the session's keys are known
    bool sealed_sent = false, shutting_down = false;
    bool closed = false;  // the session ended: its keys open what is still sent on it
    Frame response, pake2;
    Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake;
    Crypto::Aes128KeyHandle i2r{}, r2i{}, next_i2r{}, next_r2i{};

    static void OnEvent(void* ctx, PaseResponder::Event e) {
        auto* c = static_cast<Commissioner*>(ctx);
        if (c->shutting_down) return;
        if (e == PaseResponder::Event::SessionEstablished) {
            FUZZ_REQUIRE(c->pending, "a session established without the commissioner's true Pake3");
            c->i2r = c->next_i2r;
            c->r2i = c->next_r2i;
            c->keys = true;
            c->closed = false;
            c->pending = false;
            c->sealed_sent = false;
        } else if (e == PaseResponder::Event::SessionClosed) {
            FUZZ_REQUIRE(c->sealed_sent || c->pending,
                         "the session ended without a message sealed with its key");
            c->keys = false;
            c->closed = true;
        }
    }

    explicit Commissioner(Rig& r) : rig(r) {}

    bool Deliver(const PeerAddress& from, const Bytes& m) {
        rig.senders.insert(from.port);
        return rig.responder.OnMessageReceived(from, ByteSpan(m.data(), m.size()));
    }
    void Send(uint8_t opcode, const Bytes& payload, const Frame* ack) {
        Bytes m;
        put(m, 0x04, 1);
        put(m, 0, 2);
        put(m, 0, 1);
        put(m, counter++, 4);
        put(m, node, 8);
        put(m, 0x01 | (ack ? 0x02 : 0) | 0x04, 1);
        put(m, opcode, 1);
        put(m, exchange, 2);
        put(m, 0, 2);
        if (ack) put(m, ack->counter, 4);
        m.insert(m.end(), payload.begin(), payload.end());
        FUZZ_REQUIRE(Deliver(address, m), "the commissioner's message is not taken as one");
    }
    // The frames the device sent the commissioner, in order: the last of each kind kept.
    void Collect() {
        for (auto it = rig.wire.begin(); it != rig.wire.end();) {
            if (it->to.port != address.port || it->session != 0) {
                ++it;
                continue;
            }
            if (it->opcode == 0x21) {
                response = *it;
                have_response = true;
                responses++;
            }
            if (it->opcode == 0x23) {
                pake2 = *it;
                have_pake2 = true;
            }
            it = rig.wire.erase(it);
        }
    }
    void Request() {
        PbkdfParamRequest r;
        memset(r.initiatorRandom, 0x10, 32);
        r.initiatorSessionId = session_id;
        request = encode(r);
        Send(0x20, request, nullptr);
    }
    void Pake1() {
        if (!have_response) return;
        PbkdfParamResponse r;
        if (r.Decode(ByteSpan(response.payload.data(), response.payload.size())) != CHIP_NO_ERROR) return;
        responder_session = r.responderSessionId;
        Bytes context_input(std::begin("CHIP PAKE V1 Commissioning"),
                            std::end("CHIP PAKE V1 Commissioning") - 1);
        context_input.insert(context_input.end(), request.begin(), request.end());
        context_input.insert(context_input.end(), response.payload.begin(), response.payload.end());
        uint8_t context[32], ws[80];
        Crypto::Hash_SHA256(context_input.data(), context_input.size(), context);
        // w0 and w1 of the device's passcode, once per salt and iterations (the PBKDF's time).
        static std::map<Bytes, Bytes> known;
        Bytes id(r.salt, r.salt + r.saltLength);
        put(id, r.iterations, 4);
        auto it = known.find(id);
        if (it == known.end()) {
            Bytes w(80);
            FUZZ_REQUIRE(
                Crypto::Spake2pVerifier::ComputeWS(r.iterations, ByteSpan(r.salt, r.saltLength),
                                                   KVX_SETUP_PASSCODE, w.data(), 80) == CHIP_NO_ERROR,
                "no w0, w1");
            it = known.emplace(id, w).first;
        }
        memcpy(ws, it->second.data(), 80);
        spake.Init(context, 32);
        spake.BeginProver(nullptr, 0, nullptr, 0, ws, 40, ws + 40, 40);
        chip::SecureChannel::Pake1 p;
        size_t n = 65;
        spake.ComputeRoundOne(nullptr, 0, p.x, &n);
        have_pake2 = false;
        Send(0x22, encode(p), &response);
    }
    // The true Pake3, or one whose cA is `forged`.
    void Pake3(bool truthful, const Bytes& forged) {
        if (!have_pake2) return;
        Pake2 p2;
        if (p2.Decode(ByteSpan(pake2.payload.data(), pake2.payload.size())) != CHIP_NO_ERROR) return;
        chip::SecureChannel::Pake3 p3;
        size_t n = 32;
        if (spake.ComputeRoundTwo(p2.y, 65, p3.verifier, &n) != CHIP_NO_ERROR) return;
        if (spake.KeyConfirm(p2.verifier, 32) != CHIP_NO_ERROR) return;
        Bytes cA(p3.verifier, p3.verifier + 32);
        if (!truthful) {
            Bytes f = forged;
            f.resize(32, 0);
            if (f == cA) f[0] ^= 1;  // a forgery, never the true one
            memcpy(p3.verifier, f.data(), 32);
        }
        pending = truthful;
        if (truthful) {
            Crypto::SensitiveDataBuffer<16> ke;
            spake.GetKeys(ke);
            uint8_t k[48];
            Crypto::HKDF_sha hkdf;
            hkdf.HKDF_SHA256(ke.ConstBytes(), 16, nullptr, 0, reinterpret_cast<const uint8_t*>("SessionKeys"),
                             11, k, 48);
            memcpy(next_i2r.raw, k, 16);
            memcpy(next_r2i.raw, k + 16, 16);
        }
        have_pake2 = false;
        Send(0x24, encode(p3), &pake2);
        pending = false;
    }
    // A message on the session sealed with the I2R key; false without keys.
    bool Sealed(uint8_t flags, uint32_t message_counter, const Bytes& plain) {
        if (!keys) return false;
        Bytes header;
        put(header, flags & 0xF0, 1);
        put(header, responder_session, 2);
        put(header, 0, 1);
        put(header, message_counter, 4);
        Bytes m = header;
        m.resize(header.size() + plain.size() + 16);
        const Bytes n = nonce(message_counter);
        Crypto::AES_CCM_encrypt(plain.data(), plain.size(), header.data(), header.size(), i2r, n.data(), 13,
                                m.data() + header.size(), m.data() + header.size() + plain.size(), 16);
        sealed_sent = true;
        Deliver(address, m);
        return true;
    }
    // A frame of the session opened with the R2I key: its opcode; false when it does not open.
    bool Open(const Frame& f, uint8_t* opcode) {
        if (f.raw.size() < 8 + 16 + 6) return false;
        Bytes plain(f.raw.size() - 8 - 16);
        const Bytes n = nonce(f.counter);
        if (Crypto::AES_CCM_decrypt(f.raw.data() + 8, plain.size(), f.raw.data(), 8,
                                    f.raw.data() + 8 + plain.size(), 16, r2i, n.data(), 13,
                                    plain.data()) != CHIP_NO_ERROR)
            return false;
        *opcode = plain[1];
        return true;
    }
};

void run(const uint8_t* p, const uint8_t* end) {
    if (p == end) return;
    const uint8_t flags = *p++;
    Rig rig;
    FUZZ_REQUIRE(rig.responder.Init(rig.layer, *DeviceLayer::KVX::GetCommissionableDataProvider(),
                                    &Rig::Capture, &rig) == CHIP_NO_ERROR,
                 "the responder does not start");
    const bool window = flags & 1;
    bool open_now = window;
    rig.responder.SetCommissioningWindowOpen(window);
    Commissioner c(rig);
    rig.responder.SetEventHandler(&Commissioner::OnEvent, &c);
    const PeerAddress stranger = peer_address(2);
    std::set<uint32_t> sealed_counters, answer_counters;
    size_t answers_owed = 0;

    size_t responses = 0;
    auto step = [&](const char* what) {
        c.Collect();
        FUZZ_REQUIRE(open_now || c.responses == responses,
                     "after %s: a PBKDFParamResponse outside the window", what);
        responses = c.responses;
        FUZZ_REQUIRE(!rig.responder.HasSession() || c.keys,
                     "after %s: a session the commissioner has no keys of", what);
        for (auto it = rig.wire.begin(); it != rig.wire.end();) {
            if (it->session == 0) {
                it = rig.wire.erase(it);
                continue;
            }
            uint8_t opcode = 0;
            FUZZ_REQUIRE((c.keys || c.closed) && it->to.port == c.address.port && c.Open(*it, &opcode),
                         "after %s: a frame on session %u that the commissioner's key does not open", what,
                         it->session);
            // After its end, the session only acknowledges the message that ended it.
            FUZZ_REQUIRE(c.keys || opcode == 0x10, "after %s: opcode 0x%02x sent on a session that ended",
                         what, opcode);
            // A retransmission is the same message again.
            if (opcode != 0x10 && answer_counters.insert(it->counter).second) {
                FUZZ_REQUIRE(answers_owed > 0, "after %s: an answer on the session to no message owed one",
                             what);
                answers_owed--;
            }
            it = rig.wire.erase(it);
        }
    };

    if (flags & 2) {
        rig.responder.SetCommissioningWindowOpen(open_now = true);
        c.Request();
        step("the request");
        c.Pake1();
        step("Pake1");
        c.Pake3(true, {});
        step("Pake3");
        rig.responder.SetCommissioningWindowOpen(open_now = window);
        step("the window's change");
    }

    for (size_t ops = 0; end - p >= 4 && ops < kMaxOps; ops++) {
        const uint8_t op = p[0] % 6, arg = p[1];
        const size_t length = std::min<size_t>(fuzz::le16(p + 2), end - p - 4);
        const Bytes bytes(p + 4, p + 4 + length);
        p += 4 + length;
        switch (op) {
            case 0: {
                const uint32_t dropped = rig.responder.OversizeDropped();
                const PeerAddress& from = arg & 1 ? stranger : c.address;
                const bool pairing = rig.responder.IsPairing();
                // A copy of exactly the datagram's size, so that a read past it is seen.
                Bytes exact(bytes);
                const bool taken = c.Deliver(from, exact);
                if ((arg & 1) && pairing) {
                    FUZZ_REQUIRE(rig.responder.IsPairing(), "a datagram of %zu bytes from another peer ended the attempt",
                                 length);
                    for (const Frame& f : rig.wire)
                        FUZZ_REQUIRE(f.to.port != c.address.port,
                                     "a datagram from another peer made a frame to the commissioner");
                }
                if (length > kMaxMessageLength) {
                    FUZZ_REQUIRE(rig.responder.OversizeDropped() == dropped + (taken ? 1 : 0),
                                 "a datagram of %zu bytes: %u dropped before, %u after", length, dropped,
                                 rig.responder.OversizeDropped());
                    FUZZ_REQUIRE(rig.wire.empty(), "a datagram of %zu bytes was answered", length);
                } else {
                    FUZZ_REQUIRE(rig.responder.OversizeDropped() == dropped,
                                 "a datagram of %zu bytes counted as too long", length);
                }
                step("a raw datagram");
                break;
            }
            case 1: {
                const uint32_t message_counter = 100000u + (uint32_t)length;
                const bool fresh = sealed_counters.insert(message_counter).second;
                if (c.Sealed(arg, message_counter, bytes)) {
                    // A message that opens an exchange is owed one answer, once.
                    if (fresh && length >= 2 && (bytes[0] & 0x01) && bytes[1] != 0x10) answers_owed++;
                }
                step("a sealed message");
                break;
            }
            case 2:
                c.Request();
                step("the commissioner's request");
                break;
            case 3:
                c.Pake1();
                step("the commissioner's Pake1");
                break;
            case 4:
                c.Pake3(arg & 1, bytes);
                step("the commissioner's Pake3");
                break;
            default:
                rig.layer.Advance(arg * 100ull);
                step("time passing");
                break;
        }
    }
    c.shutting_down = true;
    rig.responder.Shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] {
        static bool ready = [] {
            tovi_hal_random_init();
            return true;
        }();
        (void)ready;
        run(data, data + size);
    });
    return 0;
}
