// Stand-in until the network processor's core declares the kit's boot, interface and buffer types:
// only what sl_wifi_client.h and the Wi-Fi service need. Used only while sim/kits/include lacks
// sl_wifi.h; removed with the first merge of the core.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_WIFI_INVALID_INTERFACE = 0,
    SL_WIFI_CLIENT_INTERFACE = 1,
    SL_WIFI_AP_INTERFACE = 2,
    SL_WIFI_2_4GHZ_INTERFACE = 4,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = 5,
} sl_wifi_interface_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct sl_wifi_buffer sl_wifi_buffer_t;
typedef struct sl_wifi_device_configuration sl_wifi_device_configuration_t;

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* device_context,
                         void* event_handler);
sl_status_t sl_wifi_deinit(void);
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif
