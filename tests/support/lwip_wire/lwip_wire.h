// Two Ethernet interfaces of the firmware's network stack joined by their link outputs (the stack's
// loopback is off): each frame one interface sends arrives at the other through the stack's input
// queue, as a copy from the frame pool. A test can count the frames and have the wire lose some; an
// interface without a peer sends into nothing.
#pragma once

#include <stdint.h>

#include <lwip/netif.h>
#include <lwip/pbuf.h>

namespace lwip_wire {

struct Port {
    struct netif netif;
    uint8_t mac_last;  // its MAC is 02:00:00:00:00:<mac_last>
    char name[2];
    Port* peer = nullptr;  // none: every frame is lost
    int frames_sent = 0;
    // Frames for which this says true are lost on the way (counted as sent all the same).
    bool (*lose)(struct pbuf* frame) = nullptr;
};

// Adds port's interface to the stack, without an address, joined to peer's (or to none); the caller
// holds the core lock. Both ends must be added before either sends.
void add(Port* port, Port* peer);

}  // namespace lwip_wire
