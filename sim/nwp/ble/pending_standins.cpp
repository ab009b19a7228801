// PENDING: weak stand-ins for what the link and the processor's core will provide (the intercom
// link's calls, the hold count, the kit's address helpers), so the BLE service links and runs before
// they land. Their real definitions replace these at link time; this file goes once they are merged.
#include <stdio.h>
#include <string.h>

#include "ble_internal.h"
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

__attribute__((weak)) size_t intercom_tx(struct Intercom*, int, const void*, size_t, uint32_t) {
    return 0;
}
__attribute__((weak)) void intercom_set_rx_callback(struct Intercom*, int,
                                                    void (*)(const void*, size_t, void*), void*) {}

__attribute__((weak)) bool tovi_hal_nwp_is_initialized(void) {
    return sim_ble_powered();
}

__attribute__((weak)) uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user) {
    if (held[user]) return SL_STATUS_ALREADY_INITIALIZED;
    if (int32_t status = armed_failure("tovi_hal_nwp_hold")) return (uint32_t)status;
    held[user] = true;
    if (sim_ble_powered()) return SL_STATUS_ALREADY_INITIALIZED;
    sim_ble_set_powered(true);
    return SL_STATUS_OK;
}

__attribute__((weak)) uint32_t tovi_hal_nwp_release(ToviHalNwpUser user) {
    if (!held[user]) return SL_STATUS_OK;
    held[user] = false;
    for (bool h : held) {
        if (h) return SL_STATUS_OK;
    }
    sim_ble_set_powered(false);
    return SL_STATUS_OK;
}

__attribute__((weak)) bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user) {
    return held[user];
}

__attribute__((weak)) int32_t rsi_bt_get_local_device_address(uint8_t* address) {
    if (int32_t status = armed_failure("rsi_bt_get_local_device_address")) return status;
    if (!sim_ble_powered()) return SL_STATUS_NOT_INITIALIZED;
    const uint8_t local[6] = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x00};
    memcpy(address, local, 6);
    return 0;
}

__attribute__((weak)) uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, uint8_t* address) {
    snprintf(reinterpret_cast<char*>(text), 18, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
             address[3], address[2], address[1], address[0]);
    return text;
}

}  // extern "C"
