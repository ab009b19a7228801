// What the secure channel's pieces (the PASE exchange, its retransmissions, the secure session)
// share: the peer a datagram came from, the owner's way to send one, the system layer their timers
// run on, and the work buffers a message is built and opened in.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <inet/InetInterface.h>
#include <lib/core/CHIPError.h>
#include <system/SystemLayer.h>

#include "MessageHeader.h"

namespace chip {
namespace SecureChannel {

struct PeerAddress {
    Inet::IPAddress address;
    uint16_t port;
    Inet::InterfaceId interface;
};

inline bool SamePeer(const PeerAddress& a, const PeerAddress& b) {
    return a.port == b.port && memcmp(a.address.Addr, b.address.Addr, sizeof(a.address.Addr)) == 0;
}

// The peer's MRP intervals when it gives none.
inline constexpr uint32_t kDefaultIdleIntervalMs = 500;
inline constexpr uint32_t kDefaultActiveIntervalMs = 300;

using SendFunct = CHIP_ERROR (*)(void* context, const PeerAddress& peer, const uint8_t* data, size_t length);

struct Transport {
    System::Layer* layer = nullptr;
    SendFunct send = nullptr;
    void* context = nullptr;
    CHIP_ERROR Send(const PeerAddress& peer, const uint8_t* data, size_t length) const {
        return send(context, peer, data, length);
    }
};

// A decrypted message, the plaintext of one being built, the frame being sent. Every write into them
// is checked against their size first: AES-CCM writes the plaintext before it checks the tag, so a
// length taken from the wire unchecked would write past `plain`.
struct WorkBuffers {
    uint8_t plain[kMaxMessageLength];
    uint8_t plainOut[kMaxMessageLength];
    uint8_t frame[kMaxMessageLength];
};

}  // namespace SecureChannel
}  // namespace chip
