// What the processor was told of its region and its WLAN radio since it booted
// (sl_si91x_set_device_region, sl_si91x_disable_radio), for tests and the board. Host only.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nwp_region.h is host-only"
#endif

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool set;  // a region was set since the boot (else: the boot configuration's region stands)
    uint32_t operation_mode;
    uint32_t band;
    uint32_t region;
} SimNwpRegion;

SimNwpRegion sim_nwp_region(void);
// True from sl_si91x_disable_radio until the next boot or shutdown.
bool sim_nwp_wlan_radio_disabled(void);

#ifdef __cplusplus
}
#endif
