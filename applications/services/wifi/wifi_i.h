// Inside the Wi-Fi service: the service object and what its two halves (requests and the local network
// interface) share. Included by the service's sources and its tests only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>
#include <intercom/intercom_sender.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>
#include <sl_wifi_client.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/semaphore.h>

#include <wifi/wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

// Custom events of the service's loop.
#define WIFI_EVENT_REQUEST 1u          // a request was stored
#define WIFI_EVENT_SCAN_DONE 2u        // the kit ended a scan
#define WIFI_EVENT_LINK_LOST 4u        // the station lost its access point
#define WIFI_EVENT_REQUEST_DROPPED 8u  // a request came while another was handled

// Requests dropped while one is handled whose types are kept for their Error answers; more are counted
// in `dropped_lost` and go unanswered.
#define WIFI_DROPPED_MAX 8u

typedef struct {
    ToviEventLoop* event_loop;
    ToviPubSub* event_pubsub;
    Intercom* intercom;
    ToviSemaphore* tcpip_lock;
    struct netif netif;
    WifiRequest request;  // the request being handled (written only by the receiver, while not busy)
    WifiResponse response;
    WifiState state;
    // Set by the receiver when it stores a request, cleared once that request's response has gone
    // out: while set, the receiver keeps `request` and only queues the types of what it drops.
    volatile bool busy;
    volatile bool request_valid;  // false: the stored frame was not a 168-byte request
    // Types of the requests dropped while busy, not yet answered, oldest at `dropped_first`: written
    // by the receiver, taken by the service's loop, each step under the kernel lock.
    uint8_t dropped_types[WIFI_DROPPED_MAX];
    volatile uint32_t dropped_first;
    volatile uint32_t dropped;
    volatile uint32_t dropped_lost;  // dropped with no room for their type: never answered
    // A Scan's response waits for the kit's callback; the request stays the one handled.
    bool awaiting_scan;
    IntercomSender sender;                // responses on channel 1 (the service's loop)
    volatile uint32_t air_frames_failed;  // channel-2 frames the kit refused (the link's receive thread)
} Wifi;

typedef void (*WifiRequestHandler)(Wifi* instance);
extern const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax];

Wifi* wifi_alloc(void);
void wifi_intercom_rx_callback(const void* data, size_t data_size, void* context);
void wifi_custom_event_callback(uint32_t events, void* context);
// The kit's scan callback, of its callback type: `data` is the scan result, or the status of a
// failed scan.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
sl_status_t wifi_join_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
void wifi_set_state(Wifi* instance, WifiState state);
void wifi_send_response(Wifi* instance);
void wifi_prepare_scan_response(WifiResponse* response);

void wifi_init_request_handler(Wifi* instance);
void wifi_deinit_request_handler(Wifi* instance);
void wifi_scan_request_handler(Wifi* instance);
void wifi_connect_request_handler(Wifi* instance);
void wifi_disconnect_request_handler(Wifi* instance);
void wifi_get_info_request_handler(Wifi* instance);

// Conversions between the records and the kit's types; an out-of-range value is the firmware's own
// misuse and crashes (requests are checked before they reach them: wifi_request_is_valid).
void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char* text);
void wifi_decode_ssid(char* text, const sl_wifi_ssid_t* ssid);
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
sl_ip_management_t wifi_encode_ip_management(WifiIpManagement mgmt);
WifiIpManagement wifi_decode_ip_management(sl_ip_management_t mode);
sl_ip_address_type_t wifi_encode_ip_version(WifiIpType type);
WifiIpType wifi_decode_ip_version(sl_ip_address_type_t type);
void wifi_decode_ip_config(WifiIpConfig* config, const sl_net_ip_configuration_t* ip);
WifiStatus wifi_decode_sl_status(sl_status_t status);
// True when a stored request is inside the channel's contract: a known type and, for Connect, a
// security mode, IP management and IP type that the conversions take.
bool wifi_request_is_valid(const WifiRequest* request);

// The local network interface "WL" (wifi_net.cpp).
void wifi_net_tcpip_init(Wifi* wifi);
// Runs callback(context) on the stack's thread and waits for it; false (nothing ran) when the stack
// refused to queue it.
bool wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context);
void wifi_net_tcpip_wait_unlock(void);
void wifi_net_tcpip_unlock(void);
// Takes the interface down (link and administratively); false when the stack refused the work.
bool wifi_net_netif_down(void);
err_t wifi_net_tcpip_netif_init_callback(struct netif* netif);
err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p);
void wifi_net_tcpip_input(const uint8_t* data, uint16_t data_len);
void wifi_net_intercom_input(const uint8_t* data, uint16_t data_len);
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);

#ifdef __cplusplus
}
#endif
