// STAND-INS, weak, for what the network processor's core and the intercom link provide once they land:
// the kit's boot and network manager, the station MAC, the hold count, the kit's two worker threads,
// and the link's calls (which fail loudly: a test supplies its own link). Every definition here
// gives way to the real one at link time; the file goes once both have been merged.
#include <string.h>

#include <deque>
#include <utility>

#include <cmsis_os2.h>
#include <intercom/intercom.h>
#include <sl_wifi_client.h>
#include <tovi_hal_nwp.h>

#include "sim_core.h"
#include "sim_nwp_wifi.h"

#define WEAK extern "C" __attribute__((weak))

namespace {

bool booted;
bool holds[ToviHalNwpUserCount];

// One kit thread that runs posted work in order.
struct Worker {
    const char* name;
    osThreadId_t thread = nullptr;
    osSemaphoreId_t ready = nullptr;
    std::deque<std::pair<void (*)(void*), void*>> work;
};

void worker_loop(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    for (;;) {
        osSemaphoreAcquire(worker->ready, osWaitForever);
        auto item = worker->work.front();
        worker->work.pop_front();
        item.first(item.second);
    }
}

void post(Worker* worker, void (*fn)(void*), void* ctx) {
    if (worker->thread == nullptr) {
        worker->ready = osSemaphoreNew(1000, 0, nullptr);
        osThreadAttr_t attr = {};
        attr.name = worker->name;
        attr.stack_size = 4096;
        attr.priority = osPriorityRealtime;
        worker->thread = osThreadNew(worker_loop, worker, &attr);
    }
    worker->work.emplace_back(fn, ctx);
    osSemaphoreRelease(worker->ready);
}

Worker events{"si91x_async_rx_event"};
Worker engine{"sli_wifi_command_engine"};

}  // namespace

__attribute__((weak)) void sim_nwp_wifi_post_event(void (*fn)(void* ctx), void* ctx) {
    post(&events, fn, ctx);
}
__attribute__((weak)) void sim_nwp_wifi_post_rx(void (*fn)(void* ctx), void* ctx) {
    post(&engine, fn, ctx);
}
__attribute__((weak)) bool sim_nwp_wifi_kit_booted(void) {
    return booted;
}

WEAK sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                             sl_net_event_handler_t event_handler) {
    if (booted) return SL_STATUS_ALREADY_INITIALIZED;
    booted = true;
    return SL_STATUS_OK;
}

WEAK sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    if (!booted) return SL_STATUS_NOT_INITIALIZED;
    booted = false;
    return SL_STATUS_OK;
}

WEAK sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    if (!booted) return SL_STATUS_NOT_INITIALIZED;
    return sl_net_wifi_client_up(interface, profile_id);
}

WEAK sl_status_t sl_net_down(sl_net_interface_t interface) {
    if (!booted) return SL_STATUS_NOT_INITIALIZED;
    return sl_net_wifi_client_down(interface);
}

WEAK sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if (!booted) return SL_STATUS_NOT_INITIALIZED;
    static const uint8_t station[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
    memcpy(mac->octet, station, 6);
    return SL_STATUS_OK;
}

WEAK bool tovi_hal_nwp_is_initialized(void) {
    return booted;
}

WEAK uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user) {
    if (holds[user]) return SL_STATUS_ALREADY_INITIALIZED;
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, nullptr, nullptr, nullptr);
    if (status != SL_STATUS_OK && status != SL_STATUS_ALREADY_INITIALIZED) return status;
    holds[user] = true;
    return status;
}

WEAK uint32_t tovi_hal_nwp_release(ToviHalNwpUser user) {
    if (!holds[user]) return SL_STATUS_OK;
    holds[user] = false;
    for (bool held : holds) {
        if (held) return SL_STATUS_OK;
    }
    return sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
}

WEAK bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user) {
    return holds[user];
}

WEAK size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                        uint32_t timeout) {
    sim_fatal("intercom_tx: the link is not built into this program");
}

WEAK void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback,
                                   void* context) {
    sim_fatal("intercom_set_rx_callback: the link is not built into this program");
}
