/*
 * Joins two lwIP interfaces: what one sends through its linkoutput is copied and queued as input
 * to its peer. Each netif's state pointer leads back to its Port.
 */
#include "lwip_wire.h"

#include <gtest/gtest.h>

#include <string.h>

#include <lwip/ethip6.h>
#include <lwip/tcpip.h>

namespace lwip_wire {
namespace {

err_t wire_output(struct netif* netif, struct pbuf* p) {
    Port* self = static_cast<Port*>(netif->state);
    self->frames_sent++;
    // A lost frame still reports success, as a sender on a real wire would not notice.
    if (self->peer == nullptr || (self->lose != nullptr && self->lose(p))) return ERR_OK;
    // The sender keeps its own pbuf, so the peer gets a separate one.
    struct pbuf* copy = pbuf_alloc(PBUF_RAW, p->tot_len, PBUF_POOL);
    if (copy == nullptr) return ERR_MEM;
    EXPECT_EQ(pbuf_copy(copy, p), ERR_OK);
    // An accepted copy belongs to the peer's stack; a refused one is still ours to free.
    if (self->peer->netif.input(copy, &self->peer->netif) != ERR_OK) pbuf_free(copy);
    return ERR_OK;
}

err_t port_init(struct netif* netif) {
    Port* self = static_cast<Port*>(netif->state);
    netif->name[0] = self->name[0];
    netif->name[1] = self->name[1];
    netif->hwaddr_len = 6;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, self->mac_last};
    memcpy(netif->hwaddr, mac, sizeof mac);
    netif->mtu = 1500;
    netif->mtu6 = 1500;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wire_output;
    return ERR_OK;
}

}  // namespace

void add(Port* port, Port* peer) {
    port->peer = peer;
    // This calls port_init, which reads the name and mac_last, so both must be set before.
    ASSERT_NE(netif_add_noaddr(&port->netif, port, port_init, tcpip_input), nullptr);
}

}  // namespace lwip_wire
