// The kit's network manager boots and shuts down the processor for the Wi-Fi client interface through
// these hooks; the access-point role is not supported.
#include <sl_net.h>
#include <sl_wifi.h>

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    return sl_wifi_init((const sl_wifi_device_configuration_t*)configuration, NULL,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                const void* workspace, sl_net_event_handler_t event_handler) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    return SL_STATUS_NOT_SUPPORTED;
}
