// The network processor kit's network manager: boot, shutdown, up and down of an interface. The kit
// dispatches each call to the firmware's hooks for the interface (sl_net_wifi_client_* and
// sl_net_wifi_ap_*, which the firmware defines), and returns their status. Target-neutral.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_net_interface_t;

#define SL_NET_WIFI_CLIENT_1_INTERFACE ((sl_net_interface_t)8)
#define SL_NET_WIFI_AP_1_INTERFACE ((sl_net_interface_t)16)

// Stored profile ids of an interface; SL_NET_AUTO_JOIN lets the kit choose.
typedef uint32_t sl_net_profile_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID ((sl_net_profile_id_t)0)
#define SL_NET_AUTO_JOIN ((sl_net_profile_id_t)255)

// IP settings of a profile.
#define SL_IP_MANAGEMENT_STATIC_IP 1
#define SL_IP_MANAGEMENT_DHCP 2
#define SL_IPV4 4
#define SL_IPV6 8

typedef void (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

// Boots the processor for `interface` with `configuration` (an sl_wifi_device_configuration_t) through
// the interface's init hook; 0x12 when already booted.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

// The firmware's hooks, called by the network manager above (the firmware defines them).
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                const void* workspace, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
