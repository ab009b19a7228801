// The Matter stack's UDP entry (sim/matter/src/Server.cpp): datagrams to the operational port 5540
// sent by two peers through the firmware's network stack over a wire, taken by the server's
// endpoint, copied out of their frame buffers and dispatched to the secure channel, whose answers go
// back over the wire to the peer that sent.
//
// Input: a flags byte (bit 0: the commissioning window is open at the start), then operations
// {op u8, arg u8, length u16 LE, bytes} (at most kMaxOps; peer = arg & 1):
//   0 a raw datagram of `length` bytes (at most kMaxSent) from the peer
//   1 a message of the peer's own (its node id, its exchange, its next counter): opcode bytes[0], the
//     rest its payload; arg bit 1 the reliable flag, bit 2 acknowledging the last frame the peer got,
//     bits 4-7 a message extension of that many times 37 bytes before the protocol header
//   2 the peer's PBKDFParamRequest;  3 the peer's StatusReport ending its attempt (Failure,
//     InvalidParam);  4 the peer's acknowledgement of the last frame it got
//   5 time passes: arg * 20 ms;  6 the window opens (arg bit 1) or closes
//
// The contract checked, against a decoder of the message and protocol headers written here from
// their wire layout (not the stack's): a datagram longer than 1232 bytes (what the IPv6 minimum MTU
// leaves) is dropped and counted once as too long, one of 1232 is taken; a datagram whose message
// header does not decode is counted once as no Matter message; neither is ever answered. Every frame a
// peer gets comes from port 5540 and is an unsecured message whose bytes outside its fields are zero
// (message flags only the destination node id's, security flags 0, exchange flags only
// acknowledgement and reliable, no vendor, protocol 0, nothing after a StatusReport's fields but a
// Busy's two bytes), with the device's counter one past the last it sent, addressed to the node id
// and exchange of the message it answers and acknowledging exactly that message's counter when it
// asked for it; a frame not caused by a datagram is the same bytes again as one of the device's
// reliable frames to that peer (a retransmission). What the answer is follows from the decoded
// headers: a message of another protocol or vendor is only acknowledged (when reliable), an
// acknowledgement not answered, a request outside the window only acknowledged, inside it answered
// with a PBKDFParamResponse echoing the peer's random, or Busy while another attempt runs. A peer's
// datagrams leave the other peer's attempt as it was (still running, nothing sent to the other peer);
// after the attempt's peer ends it with a StatusReport, or the window closes, no attempt runs and the
// next request of either peer is answered with a PBKDFParamResponse, not Busy.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <app/server/Server.h>
#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
#include <nvm3.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KvxProviders.h>
#include <platform/KeyValueStoreManager.h>
#include <platform/KvsPersistentStorageDelegate.h>
#include <tovi/core/kernel.h>
#include <tovi/core/semaphore.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "fuzz_scratch.h"
#include "lwip_wire.h"
#include "matter_fixture.h"
#include "secure_channel/PaseMessages.h"
#include "secure_channel/ServerPase.h"
#include "sim_nvm3.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::Server;
using chip::SecureChannel::ServerPaseResponder;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxOps = 24;
constexpr size_t kMaxDatagram = 1232;
// The most a peer's datagram holds in one frame of the wire's MTU (1500 - 40 - 8); longer ones go in
// fragments, which the device's stack does not reassemble.
constexpr size_t kMaxSent = 1452;
constexpr uint16_t kPort = 5540, kSentinelPort = 9, kPeerSentinelPort = 10;

// ---- The wire and the two ends ----
lwip_wire::Port device_port{{}, 1, {'W', 'L'}};
lwip_wire::Port peer_port{{}, 2, {'P', 'R'}};

// fd00::<low>. The peers' two addresses share their low 24 bits, and so their solicited-node group:
// the stack's pool of multicast groups holds four, which the two ends' groups would otherwise pass.
ip6_addr_t address(uint32_t low) {
    ip6_addr_t a;
    IP6_ADDR(&a, PP_HTONL(0xfd000000ul), 0, 0, PP_HTONL(low));
    return a;
}

struct Received {
    Bytes raw;
    bool from_server;  // from the device's address and port 5540
};

struct Peer {
    uint32_t low;  // its address fd00::<low>
    uint16_t port;
    uint64_t node;
    uint16_t exchange;
    udp_pcb* pcb = nullptr;
    std::deque<Received> inbox;
    // Per input:
    uint32_t counter = 0;
    Bytes last_got;               // the last frame it got
    std::vector<Bytes> reliable;  // the device's reliable frames to it
};
Peer peers[2] = {{0x2, 40001, 0x1122334455660001ull, 0x5001},
                 {0x01000002, 40002, 0x1122334455660002ull, 0x5002}};

udp_pcb* device_sentinel;
udp_pcb* peer_sentinel;
// Given when a sentinel arrives, and when work on the Matter thread is done. The harness blocks on
// them rather than polling, so that no time passes while it waits: an input's time is only what
// its operations let pass, the same at every run.
ToviSemaphore* sentinel_arrived;
ToviSemaphore* matter_done;

void on_peer_frame(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
    Peer* peer = static_cast<Peer*>(arg);
    Received r;
    r.raw.resize(p->tot_len);
    pbuf_copy_partial(p, r.raw.data(), p->tot_len, 0);
    const ip6_addr_t device = address(1);
    r.from_server = port == kPort && ip6_addr_cmp_zoneless(ip_2_ip6(addr), &device);
    peer->inbox.push_back(std::move(r));
    pbuf_free(p);
}

// Out of `from`'s interface: both ends' addresses share a prefix, so a route by address would take the
// first interface with it for either.
void send_udp(lwip_wire::Port& from, udp_pcb* pcb, const ip6_addr_t& to, uint16_t port, const uint8_t* data,
              size_t size) {
    LOCK_TCPIP_CORE();
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (u16_t)size, PBUF_RAM);
    FUZZ_REQUIRE(p != nullptr, "no buffer for a datagram of %zu bytes", size);
    if (size) memcpy(p->payload, data, size);
    ip_addr_t dest;
    ip_addr_copy_from_ip6(dest, to);
    udp_sendto_if(pcb, p, &dest, port, &from.netif);
    pbuf_free(p);
    UNLOCK_TCPIP_CORE();
}

void wait_for_sentinel(const char* which) {
    FUZZ_REQUIRE(tovi_semaphore_acquire(sentinel_arrived, 1000) == ToviStatusOk,
                 "the sentinel to the %s never arrived", which);
}

// Runs fn on the Matter thread (as scheduled work, the stack lock held) and waits for it.
void on_matter_thread(void (*fn)()) {
    static void (*pending)();
    pending = fn;
    FUZZ_REQUIRE(chip::DeviceLayer::PlatformMgr().ScheduleWork(
                     [](intptr_t) {
                         pending();
                         tovi_semaphore_release(matter_done);
                     },
                     0) == CHIP_NO_ERROR,
                 "no work scheduled on the Matter thread");
    FUZZ_REQUIRE(tovi_semaphore_acquire(matter_done, 1000) == ToviStatusOk, "the Matter thread did no work");
}

// Everything sent so far has arrived: a datagram the peers' side sent has reached the server and
// the Matter thread has handled it, and what the Matter thread sent has reached the peers. A datagram
// to a sentinel port follows each way, to each address (a frame waiting for its neighbour's address
// waits in that neighbour's queue); each arrives after what went before it there.
void flush() {
    const uint8_t mark = 0;
    send_udp(peer_port, peer_sentinel, address(1), kSentinelPort, &mark, 1);
    wait_for_sentinel("device");
    on_matter_thread([] {});
    for (const Peer& peer : peers) {
        send_udp(device_port, device_sentinel, address(peer.low), kPeerSentinelPort, &mark, 1);
        wait_for_sentinel("peers");
    }
}

chip::KvsPersistentStorageDelegate storage;

void bring_up() {
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, fuzz::scratch_path("matter_udp_nvm3").c_str());
    tovi_hal_random_init();
    sentinel_arrived = tovi_semaphore_alloc(1, 0);
    matter_done = tovi_semaphore_alloc(1, 0);
    static volatile bool ready = false;
    tcpip_init([](void*) { ready = true; }, nullptr);
    while (!ready) tovi_delay_ms(1);
    LOCK_TCPIP_CORE();
    lwip_wire::add(&device_port, &peer_port);
    lwip_wire::add(&peer_port, &device_port);
    auto up = [](lwip_wire::Port& port, std::initializer_list<uint32_t> lows) {
        int i = 0;
        for (uint32_t last : lows) {
            ip6_addr_t a = address(last);
            netif_ip6_addr_set(&port.netif, i, &a);
            netif_ip6_addr_set_state(&port.netif, i, IP6_ADDR_PREFERRED);
            i++;
        }
        netif_set_up(&port.netif);
        netif_set_link_up(&port.netif);
    };
    up(device_port, {1});
    up(peer_port, {peers[0].low, peers[1].low});
    auto bound = [](uint32_t last, uint16_t port) {
        udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t a;
        ip_addr_copy_from_ip6(a, address(last));
        FUZZ_REQUIRE(pcb && udp_bind(pcb, &a, port) == ERR_OK, "no pcb on port %u", port);
        return pcb;
    };
    for (Peer& p : peers) {
        p.pcb = bound(p.low, p.port);
        udp_recv(p.pcb, on_peer_frame, &p);
    }
    device_sentinel = bound(1, kSentinelPort);
    udp_recv(
        device_sentinel,
        [](void*, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
            pbuf_free(p);
            tovi_semaphore_release(sentinel_arrived);
        },
        nullptr);
    peer_sentinel = udp_new_ip_type(IPADDR_TYPE_V6);
    FUZZ_REQUIRE(peer_sentinel && udp_bind(peer_sentinel, IP6_ADDR_ANY, kPeerSentinelPort) == ERR_OK,
                 "no pcb on port %u", kPeerSentinelPort);
    udp_recv(
        peer_sentinel,
        [](void*, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
            pbuf_free(p);
            tovi_semaphore_release(sentinel_arrived);
        },
        nullptr);
    UNLOCK_TCPIP_CORE();

    FUZZ_REQUIRE(matter_test::start_matter() == CHIP_NO_ERROR, "the Matter stack does not start");
    static CHIP_ERROR result;
    on_matter_thread([] {
        chip::DeviceLayer::SetCommissionableDataProvider(
            chip::DeviceLayer::KVX::GetCommissionableDataProvider());
        result = storage.Init(&chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr());
        if (result != CHIP_NO_ERROR) return;
        chip::ServerInitParams params;
        params.persistentStorageDelegate = &storage;
        result = Server::GetInstance().Init(params);
    });
    FUZZ_REQUIRE(result == CHIP_NO_ERROR, "the server does not start: 0x%lx",
                 (unsigned long)result.AsInteger());
    // The stack stays up until the process ends, its thread with it: the static destructors of its
    // system layer and endpoints must not run on a host thread outside the simulated CPU, so the
    // process ends here with its status, as the firmware does.
    on_exit([](int status, void*) { _exit(status); }, nullptr);
}

// ---- The message format, decoded from its layout ----
struct Message {
    bool matter = false;  // the message header decodes
    bool unsecured = false;
    bool protocol = false;  // and the protocol header
    uint8_t flags = 0, security = 0, exchange_flags = 0, opcode = 0;
    uint16_t session = 0, exchange = 0, vendor = 0, protocol_id = 0;
    uint32_t counter = 0, acked = 0;
    bool has_source = false, has_dest = false;
    uint64_t source = 0, dest = 0;
    Bytes payload;
};

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

// Message flags: version (bits 4-7) 0, S (bit 2) a source node id, DSIZ (bits 0-1) 0 none, 1 a
// destination node id, 2 a group (not for this device), 3 reserved. Security flags: P (bit 7) and
// C (bit 6) not for unicast, MX (bit 5) a message extension, session type (bits 0-1) 0 unicast.
Message decode(const Bytes& b) {
    Message m;
    size_t at = 0;
    auto has = [&](size_t n) { return b.size() - at >= n; };
    if (!has(8)) return m;
    m.flags = b[0];
    m.session = (uint16_t)le(&b[1], 2);
    m.security = b[3];
    m.counter = (uint32_t)le(&b[4], 4);
    at = 8;
    if ((m.flags >> 4) != 0 || (m.flags & 3) >= 2 || (m.security & 0xC3) != 0) return m;
    m.has_source = m.flags & 4;
    m.has_dest = (m.flags & 3) == 1;
    if (m.has_source) {
        if (!has(8)) return m;
        m.source = le(&b[at], 8);
        at += 8;
    }
    if (m.has_dest) {
        if (!has(8)) return m;
        m.dest = le(&b[at], 8);
        at += 8;
    }
    if (m.security & 0x20) {
        if (!has(2)) return m;
        const size_t n = (size_t)le(&b[at], 2);
        at += 2;
        if (!has(n)) return m;
        at += n;
    }
    m.matter = true;
    m.unsecured = m.session == 0;
    if (!m.unsecured) return m;
    // The protocol header: exchange flags (I 0x01, A 0x02, R 0x04, SX 0x08, V 0x10), opcode,
    // exchange id, [vendor id], protocol id, [acknowledged counter], [secured extension].
    if (!has(6)) return m;
    m.exchange_flags = b[at];
    m.opcode = b[at + 1];
    m.exchange = (uint16_t)le(&b[at + 2], 2);
    at += 4;
    if (m.exchange_flags & 0x10) {
        if (!has(4)) return m;
        m.vendor = (uint16_t)le(&b[at], 2);
        at += 2;
    }
    m.protocol_id = (uint16_t)le(&b[at], 2);
    at += 2;
    if (m.exchange_flags & 0x02) {
        if (!has(4)) return m;
        m.acked = (uint32_t)le(&b[at], 4);
        at += 4;
    }
    if (m.exchange_flags & 0x08) {
        if (!has(2)) return m;
        const size_t n = (size_t)le(&b[at], 2);
        at += 2;
        if (!has(n)) return m;
        at += n;
    }
    m.protocol = true;
    m.payload.assign(b.begin() + at, b.end());
    return m;
}

void put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// ---- What the device should answer ----
enum class Answer { None, AckIfReliable, Response, Busy, ResponseOrRefusal, Any };

struct Model {
    bool window = false;   // the manager's state; the responder follows it at each datagram
    int owner = -1;        // the peer whose attempt runs
    bool seen[2] = {};     // the peer has been an attempt's peer since the responder started
    bool tainted[2] = {};  // and sent raw datagrams since, which may stand for its own messages
    bool have_counter = false;
    uint32_t device_counter = 0;  // the last counter the device sent
};

void note_frame(int p, const Message& m, const Bytes& raw) {
    // A PBKDFParamResponse's length follows its random session id (a TLV integer takes the fewest
    // bytes that hold it): not noted.
    const uint64_t facts[] = {(uint64_t)p, m.opcode, m.exchange_flags, m.opcode == 0x21 ? 0 : raw.size()};
    fuzz::note(facts, sizeof facts);
}

// Reads what the peers got since the last step and checks each frame. `cause`: the peer whose
// message the new frames answer (-1: none, time passing), with its decoded message.
struct Step {
    int from = -1;
    Message sent;
    Answer answer = Answer::None;
    Bytes random;  // of a request: the random a response echoes
};

struct Got {
    size_t fresh = 0;
    uint8_t opcode = 0;
    uint16_t general = 0, status = 0;
    size_t data = 0;
};

Got collect(Model& model, const Step& step, const char* what) {
    Got got;
    for (int p = 0; p < 2; p++) {
        Peer& peer = peers[p];
        while (!peer.inbox.empty()) {
            Received r = std::move(peer.inbox.front());
            peer.inbox.pop_front();
            FUZZ_REQUIRE(r.from_server, "after %s: a frame for peer %d from elsewhere than the server's port",
                         what, p);
            const Message m = decode(r.raw);
            FUZZ_REQUIRE(m.matter && m.unsecured && m.protocol,
                         "after %s: peer %d got %zu bytes that are no unsecured message", what, p,
                         r.raw.size());
            // Nothing outside the fields.
            FUZZ_REQUIRE((m.flags & ~0x01) == 0, "after %s: message flags 0x%02x", what, m.flags);
            FUZZ_REQUIRE(m.security == 0, "after %s: security flags 0x%02x", what, m.security);
            FUZZ_REQUIRE((m.exchange_flags & ~0x06) == 0, "after %s: exchange flags 0x%02x", what,
                         m.exchange_flags);
            FUZZ_REQUIRE(m.protocol_id == 0 && m.vendor == 0, "after %s: protocol %u of vendor %u", what,
                         m.protocol_id, m.vendor);
            peer.last_got = r.raw;
            const bool again =
                std::find(peer.reliable.begin(), peer.reliable.end(), r.raw) != peer.reliable.end();
            if (again) {
                note_frame(p, m, r.raw);
                continue;  // a retransmission: its checks held when it was first sent
            }
            FUZZ_REQUIRE(p == step.from,
                         "after %s: a frame to peer %d, which sent nothing now (opcode 0x%02x)", what, p,
                         m.opcode);
            FUZZ_REQUIRE(!model.have_counter || m.counter == model.device_counter + 1,
                         "after %s: the device's counter %u follows %u", what, m.counter,
                         model.device_counter);
            model.have_counter = true;
            model.device_counter = m.counter;
            const Message& in = step.sent;
            FUZZ_REQUIRE(m.has_dest == in.has_source && (!m.has_dest || m.dest == in.source),
                         "after %s: an answer to node %llx, the message came from %s%llx", what,
                         (unsigned long long)m.dest, in.has_source ? "" : "no node ",
                         (unsigned long long)in.source);
            FUZZ_REQUIRE(m.exchange == in.exchange, "after %s: an answer on exchange %04x to one on %04x",
                         what, m.exchange, in.exchange);
            const bool asked = in.exchange_flags & 0x04;
            FUZZ_REQUIRE(((m.exchange_flags & 0x02) != 0) == asked && (!asked || m.acked == in.counter),
                         "after %s: acknowledgement %s of %u for a message %s %u", what,
                         m.exchange_flags & 0x02 ? "given" : "not given", m.acked,
                         asked ? "asking, counter" : "not asking,", in.counter);
            switch (m.opcode) {
                case 0x10:
                    FUZZ_REQUIRE(m.payload.empty() && !(m.exchange_flags & 0x04),
                                 "after %s: an acknowledgement of %zu bytes%s", what, m.payload.size(),
                                 m.exchange_flags & 0x04 ? ", reliable" : "");
                    break;
                case 0x40: {
                    FUZZ_REQUIRE(m.payload.size() >= 8, "after %s: a StatusReport of %zu bytes", what,
                                 m.payload.size());
                    got.general = (uint16_t)le(&m.payload[0], 2);
                    FUZZ_REQUIRE(le(&m.payload[2], 4) == 0, "after %s: a StatusReport of protocol %llx", what,
                                 (unsigned long long)le(&m.payload[2], 4));
                    got.status = (uint16_t)le(&m.payload[6], 2);
                    got.data = m.payload.size() - 8;
                    const bool busy = got.general == 8 && got.status == 4;
                    FUZZ_REQUIRE((busy && got.data == 2 && le(&m.payload[8], 2) > 0) ||
                                     (!busy && got.data == 0 && got.general == 1 && got.status == 2),
                                 "after %s: StatusReport %u/%u with %zu bytes of data", what, got.general,
                                 got.status, got.data);
                    break;
                }
                case 0x21: {
                    chip::SecureChannel::PbkdfParamResponse response;
                    FUZZ_REQUIRE(
                        response.Decode(chip::ByteSpan(m.payload.data(), m.payload.size())) == CHIP_NO_ERROR,
                        "after %s: a PBKDFParamResponse that does not decode", what);
                    FUZZ_REQUIRE(m.exchange_flags & 0x04, "after %s: a PBKDFParamResponse not reliable",
                                 what);
                    FUZZ_REQUIRE(
                        step.random.empty() || memcmp(response.initiatorRandom, step.random.data(), 32) == 0,
                        "after %s: a PBKDFParamResponse with another random than the request's", what);
                    FUZZ_REQUIRE(response.responderSessionId != 0, "after %s: responder session 0", what);
                    break;
                }
                default:
                    FUZZ_REQUIRE(false, "after %s: opcode 0x%02x sent", what, m.opcode);
            }
            if (m.exchange_flags & 0x04) peer.reliable.push_back(r.raw);
            got.fresh++;
            got.opcode = m.opcode;
            note_frame(p, m, r.raw);
        }
    }
    FUZZ_REQUIRE(got.fresh <= 1, "after %s: %zu answers to one message", what, got.fresh);
    return got;
}

bool pairing() {
    static bool value;
    on_matter_thread([] { value = ServerPaseResponder().IsPairing(); });
    return value;
}

// What a message asks of the device. `own`: one the harness made for the peer (its node, exchange and
// next counter); a raw datagram of a peer that had an attempt may pass for one of those.
Answer expected(Model& model, int p, const Message& m, size_t size, bool own) {
    if (size > kMaxDatagram) return Answer::None;
    // The responder takes the window's state first: closed, it ends an attempt.
    if (!model.window) model.owner = -1;
    if (!m.matter || !m.unsecured || !m.protocol) return Answer::None;
    const bool reliable = m.exchange_flags & 0x04;
    if (!own && model.seen[p]) model.tainted[p] = true;
    // The messages of the attempt's own peer, and those of a peer whose raw datagrams may have moved
    // its counter: checked for their form only.
    if (model.tainted[p] ||
        (own && model.owner == p && m.opcode != 0x10 && m.opcode != 0x20 && m.opcode != 0x40))
        return Answer::Any;
    if (m.vendor != 0 || m.protocol_id != 0) return Answer::AckIfReliable;
    if (m.opcode == 0x10) return Answer::None;
    if (m.opcode != 0x20 || !model.window) return reliable ? Answer::AckIfReliable : Answer::None;
    if (model.owner >= 0) return Answer::Busy;
    return Answer::ResponseOrRefusal;
}

void deliver(Model& model, int p, const Bytes& datagram, const char* what, bool own, Bytes random = {}) {
    Peer& peer = peers[p];
    const Server::DroppedDatagrams before = Server::GetInstance().GetDroppedDatagrams();
    const int owner_before = model.window ? model.owner : -1;
    const bool was_pairing = owner_before >= 0;
    Step step;
    step.from = p;
    step.sent = decode(datagram);
    step.random = std::move(random);
    step.answer = expected(model, p, step.sent, datagram.size(), own);
    // The harness's own request decodes: where the responder may answer it, it does.
    if (step.answer == Answer::ResponseOrRefusal && !step.random.empty()) step.answer = Answer::Response;
    send_udp(peer_port, peer.pcb, address(1), kPort, datagram.data(), datagram.size());
    flush();
    const Server::DroppedDatagrams after = Server::GetInstance().GetDroppedDatagrams();
    const uint32_t oversize = after.oversize - before.oversize,
                   not_matter = after.notMatter - before.notMatter;
    const bool too_long = datagram.size() > kMaxDatagram;
    FUZZ_REQUIRE(oversize == (too_long ? 1u : 0u), "a datagram of %zu bytes counted %u times as too long",
                 datagram.size(), oversize);
    FUZZ_REQUIRE(not_matter == (!too_long && !step.sent.matter ? 1u : 0u),
                 "a datagram of %zu bytes whose header %s counted %u times as no Matter message",
                 datagram.size(), step.sent.matter ? "decodes" : "does not decode", not_matter);
    const Got got = collect(model, step, what);
    fuzz::note_u64(oversize * 2 + not_matter);
    const bool reliable = step.sent.exchange_flags & 0x04;
    switch (step.answer) {
        case Answer::None:
            FUZZ_REQUIRE(got.fresh == 0, "%s: answered (opcode 0x%02x)", what, got.opcode);
            break;
        case Answer::AckIfReliable:
            FUZZ_REQUIRE(got.fresh == (reliable ? 1u : 0u) && (!got.fresh || got.opcode == 0x10),
                         "%s: %zu answers (opcode 0x%02x) to a message to acknowledge %s", what, got.fresh,
                         got.opcode, reliable ? "" : "not");
            break;
        case Answer::Busy:
            FUZZ_REQUIRE(got.fresh == 1 && got.opcode == 0x40 && got.general == 8,
                         "%s: a request while another attempt runs not answered Busy (%zu, opcode 0x%02x)",
                         what, got.fresh, got.opcode);
            break;
        case Answer::ResponseOrRefusal:
        case Answer::Response:
            FUZZ_REQUIRE(got.fresh == 1 && (got.opcode == 0x21 || (step.answer == Answer::ResponseOrRefusal &&
                                                                   got.opcode == 0x40 && got.general == 1)),
                         "%s: a request with no attempt running answered %zu times, opcode 0x%02x", what,
                         got.fresh, got.opcode);
            if (got.opcode == 0x21) {
                model.owner = p;
                model.seen[p] = true;
            }
            break;
        default:
            break;
    }
    // The attempt's own peer ends it with a StatusReport: no attempt runs after it.
    if (own && owner_before == p && step.sent.protocol && step.sent.vendor == 0 &&
        step.sent.protocol_id == 0 && step.sent.opcode == 0x40) {
        FUZZ_REQUIRE(!pairing(), "%s: the attempt runs on after its peer's StatusReport", what);
        model.owner = -1;
        return;
    }
    // The other peer's attempt stays as it was.
    if (was_pairing && owner_before != p) {
        FUZZ_REQUIRE(pairing(), "%s: peer %d's datagram ended peer %d's attempt", what, p, owner_before);
        model.owner = owner_before;
    } else if (step.answer == Answer::Any) {
        model.owner = pairing() ? (model.owner >= 0 ? model.owner : p) : -1;
    }
}

Bytes message(Peer& peer, uint8_t opcode, const Bytes& payload, bool reliable, bool ack,
              size_t extension = 0) {
    Bytes m;
    put(m, 0x04, 1);
    put(m, 0, 2);
    put(m, extension ? 0x20 : 0, 1);
    put(m, peer.counter++, 4);
    put(m, peer.node, 8);
    if (extension) {
        put(m, extension, 2);
        m.insert(m.end(), extension, 0xEE);
    }
    const bool acking = ack && !peer.last_got.empty();
    put(m, 0x01 | (acking ? 0x02 : 0) | (reliable ? 0x04 : 0), 1);
    put(m, opcode, 1);
    put(m, peer.exchange, 2);
    put(m, 0, 2);
    if (acking) put(m, decode(peer.last_got).counter, 4);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

void run(const uint8_t* p, const uint8_t* end) {
    if (p == end) return;
    const uint8_t flags = *p++;
    Model model;
    model.window = flags & 1;
    for (Peer& peer : peers) {
        peer.counter = 1000;
        peer.last_got.clear();
        peer.reliable.clear();
    }
    static bool open;
    open = model.window;
    auto set_window = [](bool want) {
        open = want;
        on_matter_thread([] {
            auto& window = Server::GetInstance().GetCommissioningWindowManager();
            if (open && !window.IsCommissioningWindowOpen()) window.OpenBasicCommissioningWindow();
            if (!open && window.IsCommissioningWindowOpen()) window.CloseCommissioningWindow();
        });
    };
    set_window(model.window);

    for (size_t ops = 0; end - p >= 4 && ops < kMaxOps; ops++) {
        const uint8_t op = p[0] % 7, arg = p[1];
        const size_t length = std::min<size_t>(fuzz::le16(p + 2), end - p - 4);
        const Bytes bytes(p + 4, p + 4 + length);
        p += 4 + length;
        const int who = arg & 1;
        Peer& peer = peers[who];
        switch (op) {
            case 0: {
                Bytes datagram(bytes.begin(), bytes.begin() + std::min(bytes.size(), kMaxSent));
                deliver(model, who, datagram, "a raw datagram", false);
                break;
            }
            case 1: {
                const Bytes payload(bytes.begin() + std::min<size_t>(1, bytes.size()), bytes.end());
                const Bytes m = message(peer, bytes.empty() ? 0 : bytes[0], payload, arg & 2, arg & 4,
                                        (size_t)(arg >> 4) * 37);
                deliver(model, who, Bytes(m.begin(), m.begin() + std::min(m.size(), kMaxSent)),
                        "a peer's message", true);
                break;
            }
            case 2: {
                chip::SecureChannel::PbkdfParamRequest r;
                memset(r.initiatorRandom, 0x30 + who, 32);
                r.initiatorSessionId = (uint16_t)(0x100 + who);
                uint8_t tlv[128];
                size_t n = 0;
                FUZZ_REQUIRE(r.Encode(tlv, sizeof tlv, n) == CHIP_NO_ERROR, "a request does not encode");
                Bytes random(r.initiatorRandom, r.initiatorRandom + 32);
                // The harness's own request decodes: where the responder may answer, it answers it.
                const Bytes m = message(peer, 0x20, Bytes(tlv, tlv + n), true, false);
                deliver(model, who, m, "a peer's request", true, random);
                break;
            }
            case 3: {
                Bytes report;
                put(report, 1, 2);
                put(report, 0, 4);
                put(report, 2, 2);
                deliver(model, who, message(peer, 0x40, report, true, true), "a peer's StatusReport", true);
                break;
            }
            case 4:
                deliver(model, who, message(peer, 0x10, {}, false, true), "a peer's acknowledgement", true);
                break;
            case 5: {
                tovi_delay_ms(arg * 20u);
                flush();
                Step none;
                collect(model, none, "time passing");
                if (model.owner >= 0 && !pairing()) model.owner = -1;  // its retransmissions ran out
                break;
            }
            default:
                model.window = arg & 2;
                set_window(model.window);
                break;
        }
    }
    // Back to a responder that never started: no window, no attempt, no session, no retransmission.
    set_window(false);
    on_matter_thread([] { ServerPaseResponder().Shutdown(); });
    flush();
    Step none;
    collect(model, none, "the end");
    for (Peer& peer : peers) peer.inbox.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] {
        static bool ready = [] {
            bring_up();
            return true;
        }();
        (void)ready;
        run(data, data + size);
    });
    return 0;
}
