// PENDING: weak stand-ins for the hold count of the processor's bring-up, so the BLE service links and
// runs before it lands. Its real definitions replace these at link time; this file goes then.
#include "ble_internal.h"
#include "sim_nwp.h"
#include "sl_wifi_config.h"
#include "tovi_hal_nwp.h"

using namespace sim_ble_internal;

namespace {
bool held[ToviHalNwpUserCount];

int32_t armed_failure(const char* name) {
    auto& failures = state().failures;
    auto it = failures.find(name);
    if (it == failures.end() || it->second.second == 0) return 0;
    int32_t status = it->second.first;
    if (--it->second.second == 0) failures.erase(it);
    return status;
}
}  // namespace

extern "C" {

__attribute__((weak)) bool tovi_hal_nwp_is_initialized(void) {
    return sim_nwp_is_booted();
}

__attribute__((weak)) uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user) {
    if (held[user]) return SL_STATUS_ALREADY_INITIALIZED;
    if (int32_t status = armed_failure("tovi_hal_nwp_hold")) return (uint32_t)status;
    bool first = true;
    for (bool h : held) first &= !h;
    uint32_t status = SL_STATUS_ALREADY_INITIALIZED;
    if (first) {
        status = sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler);
        if (status != SL_STATUS_OK && status != SL_STATUS_ALREADY_INITIALIZED) return status;
    }
    held[user] = true;
    return status;
}

__attribute__((weak)) uint32_t tovi_hal_nwp_release(ToviHalNwpUser user) {
    if (!held[user]) return SL_STATUS_OK;
    held[user] = false;
    for (bool h : held) {
        if (h) return SL_STATUS_OK;
    }
    return sl_wifi_deinit();
}

__attribute__((weak)) bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user) {
    return held[user];
}

}  // extern "C"
