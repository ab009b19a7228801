// The kit's Wi-Fi calls over the simulated Wi-Fi world (sim_wifi.h): what tests and the board need
// beyond the kit's own API. Host only.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nwp_wifi.h is host-only"
#endif

#include <stdint.h>

#include <sl_wifi_client.h>

// The next extended scan ends with a failure event carrying `status` (0: no failure).
void sim_nwp_wifi_fail_next_scan(uint32_t status);
// The next scan delivers its results `ms` later than a scan takes (0: on time), or never.
void sim_nwp_wifi_delay_next_scan(uint32_t ms);
void sim_nwp_wifi_drop_next_scan(void);
// Calls the firmware's callback of `group` (if any), on the kit's event thread; for the other parts
// of the Wi-Fi model.
void sim_nwp_wifi_call_back(sl_wifi_event_group_t group, sl_wifi_event_t event, void* data, uint32_t length);
// The simulated time a scan and a join take.
constexpr uint32_t kSimNwpWifiScanMs = 120;
constexpr uint32_t kSimNwpWifiJoinMs = 30;
// Forgets profiles, credentials, callbacks and stored scan results (between tests).
void sim_nwp_wifi_reset(void);
// The credential stored under `id` (empty when none), for tests that check what was stored.
bool sim_nwp_wifi_credential(uint32_t id, uint32_t* type, uint8_t* data, uint32_t* length);
