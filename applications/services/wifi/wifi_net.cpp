// The local network interface "WL" over the Wi-Fi client station, the kit's client up and down hooks,
// and the split of received data frames: IPv6 to the local stack, everything else to the main
// controller on channel 2; channel 2 from the main controller goes to the air unchanged.
#include <string.h>

#include <lwip/ethip6.h>
#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "wifi_i.h"

#define TAG "Wifi"

namespace {

Wifi* instance;

constexpr uint16_t kKitHeaderSize = 16;
constexpr uint16_t kMinFrame = 60;    // the shortest Ethernet frame without its check sequence
constexpr uint16_t kMaxFrame = 1518;  // the longest, with a VLAN tag
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
// How long a frame for the main controller may wait for the link.
constexpr uint32_t kIntercomSendMs = 100;

// A received frame, copied and padded with zeros: only the kit's command-engine thread uses it.
uint8_t air_rx_ethernet[kMaxFrame];
// A chained packet flattened for the radio: only the stack's thread uses it.
uint8_t air_tx_ethernet[kMaxFrame];
// Frames for the main controller (only the kit's command-engine thread sends them).
IntercomSender frames_sender = INTERCOM_SENDER_INIT(TAG, "Frame");

void wifi_net_tcpip_add_netif_callback(void* context) {
    netif_add(&instance->netif, NULL, wifi_net_tcpip_netif_init_callback, tcpip_input);
    netif_set_default(&instance->netif);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_up_callback(void* context) {
    tovi_assert(context);
    struct netif* netif = &instance->netif;
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, context, 6);
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif_set_ip6_autoconfig_enabled(netif, 1);
    netif_create_ip6_linklocal_address(netif, 1);
    char text[IP6ADDR_STRLEN_MAX];
    TOVI_LOG_I(TAG, "IPv6 link-local addr: %s", ip6addr_ntoa_r(netif_ip6_addr(netif, 0), text, sizeof(text)));
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_down_callback(void* context) {
    netif_set_link_down(&instance->netif);
    netif_set_down(&instance->netif);
    wifi_net_tcpip_unlock();
}

// Our own frames come back from access points that echo multicast. While an address of ours is still
// being checked for duplicates, such an echo of our own neighbour solicitation would make the stack
// give the address up, so frames with our source MAC are dropped then, unless addressed to us.
bool wifi_net_is_own_echo(const struct netif* netif, const uint8_t* frame) {
    bool checking = !ip6_addr_ispreferred(netif_ip6_addr_state(netif, 0));
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES && !checking; i++) {
        checking = ip6_addr_istentative(netif_ip6_addr_state(netif, i));
    }
    if (!checking) return false;
    const uint8_t len = netif->hwaddr_len;
    return memcmp(frame + 6, netif->hwaddr, len) == 0 && memcmp(frame, netif->hwaddr, len) != 0;
}

}  // namespace

// ---- Posting work to the stack's thread ----
void wifi_net_tcpip_init(Wifi* wifi) {
    instance = wifi;
    tovi_check(wifi_net_tcpip_callback(wifi_net_tcpip_add_netif_callback, NULL));
}

bool wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context) {
    if (tcpip_callback(callback, context) != ERR_OK) return false;
    wifi_net_tcpip_wait_unlock();
    return true;
}

void wifi_net_tcpip_wait_unlock(void) {
    tovi_check(instance);
    tovi_check(tovi_semaphore_acquire(instance->tcpip_lock, ToviWaitForever) == ToviStatusOk);
}

void wifi_net_tcpip_unlock(void) {
    tovi_check(instance);
    tovi_check(tovi_semaphore_release(instance->tcpip_lock) == ToviStatusOk);
}

bool wifi_net_netif_down(void) {
    tovi_check(instance);
    return wifi_net_tcpip_callback(wifi_net_tcpip_netif_down_callback, NULL);
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    tovi_assert(netif);
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->output_ip6 = ethip6_output;
    netif->mtu = 1500;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
    return ERR_OK;
}

// The whole packet goes to the radio: a chain is flattened first.
err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    const void* data = p->payload;
    if (p->next != NULL) {
        if (p->tot_len > sizeof(air_tx_ethernet)) return ERR_IF;
        pbuf_copy_partial(p, air_tx_ethernet, p->tot_len, 0);
        data = air_tx_ethernet;
    }
    return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, p->tot_len) == SL_STATUS_OK ? ERR_OK
                                                                                                   : ERR_IF;
}

// ---- Frames from the air ----
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    uint16_t buffer_length = 0;
    const uint8_t* data = (const uint8_t*)sl_si91x_host_get_buffer_data(buffer, 0, &buffer_length);
    if (data == NULL || buffer_length < kKitHeaderSize + 14) return SL_STATUS_OK;
    const uint16_t length = (uint16_t)(data[0] | (data[1] << 8));
    // The header's length is the kit's word, but the buffer bounds what can be read.
    if (length < 14 || length > kMaxFrame || length > buffer_length - kKitHeaderSize) return SL_STATUS_OK;
    memcpy(air_rx_ethernet, data + kKitHeaderSize, length);
    uint16_t frame_length = length;
    if (frame_length < kMinFrame) {
        memset(air_rx_ethernet + frame_length, 0, kMinFrame - frame_length);
        frame_length = kMinFrame;
    }
    const uint16_t ether_type = (uint16_t)((air_rx_ethernet[12] << 8) | air_rx_ethernet[13]);
    if (ether_type == kEtherTypeIpv6)
        wifi_net_tcpip_input(air_rx_ethernet, frame_length);
    else
        wifi_net_intercom_input(air_rx_ethernet, frame_length);
    return SL_STATUS_OK;
}

void wifi_net_tcpip_input(const uint8_t* data, uint16_t data_len) {
    tovi_check(instance);
    struct netif* netif = &instance->netif;
    if (wifi_net_is_own_echo(netif, data)) {
        TOVI_LOG_W(TAG, "Dropping packet");
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, data_len, PBUF_POOL);
    if (p == NULL) return;
    uint16_t offset = 0;
    for (struct pbuf* q = p; q != NULL; q = q->next) {
        memcpy(q->payload, data + offset, q->len);
        offset = (uint16_t)(offset + q->len);
    }
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

// This runs on the kit's command-engine thread, which carries every frame and command answer of the
// radio, so it must not wait on a main controller that has stopped taking frames (gone, or holding
// its flow control): after a bounded wait the frame is lost, as Ethernet allows, with one line per
// outage rather than one per frame.
void wifi_net_intercom_input(const uint8_t* data, uint16_t data_len) {
    tovi_check(instance);
    intercom_sender_send(&frames_sender, instance->intercom, IntercomChannelWifiData, data, data_len,
                         kIntercomSendMs);
}

// On "IntercomRxSrv": each channel-2 frame is one Ethernet frame for the air. The kit's raw-frame call
// hands the frame to its transmit queue and returns without waiting for the radio (a full queue or a
// station that is not joined fails the frame), so it may run here rather than through the service's
// loop; a refused frame is lost, as Ethernet allows, and counted.
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    Wifi* wifi = (Wifi*)context;
    if (sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, (uint16_t)data_size) != SL_STATUS_OK)
        wifi->air_frames_failed = wifi->air_frames_failed + 1;
}

// ---- The network manager's client hooks ----
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    tovi_check(instance);
    tovi_check(profile_id != SL_NET_AUTO_JOIN);
    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
    if (status != SL_STATUS_OK) return status;
    sl_mac_address_t mac;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    if (!wifi_net_tcpip_callback(wifi_net_tcpip_netif_up_callback, mac.octet)) {
        // The interface never came up: leave the station too, so the manager's failure is the whole truth.
        sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
        return SL_STATUS_FAIL;
    }
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    tovi_check(instance);
    if (!wifi_net_netif_down())
        TOVI_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)SL_STATUS_FAIL);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}
