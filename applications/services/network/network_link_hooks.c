// STAND-INS: the Wi-Fi client's up and down hooks and the received-frame hook, until the interface's
// link to the network stack lands here (the Wi-Fi service's network start-up replaces this file).
#include <sl_net.h>
#include <sl_wifi.h>

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    return SL_STATUS_OK;
}
