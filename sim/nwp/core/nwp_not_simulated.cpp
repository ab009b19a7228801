// Kit calls of the core whose simulation is not written yet: each fails with SL_STATUS_NOT_SIMULATED.
#include <sl_si91x_driver.h>
#include <sl_wifi.h>

extern "C" {

const sl_wifi_device_configuration_t sl_wifi_default_client_configuration = {};
const sl_wifi_device_configuration_t sl_wifi_default_concurrent_configuration = {};

sl_status_t sl_si91x_set_device_region(uint32_t, uint32_t, uint32_t) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_disable_radio(void) {
    return SL_STATUS_NOT_SIMULATED;
}

}  // extern "C"
