// The network processor's boot configuration for the Wi-Fi client with Bluetooth LE beside it, as the
// bring-up and the Wi-Fi service boot it.
#pragma once

#include <sl_wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const sl_wifi_device_configuration_t wifi_config_client;

#ifdef __cplusplus
}
#endif
