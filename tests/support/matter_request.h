// A Matter request as a peer on the network sends it to the operational port, and the device's
// answer read back, from the message format's wire layout alone (no code of the device's): an
// unsecured message from a node id of the peer's, opening an exchange of the interaction model and
// asking for an acknowledgement. The device's secure channel acknowledges it on the same exchange.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace matter_request {

inline void put(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

constexpr uint64_t kPeerNodeId = 0x0102030405060708ull;
constexpr uint16_t kExchange = 0x4D52;

// An interaction-model read request (empty) with message counter `counter`.
inline std::vector<uint8_t> request(uint32_t counter) {
    std::vector<uint8_t> m;
    put(m, 0x04, 1);  // source node id present
    put(m, 0, 2);     // the unsecured session
    put(m, 0, 1);     // security flags
    put(m, counter, 4);
    put(m, kPeerNodeId, 8);
    put(m, 0x01 | 0x04, 1);  // initiator, reliable
    put(m, 0x02, 1);         // read request
    put(m, kExchange, 2);
    put(m, 0x0001, 2);  // the interaction model
    m.push_back(0x15);  // an empty structure
    m.push_back(0x18);
    return m;
}

// "" when `answer` acknowledges the request of `counter` (a standalone acknowledgement of the secure
// channel on the unsecured session, to the peer's node id, on the request's exchange); otherwise
// what is wrong with it.
inline std::string check_acknowledges(const std::vector<uint8_t>& answer, uint32_t counter) {
    size_t pos = 0;
    auto take = [&](int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(answer[pos + i]) << (8 * i);
        pos += n;
        return v;
    };
    if (answer.size() < 8) return "no Matter message: " + std::to_string(answer.size()) + " bytes";
    const uint8_t flags = static_cast<uint8_t>(take(1));
    if (take(2) != 0) return "not on the unsecured session";
    take(1);
    take(4);
    if (flags & 0x04) {
        if (answer.size() < pos + 8) return "cut short";
        take(8);
    }
    if (!(flags & 0x01)) return "no destination node id";
    if (answer.size() < pos + 8 || take(8) != kPeerNodeId) return "not to the peer's node id";
    if (answer.size() < pos + 10) return "no protocol header with an acknowledgement";
    const uint8_t exchangeFlags = static_cast<uint8_t>(take(1));
    const uint8_t opcode = static_cast<uint8_t>(take(1));
    const uint16_t exchange = static_cast<uint16_t>(take(2));
    const uint16_t protocol = static_cast<uint16_t>(take(2));
    if (!(exchangeFlags & 0x02)) return "no acknowledgement";
    const uint32_t acked = static_cast<uint32_t>(take(4));
    if (exchangeFlags & 0x01) return "sent as the initiator";
    if (opcode != 0x10 || protocol != 0) return "not a standalone acknowledgement";
    if (exchange != kExchange) return "on another exchange";
    if (acked != counter) return "acknowledges counter " + std::to_string(acked);
    return "";
}

}  // namespace matter_request
