// Stand-in until the network processor's core declares the network manager (see sl_wifi.h here).
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the network manager's interface and profile identifiers and its init, up, down and
// deinit calls, with C linkage for C++ callers, next to matching client and access-point hooks
// that the firmware defines.
typedef enum {
    SL_NET_WIFI_CLIENT_INTERFACE = 8,
    // The same value as the name above, so a check against one accepts the other, and a switch
    // cannot have a case for both.
    SL_NET_WIFI_CLIENT_1_INTERFACE = 8,
    SL_NET_WIFI_AP_INTERFACE = 16,
} sl_net_interface_t;

// kit_wifi.cpp keys its stored profiles by this number, so setting a profile twice under one id
// replaces the first.
typedef enum {
    SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID = 0,
    SL_NET_AUTO_JOIN = 255,
} sl_net_profile_id_t;

typedef void* sl_net_event_handler_t;

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

// The firmware's interface hooks, which the manager calls.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration,
                                    const void* context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, const void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
