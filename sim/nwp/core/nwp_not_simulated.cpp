// Kit calls of the core with little behind them: the region and the WLAN radio switch are recorded
// (sim_nwp_region.h) and answered; the kit's default configurations are empty.
#include <sl_si91x_driver.h>
#include <sl_wifi.h>

#include "sim_nwp.h"
#include "sim_nwp_region.h"

namespace {

struct RadioSetup {
    SimNwpRegion region = {};
    bool wlan_disabled = false;
};

RadioSetup& setup() {
    static RadioSetup s;
    return s;
}

// The processor forgets both at every boot and shutdown.
void on_lifecycle(void*, bool) {
    setup() = RadioSetup();
}

struct RegisterLifecycle {
    RegisterLifecycle() { sim_nwp_add_lifecycle_hook(on_lifecycle, nullptr); }
} register_lifecycle;

}  // namespace

extern "C" {

const sl_wifi_device_configuration_t sl_wifi_default_client_configuration = {};
const sl_wifi_device_configuration_t sl_wifi_default_concurrent_configuration = {};

sl_status_t sl_si91x_set_device_region(uint32_t operation_mode, uint32_t band, uint32_t region) {
    sl_status_t status = sim_nwp_command_begin_args("sl_si91x_set_device_region", "mode=%u band=%u region=%u",
                                                    operation_mode, band, region);
    if (status != SL_STATUS_OK) return status;
    if (region > SL_WIFI_REGION_WORLD_DOMAIN || band != SL_WIFI_BAND_MODE_2_4GHZ) {
        status = SL_STATUS_INVALID_PARAMETER;
    } else {
        setup().region = {true, operation_mode, band, region};
    }
    sim_nwp_command_end();
    return status;
}

sl_status_t sl_si91x_disable_radio(void) {
    sl_status_t status = sim_nwp_command_begin("sl_si91x_disable_radio");
    if (status != SL_STATUS_OK) return status;
    setup().wlan_disabled = true;
    sim_nwp_command_end();
    return status;
}

SimNwpRegion sim_nwp_region(void) {
    return setup().region;
}

bool sim_nwp_wlan_radio_disabled(void) {
    return setup().wlan_disabled;
}

}  // extern "C"
