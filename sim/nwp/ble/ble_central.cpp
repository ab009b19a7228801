// The simulated central: connection, link requests, and ATT both ways. The database side of ATT
// answers request PDUs from the attributes; the central side builds the requests a phone sends and
// decodes the answers, so discovery sees exactly the bytes the database holds.
#include <string.h>

#include <algorithm>

#include "ble_internal.h"

using namespace sim_ble_internal;

namespace {

// Apart from the error and the write command, an answer's opcode is its request's plus one (0x0A
// is answered by 0x0B). read_by_type computes its first byte that way and answer_code checks it,
// while the other handlers write the sum out as a literal.
constexpr uint8_t kAttError = 0x01;
constexpr uint8_t kAttMtuReq = 0x02;
constexpr uint8_t kAttFindInfoReq = 0x04;
constexpr uint8_t kAttReadByTypeReq = 0x08;
constexpr uint8_t kAttReadReq = 0x0A;
constexpr uint8_t kAttReadByGroupReq = 0x10;
constexpr uint8_t kAttWriteReq = 0x12;
constexpr uint8_t kAttWriteCmd = 0x52;

// Reads two bytes without knowing the buffer's length, so callers check the PDU or entry size
// first.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// The PDU is five bytes: the error opcode, the opcode that failed, the handle low byte first, and
// the code. A refused read of handle 0x0030 gives 01 0A 30 00 and the code. answer_code depends on
// this exact size.
std::vector<uint8_t> att_error(uint8_t op, uint16_t handle, uint8_t code) {
    std::vector<uint8_t> r{kAttError, op};
    put16(r, handle);
    r.push_back(code);
    return r;
}

bool is_type(const SimBleAttribute& a, uint16_t type) {
    return a.type == SimBleUuid::from16(type);
}

// The bytes stay in the order they have on the wire. A size other than 2 or 16 returns the
// default-constructed UUID.
SimBleUuid uuid_of(const uint8_t* p, size_t size) {
    SimBleUuid u;
    if (size != 2 && size != 16) return u;
    u.size = static_cast<uint8_t>(size);
    memcpy(u.bytes, p, size);
    return u;
}

// The end of the group (service) that begins at `start`: the handle before the next service.
uint16_t group_end(uint16_t start) {
    State& s = state();
    uint16_t end = start;
    // Walks the handles in ascending order and stops at a primary (0x2800) or secondary (0x2801)
    // service declaration. The result is the last handle in use, so gaps don't count: with
    // attributes 1 to 5 and the next service at 10, the group of 1 ends at 5. A service with
    // nothing after it ends at its own handle.
    for (auto it = s.db.upper_bound(start); it != s.db.end(); ++it) {
        if (is_type(it->second, 0x2800) || is_type(it->second, 0x2801)) break;
        end = it->first;
    }
    return end;
}

void deliver_write(uint8_t pkt_type, uint16_t handle, const std::vector<uint8_t>& value) {
    State& s = state();
    rsi_ble_event_write_t ev{};
    memcpy(ev.address, s.peer.addr, 6);
    ev.pkt_type = pkt_type;
    ev.handle[0] = static_cast<uint8_t>(handle);
    ev.handle[1] = static_cast<uint8_t>(handle >> 8);
    ev.length = static_cast<uint8_t>(value.size());
    memcpy(ev.att_value, value.data(), value.size());
    // The event is captured by value because the local one is gone once this function returns;
    // mutable lets the callback take a non-const pointer to the copy. With no write callback
    // registered, no event is posted.
    if (auto cb = s.cb.write) post([cb, ev]() mutable { cb(RSI_BLE_EVENT_GATT_WRITE, &ev); });
}

// Exchange MTU Request: the central's MTU, answered with the peer's.
std::vector<uint8_t> exchange_mtu(const std::vector<uint8_t>& req) {
    if (req.size() != 3) return att_error(req[0], 0, kSimAttInvalidPdu);
    // Sets the connection's MTU and posts the MTU event before the answer is built. The answer
    // still carries the peer's own limit: a request of 100 against a peer limit of 247 puts 100 in
    // force and answers 247.
    sim_ble_central_exchange_mtu(le16(&req[1]));
    std::vector<uint8_t> r{0x03};
    put16(r, state().peer.mtu);
    return r;
}

// Find Information Request: handles and types in a range, of one UUID size per answer.
std::vector<uint8_t> find_information(const std::vector<uint8_t>& req) {
    State& s = state();
    const uint8_t op = req[0];
    if (req.size() != 5) return att_error(op, 0, kSimAttInvalidPdu);
    uint16_t start = le16(&req[1]), end = le16(&req[3]);
    if (start == 0 || start > end) return att_error(op, start, kSimAttInvalidHandle);
    std::vector<uint8_t> r{0x05, 0};
    for (auto it = s.db.lower_bound(start); it != s.db.end() && it->first <= end; ++it) {
        uint8_t format = it->second.type.size == 2 ? 1 : 2;
        // The first attribute fixes the format (1 for 16-bit types, 2 for 128-bit), and zero means
        // nothing was found yet. The answer ends at the first type of the other size or when the
        // MTU is full: at MTU 23, five 4-byte entries fit, or one of 18 bytes.
        if (r[1] == 0) r[1] = format;
        if (format != r[1] || r.size() + 2 + it->second.type.size > s.mtu) break;
        put16(r, it->first);
        r.insert(r.end(), it->second.type.bytes, it->second.type.bytes + it->second.type.size);
    }
    if (r[1] == 0) return att_error(op, start, kSimAttAttributeNotFound);
    return r;
}

// Read By Type and Read By Group Type Requests: the attributes of a type in a range, of one length
// per answer (a group's with its end handle).
std::vector<uint8_t> read_by_type(const std::vector<uint8_t>& req) {
    State& s = state();
    const uint8_t op = req[0];
    const size_t mtu = s.mtu;
    // The opcode and two handles take 5 bytes, followed by a type of 2 or 16 bytes.
    if (req.size() != 7 && req.size() != 21) return att_error(op, 0, kSimAttInvalidPdu);
    uint16_t start = le16(&req[1]), end = le16(&req[3]);
    SimBleUuid type = uuid_of(&req[5], req.size() - 5);
    if (start == 0 || start > end) return att_error(op, start, kSimAttInvalidHandle);
    bool group = op == kAttReadByGroupReq;
    if (group && !(type == SimBleUuid::from16(0x2800))) {
        return att_error(op, start, 0x10);  // unsupported group type
    }
    std::vector<uint8_t> r{static_cast<uint8_t>(op + 1), 0};
    for (auto it = s.db.lower_bound(start); it != s.db.end() && it->first <= end; ++it) {
        const SimBleAttribute& a = it->second;
        if (!(a.type == type)) continue;
        // An entry starts with its handle, and for a group also the group's end handle.
        size_t head = group ? 4 : 2;
        // A long value is cut so that one entry fits the MTU and its length fits the single length
        // byte. At MTU 23 a 30-byte value read by type is cut to 19 bytes, which fills the PDU: 2
        // + 2 + 19.
        size_t len = std::min(a.value.size(), std::min<size_t>(mtu - 2 - head, 255 - head));
        if (r[1] == 0) r[1] = static_cast<uint8_t>(head + len);
        // The first match sets the entry length. A match of another length ends the answer instead
        // of being skipped, so a client that asks again from the next handle misses nothing. At
        // MTU 23, three services with 16-bit UUIDs fit (2 + 3 * 6 = 20).
        if (r[1] != head + len || r.size() + r[1] > mtu) break;
        put16(r, a.handle);
        if (group) put16(r, group_end(a.handle));
        r.insert(r.end(), a.value.begin(), a.value.begin() + len);
    }
    if (r[1] == 0) return att_error(op, start, kSimAttAttributeNotFound);
    return r;
}

// Read Request: a readable value, cut to the MTU.
std::vector<uint8_t> read_value(const std::vector<uint8_t>& req) {
    State& s = state();
    const uint8_t op = req[0];
    if (req.size() != 3) return att_error(op, 0, kSimAttInvalidPdu);
    uint16_t h = le16(&req[1]);
    auto it = s.db.find(h);
    if (it == s.db.end()) return att_error(op, h, kSimAttInvalidHandle);
    // Property bit 0x02 is the read permission.
    if (!(it->second.property & 0x02)) return att_error(op, h, kSimAttReadNotPermitted);
    std::vector<uint8_t> r{0x0B};
    const size_t mtu = s.mtu;
    // The opcode takes one byte of the MTU, so at MTU 23 a read returns at most 22 bytes. An empty
    // value is answered with the opcode alone.
    size_t len = std::min(it->second.value.size(), mtu - 1);
    r.insert(r.end(), it->second.value.begin(), it->second.value.begin() + len);
    return r;
}

// Write Request and Write Command: a writable value, handed to the firmware; a command is never
// answered, not even with an error.
std::vector<uint8_t> write_value(const std::vector<uint8_t>& req) {
    State& s = state();
    const uint8_t op = req[0];
    if (req.size() < 3)
        return op == kAttWriteCmd ? std::vector<uint8_t>{} : att_error(op, 0, kSimAttInvalidPdu);
    uint16_t h = le16(&req[1]);
    std::vector<uint8_t> value(req.begin() + 3, req.end());
    auto it = s.db.find(h);
    // Requests and commands share the same checks, in the order handle, permission, length, and
    // zero means all passed. A command needs property bit 0x04, a request 0x08. The opcode and
    // handle take 3 bytes, so at MTU 23 a value may have up to 20.
    uint8_t code = 0;
    if (it == s.db.end()) {
        code = kSimAttInvalidHandle;
    } else if (!(it->second.property & (op == kAttWriteCmd ? 0x04 : 0x08))) {
        code = kSimAttWriteNotPermitted;
    } else if (value.size() > it->second.max_len || value.size() > size_t{s.mtu} - 3) {
        code = kSimAttInvalidLength;
    }
    if (code) return op == kAttWriteCmd ? std::vector<uint8_t>{} : att_error(op, h, code);
    // The stored value is replaced whole, so its length becomes that of the write. This happens
    // before the event is posted, so a later read sees the new value whether or not the firmware
    // has a write callback.
    it->second.value = value;
    deliver_write(op == kAttWriteCmd ? RSI_BLE_WRITE_COMMAND : RSI_BLE_WRITE_REQUEST, h, value);
    if (op == kAttWriteCmd) return {};
    return {0x13};
}

// The database's side of one ATT exchange.
std::vector<uint8_t> att_server(const std::vector<uint8_t>& req) {
    if (req.empty()) return {};
    switch (req[0]) {
        case kAttMtuReq:
            return exchange_mtu(req);
        case kAttFindInfoReq:
            return find_information(req);
        case kAttReadByTypeReq:
        case kAttReadByGroupReq:
            return read_by_type(req);
        case kAttReadReq:
            return read_value(req);
        case kAttWriteReq:
        case kAttWriteCmd:
            return write_value(req);
        default:
            return att_error(req[0], 0, kSimAttRequestNotSupported);
    }
}

// The ATT error code of an answer to `op` (0 when it is the expected answer).
uint8_t answer_code(const std::vector<uint8_t>& r, uint8_t op) {
    // An empty answer is what sim_ble_central_att returns without a connection, so it has to count
    // as a failure here.
    if (r.empty()) return kSimAttUnlikely;
    if (r[0] == kAttError) return r.size() == 5 ? r[4] : kSimAttInvalidPdu;
    return r[0] == op + 1 ? 0 : kSimAttInvalidPdu;
}

// Builds the 5, 7 or 21 bytes that find_information and read_by_type accept: the opcode, the first
// and last handle, and the type unless it is null, as for Find Information.
std::vector<uint8_t> request(uint8_t op, uint16_t a, uint16_t b, const SimBleUuid* type) {
    std::vector<uint8_t> q{op};
    put16(q, a);
    put16(q, b);
    if (type) q.insert(q.end(), type->bytes, type->bytes + type->size);
    return q;
}

}  // namespace

// Succeeds only while the device is powered, advertising and unconnected. Connecting ends
// advertising and sim_ble_central_disconnect does not turn it back on, so it must be started again
// before another connect. MTU, link parameters and pending notifications start afresh, so nothing
// carries over from the previous connection.
bool sim_ble_central_connect(const SimBlePeer& peer) {
    State& s = state();
    if (!s.powered || !s.advertising || s.connected) return false;
    s.connected = true;
    s.peer = peer;
    s.mtu = 23;
    s.link = {};
    s.link.tx_phy = s.link.rx_phy = 1;
    s.advertising = false;
    s.notifications.clear();
    // At most one connection event is posted. An enhanced peer falls back to the plain event when
    // the firmware registered no enhanced callback.
    if (peer.enhanced && s.cb.enhance_connect) {
        rsi_ble_event_enhance_conn_status_t ev{};
        memcpy(ev.dev_addr, peer.addr, 6);
        ev.role = 1;
        ev.conn_interval = 24;
        ev.supervision_timeout = 500;
        auto cb = s.cb.enhance_connect;
        post([cb, ev]() mutable { cb(&ev); });
    } else if (s.cb.connect) {
        rsi_ble_event_conn_status_t ev{};
        memcpy(ev.dev_addr, peer.addr, 6);
        ev.conn_interval = 24;
        ev.supervision_timeout = 500;
        auto cb = s.cb.connect;
        post([cb, ev]() mutable { cb(&ev); });
    }
    // Posted after the connection event, so the firmware's connect handler is queued first.
    if (auto cb = s.cb.remote_features) {
        rsi_ble_event_remote_features_t ev{};
        memcpy(ev.dev_addr, peer.addr, 6);
        memcpy(ev.remote_features, peer.features, 8);
        post([cb, ev]() mutable { cb(&ev); });
    }
    return true;
}

bool sim_ble_central_disconnect(uint16_t reason) {
    State& s = state();
    if (!s.connected) return false;
    // Cleared first, so a second call returns false and posts no second event. The peer and the
    // MTU keep their values until the next connect; the event below still needs the peer's
    // address.
    s.connected = false;
    // Subscriptions of a peer that did not bond end with its connection.
    for (auto& [h, a] : s.db) {
        // Zeroes the client configuration descriptors (0x2902) in place, keeping their length. No
        // write event is posted for this; the disconnect event is the firmware's only notice.
        if (is_type(a, 0x2902)) std::fill(a.value.begin(), a.value.end(), 0);
    }
    if (auto cb = s.cb.disconnect) {
        rsi_ble_event_disconnect_t ev{};
        memcpy(ev.dev_addr, s.peer.addr, 6);
        post([cb, ev, reason]() mutable { cb(&ev, reason); });
    }
    return true;
}

bool sim_ble_central_connected() {
    return state().connected;
}
uint16_t sim_ble_central_mtu() {
    return state().mtu;
}
SimBleLinkParams sim_ble_central_link() {
    return state().link;
}

void sim_ble_central_exchange_mtu(uint16_t mtu) {
    State& s = state();
    if (!s.connected) return;
    // The smaller of the two limits applies, but never less than 23, the ATT minimum for LE. With
    // a peer limit of 185, asking for 247 gives 185 and asking for 10 gives 23. The event is
    // posted even if the value did not change.
    s.mtu = std::max<uint16_t>(23, std::min(mtu, s.peer.mtu));
    if (auto cb = s.cb.mtu) {
        rsi_ble_event_mtu_t ev{};
        memcpy(ev.dev_addr, s.peer.addr, 6);
        ev.mtu_size = s.mtu;
        post([cb, ev]() mutable { cb(&ev); });
    }
}

// Stores the values as given and reports them to the firmware; without a connection it does
// nothing.
void sim_ble_central_update_phy(uint8_t tx_phy, uint8_t rx_phy) {
    State& s = state();
    if (!s.connected) return;
    s.link.tx_phy = tx_phy;
    s.link.rx_phy = rx_phy;
    if (auto cb = s.cb.phy_update) {
        rsi_ble_event_phy_update_t ev{};
        memcpy(ev.dev_addr, s.peer.addr, 6);
        ev.TxPhy = tx_phy;
        ev.RxPhy = rx_phy;
        post([cb, ev]() mutable { cb(&ev); });
    }
}

// The central functions below send their requests through here, so the connection check covers
// them all. An empty result means either no connection, an empty request, or a write command.
std::vector<uint8_t> sim_ble_central_att(const std::vector<uint8_t>& req) {
    if (!state().connected) return {};
    return att_server(req);
}

uint8_t sim_ble_central_discover_services(std::vector<SimBleService>* services) {
    services->clear();
    SimBleUuid primary = SimBleUuid::from16(0x2800);
    // Wider than a handle, so that after a service ending at 0xFFFF the next start is 0x10000 and
    // the loop ends instead of wrapping to 0.
    uint32_t start = 1;
    while (start <= 0xFFFF) {
        auto r =
            sim_ble_central_att(request(kAttReadByGroupReq, static_cast<uint16_t>(start), 0xFFFF, &primary));
        uint8_t code = answer_code(r, kAttReadByGroupReq);
        // Running out of services is the normal end of discovery, so it counts as success. On
        // other errors the services found so far stay in the list.
        if (code == kSimAttAttributeNotFound) return 0;
        if (code) return code;
        size_t len = r[1];
        // Two handles and a UUID: 4 + 2 or 4 + 16 bytes.
        if (len != 6 && len != 20) return kSimAttInvalidPdu;
        uint16_t last = 0;
        for (size_t i = 2; i + len <= r.size(); i += len) {
            SimBleService sv{le16(&r[i]), le16(&r[i + 2]), uuid_of(&r[i + 4], len - 4)};
            if (sv.end < sv.start) return kSimAttInvalidPdu;
            services->push_back(sv);
            last = sv.end;
        }
        // Continues after the last group returned. With a 16-bit service at 1 to 5 and a 128-bit
        // one at 10 to 12, the first answer holds only the former, the second starts at 6 and
        // finds the latter, and the third, from 13, finds nothing.
        start = uint32_t(last) + 1;
    }
    return 0;
}

// Works in two passes over a service found by sim_ble_central_discover_services: first the
// declarations (0x2803), then the attributes behind each one. The second pass needs the full list,
// because a characteristic ends where the next declaration begins.
uint8_t sim_ble_central_discover_characteristics(const SimBleService& service,
                                                 std::vector<SimBleCharacteristic>* chars) {
    chars->clear();
    SimBleUuid decl = SimBleUuid::from16(0x2803);
    uint32_t start = service.start;
    while (start <= service.end) {
        auto r =
            sim_ble_central_att(request(kAttReadByTypeReq, static_cast<uint16_t>(start), service.end, &decl));
        uint8_t code = answer_code(r, kAttReadByTypeReq);
        // Leaves only the first pass. A service without characteristics ends up with an empty list
        // and success.
        if (code == kSimAttAttributeNotFound) break;
        if (code) return code;
        size_t len = r[1];
        // The declaration's handle (2), the properties (1), the value handle (2) and a UUID of 2
        // or 16 bytes. The 128-bit form just fits the smallest MTU: 2 + 21 = 23.
        if (len != 7 && len != 21) return kSimAttInvalidPdu;
        uint16_t last = 0;
        for (size_t i = 2; i + len <= r.size(); i += len) {
            SimBleCharacteristic c{};
            c.decl_handle = le16(&r[i]);
            c.properties = r[i + 2];
            c.value_handle = le16(&r[i + 3]);
            c.uuid = uuid_of(&r[i + 5], len - 5);
            chars->push_back(c);
            last = c.decl_handle;
        }
        start = uint32_t(last) + 1;
    }
    // Each characteristic's attributes run to the next declaration (or the service's end): its
    // value first, then its descriptors.
    for (size_t k = 0; k < chars->size(); k++) {
        SimBleCharacteristic& c = (*chars)[k];
        uint16_t end =
            k + 1 < chars->size() ? static_cast<uint16_t>((*chars)[k + 1].decl_handle - 1) : service.end;
        if (c.value_handle <= c.decl_handle || c.value_handle > end) return kSimAttInvalidPdu;
        // One answer holds one format of types (16 or 128 bits): ask again from where it ended.
        uint32_t from = c.value_handle;
        // With a 128-bit value at handle 3 and its 0x2902 descriptor at 4, the first answer holds
        // only 3 and the second, asked from 4, holds the descriptor.
        while (from <= end) {
            auto r = sim_ble_central_att(request(kAttFindInfoReq, static_cast<uint16_t>(from), end, nullptr));
            uint8_t code = answer_code(r, kAttFindInfoReq);
            if (code == kSimAttAttributeNotFound) break;
            if (code) return code;
            size_t entry = r[1] == 1 ? 4 : 18;
            uint16_t h = 0;
            for (size_t i = 2; i + entry <= r.size(); i += entry) {
                h = le16(&r[i]);
                SimBleUuid type = uuid_of(&r[i + 2], entry - 2);
                // This is the type of the value attribute itself, while uuid comes from the
                // declaration, so a caller can compare the two.
                if (h == c.value_handle) c.value_type = type;
                // Only the first such descriptor is kept; zero means none was found yet.
                if (type == SimBleUuid::from16(0x2902) && !c.cccd_handle) c.cccd_handle = h;
            }
            // An answer without a whole entry leaves h at 0, and one that goes backwards gives a
            // lower handle. Either would repeat the same request for ever.
            if (h < from) return kSimAttInvalidPdu;
            from = uint32_t(h) + 1;
        }
    }
    return 0;
}

uint8_t sim_ble_central_read(uint16_t handle, std::vector<uint8_t>* value) {
    std::vector<uint8_t> q{kAttReadReq};
    put16(q, handle);
    auto r = sim_ble_central_att(q);
    uint8_t code = answer_code(r, kAttReadReq);
    // On an error the caller's value is left as it was. A long value arrives cut to the MTU less
    // one byte, and no further request is made for the rest.
    if (code == 0) value->assign(r.begin() + 1, r.end());
    return code;
}

uint8_t sim_ble_central_write(uint16_t handle, const std::vector<uint8_t>& value, bool with_response) {
    // Checked here because a write command returns 0 below without looking at an answer; otherwise
    // a command without a connection would look like a success.
    if (!state().connected) return kSimAttUnlikely;
    std::vector<uint8_t> q{with_response ? kAttWriteReq : kAttWriteCmd};
    put16(q, handle);
    q.insert(q.end(), value.begin(), value.end());
    auto r = sim_ble_central_att(q);
    // A command gets no answer, so 0 means only that it was sent, even if the database refused it.
    if (!with_response) return 0;
    return answer_code(r, kAttWriteReq);
}

uint8_t sim_ble_central_subscribe(const SimBleCharacteristic& c, bool on) {
    if (!c.cccd_handle) return kSimAttAttributeNotFound;
    // The descriptor takes two bytes, low byte first: 01 00 turns notifications on and 00 00 turns
    // them off. It is written with a response, so a refusal reaches the caller.
    return sim_ble_central_write(c.cccd_handle, {static_cast<uint8_t>(on ? 1 : 0), 0});
}

std::vector<SimBleNotification> sim_ble_central_take_notifications() {
    std::vector<SimBleNotification> out;
    // The swap empties the stored list, so a notification is returned only once. Disconnecting
    // does not clear the list; the next connect does, so take them before that.
    out.swap(state().notifications);
    return out;
}
