// The Wi-Fi service: requests of channel 1 carried out through the kit, one at a time on "WifiSrv",
// and the Wi-Fi state on the record "wifi".
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/record.h>
#include <tovi_hal_nwp.h>

#include "wifi_i.h"

#define TAG "Wifi"

namespace {

// How long a response may wait for the link (see intercom_sender.h).
constexpr uint32_t kResponseWaitMs = INTERCOM_SENDER_WAIT_MS;

// Every answer starts from zeros: the response buffer is the service's one, and no field of an earlier
// answer (a MAC, an SSID, scan results) may travel in a later one.
void wifi_begin_response(Wifi* instance, uint8_t type) {
    memset(&instance->response, 0, sizeof(instance->response));
    instance->response.type = type;
}

// Ends the handling of a request once its response has gone out: every request dropped meanwhile is
// answered with Error and its own type, in arrival order, then the receiver may store the next one.
// The check of the count and the end of `busy` are one step, so a request dropped in between cannot go
// unanswered.
void wifi_finish_request(Wifi* instance) {
    for (;;) {
        int32_t lock = tovi_kernel_lock();
        uint32_t dropped = instance->dropped;
        uint8_t type = instance->dropped_types[instance->dropped_first];
        if (dropped == 0) {
            instance->busy = false;
        } else {
            instance->dropped = dropped - 1;
            instance->dropped_first = (instance->dropped_first + 1) % WIFI_DROPPED_MAX;
        }
        tovi_kernel_restore_lock(lock);
        if (dropped == 0) return;

        TOVI_LOG_E(TAG, "Multiple Wifi events");
        wifi_begin_response(instance, type);
        instance->response.status = WifiStatusError;
        wifi_send_response(instance);
    }
}

void wifi_respond(Wifi* instance, sl_status_t status) {
    instance->response.status = (uint8_t)wifi_decode_sl_status(status);
    wifi_send_response(instance);
}

void wifi_handle_request(Wifi* instance) {
    wifi_begin_response(instance, instance->request.type);
    if (!instance->request_valid || !wifi_request_is_valid(&instance->request)) {
        TOVI_LOG_E(TAG, "Invalid Wifi request");
        instance->response.status = WifiStatusError;
        wifi_send_response(instance);
    } else {
        wifi_request_handlers[instance->request.type](instance);
    }
    // The connection attempt has ended: the passphrase leaves the request buffer.
    if (instance->request.type == WifiRequestTypeConnect)
        memset(instance->request.connect_request.credentials.passphrase, 0,
               sizeof(instance->request.connect_request.credentials.passphrase));
    if (!instance->awaiting_scan) wifi_finish_request(instance);
}

// The station lost its access point without being asked: what Disconnect would have left behind.
void wifi_handle_link_lost(Wifi* instance) {
    if (instance->state != WifiStateUp) return;
    TOVI_LOG_W(TAG, "Wifi connection lost");
    if (!wifi_net_netif_down())
        TOVI_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)SL_STATUS_FAIL);
    wifi_set_state(instance, WifiStateDown);
}

}  // namespace

const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,    wifi_deinit_request_handler,     wifi_scan_request_handler,
    wifi_connect_request_handler, wifi_disconnect_request_handler, wifi_get_info_request_handler,
};

// The service, for the state's reader; set before the record "wifi" exists.
static Wifi* volatile wifi_instance;

WifiState wifi_get_state(void) {
    Wifi* instance = wifi_instance;
    return instance != NULL ? *(volatile WifiState*)&instance->state : WifiStateDeinit;
}

int32_t wifi_srv(void* arg) {
    Wifi* instance = wifi_alloc();
    tovi_event_loop_run(instance->event_loop);
    return 0;
}

Wifi* wifi_alloc(void) {
    Wifi* instance = (Wifi*)calloc(1, sizeof(Wifi));
    instance->event_loop = tovi_event_loop_alloc();
    instance->event_pubsub = tovi_pubsub_alloc();
    instance->intercom = (Intercom*)tovi_record_open("intercom");
    instance->tcpip_lock = tovi_semaphore_alloc(1, 0);
    instance->state = WifiStateDeinit;
    instance->sender = INTERCOM_SENDER_INIT(TAG, "Response");

    tovi_record_open("network");
    wifi_net_tcpip_init(instance);

    // Every object exists now: the receivers and the kit's callbacks may run.
    tovi_event_loop_set_custom_event_callback(instance->event_loop, wifi_custom_event_callback, instance);
    sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, instance);
    sl_wifi_set_callback(SL_WIFI_JOIN_EVENTS, wifi_join_callback, instance);
    intercom_set_rx_callback(instance->intercom, IntercomChannelWifi, wifi_intercom_rx_callback, instance);
    intercom_set_rx_callback(instance->intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             instance);

    wifi_instance = instance;
    tovi_record_create("wifi", instance->event_pubsub);
    return instance;
}

// On "IntercomRxSrv": keep the request being handled, store a new one only when idle.
void wifi_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    tovi_assert(context);
    Wifi* instance = (Wifi*)context;
    const uint8_t type = data_size > 0 ? ((const uint8_t*)data)[0] : 0xFF;
    // The check of `busy` and the queueing of a dropped type are one step with wifi_finish_request's.
    int32_t lock = tovi_kernel_lock();
    const bool busy = instance->busy;
    if (busy) {
        const uint32_t dropped = instance->dropped;
        if (dropped < WIFI_DROPPED_MAX) {
            instance->dropped_types[(instance->dropped_first + dropped) % WIFI_DROPPED_MAX] = type;
            instance->dropped = dropped + 1;
        } else {
            instance->dropped_lost = instance->dropped_lost + 1;
        }
    }
    instance->busy = true;
    tovi_kernel_restore_lock(lock);
    if (busy) {
        tovi_event_loop_set_custom_event(instance->event_loop, WIFI_EVENT_REQUEST_DROPPED);
        return;
    }
    if (data_size == sizeof(WifiRequest)) {
        memcpy(&instance->request, data, sizeof(WifiRequest));
        instance->request_valid = true;
    } else {
        instance->request.type = type;
        instance->request_valid = false;
    }
    tovi_event_loop_set_custom_event(instance->event_loop, WIFI_EVENT_REQUEST);
}

void wifi_custom_event_callback(uint32_t events, void* context) {
    tovi_assert(context);
    Wifi* instance = (Wifi*)context;
    if (events & WIFI_EVENT_LINK_LOST) wifi_handle_link_lost(instance);
    if ((events & WIFI_EVENT_SCAN_DONE) && instance->awaiting_scan) {
        instance->awaiting_scan = false;
        wifi_prepare_scan_response(&instance->response);
        wifi_send_response(instance);
        wifi_finish_request(instance);
    }
    if (events & WIFI_EVENT_REQUEST) wifi_handle_request(instance);
    // WIFI_EVENT_REQUEST_DROPPED only wakes the loop: drops are answered when the current request ends
    // (the main controller's protocol keeps one request at a time).
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
    tovi_assert(context);
    Wifi* instance = (Wifi*)context;
    sl_status_t status = 0;
    if (event >= SL_WIFI_EVENT_FAIL_INDICATION) {
        instance->response.status = (uint8_t)wifi_decode_sl_status(*(const sl_status_t*)data);
        status = 1;
    } else {
        instance->response.status = WifiStatusOk;
    }
    tovi_event_loop_set_custom_event(instance->event_loop, WIFI_EVENT_SCAN_DONE);
    return status;
}

// On the kit's event thread: a join event with the failure flag is a lost connection.
sl_status_t wifi_join_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
    tovi_assert(context);
    Wifi* instance = (Wifi*)context;
    if (event >= SL_WIFI_EVENT_FAIL_INDICATION)
        tovi_event_loop_set_custom_event(instance->event_loop, WIFI_EVENT_LINK_LOST);
    return SL_STATUS_OK;
}

void wifi_set_state(Wifi* instance, WifiState state) {
    if (instance->state == state) return;
    instance->state = state;
    tovi_pubsub_publish(instance->event_pubsub, &instance->state);
}

// A response the link does not take in time is lost (logged once per outage, counted): the main
// controller's request times out on its side, and the service goes on with the next one.
void wifi_send_response(Wifi* instance) {
    intercom_sender_send(&instance->sender, instance->intercom, IntercomChannelWifi, &instance->response,
                         sizeof(WifiResponse), tovi_ms_to_ticks(kResponseWaitMs));
}

void wifi_prepare_scan_response(WifiResponse* response) {
    sl_wifi_extended_scan_result_t* results = (sl_wifi_extended_scan_result_t*)malloc(
        WIFI_SCAN_RESULTS_MAX * sizeof(sl_wifi_extended_scan_result_t));
    uint16_t count = 0;
    sl_wifi_extended_scan_parameters_t parameters = {};
    parameters.scan_results = results;
    parameters.array_length = WIFI_SCAN_RESULTS_MAX;
    parameters.result_count = &count;
    sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if (status != SL_STATUS_OK) {
        response->status = (uint8_t)wifi_decode_sl_status(status);
        count = 0;
    } else if (count > WIFI_SCAN_RESULTS_MAX) {
        count = WIFI_SCAN_RESULTS_MAX;
    }
    for (uint16_t i = 0; i < count; i++) {
        WifiScanResult* entry = &response->scan_results.data[i];
        memset(entry->ssid, 0, sizeof(entry->ssid));
        strncpy(entry->ssid, (const char*)results[i].ssid, sizeof(entry->ssid));
        entry->ssid[sizeof(entry->ssid) - 1] = '\0';
        entry->security_mode = results[i].security_mode;
        entry->rssi = results[i].rssi;
    }
    response->scan_results.count = (uint8_t)count;
    sli_wifi_flush_scan_results_database();
    free(results);
}

// ---- Handlers ----

// Init takes the service's hold of the network processor. Found up already (another user booted it,
// or a second Init), it still answers AlreadyInitialized, but reads the MAC and moves to Down: the
// main controller needs the MAC for its own frames, and the radio works.
void wifi_init_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "Init");
    const bool held_before = tovi_hal_nwp_is_held_by(ToviHalNwpUserWifi);
    sl_status_t status = tovi_hal_nwp_hold(ToviHalNwpUserWifi);
    if (status != SL_STATUS_OK && status != SL_STATUS_ALREADY_INITIALIZED) {
        TOVI_LOG_E(TAG, "Failed to initialise Wifi: %lX", (unsigned long)status);
        wifi_respond(instance, status);
        return;
    }
    sl_status_t mac_status =
        sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, (sl_mac_address_t*)&instance->response.hw_address);
    if (mac_status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to get MAC address: %lX", (unsigned long)mac_status);
        if (!held_before) tovi_hal_nwp_release(ToviHalNwpUserWifi);
        wifi_respond(instance, mac_status);
        return;
    }
    if (instance->state == WifiStateDeinit) wifi_set_state(instance, WifiStateDown);
    wifi_respond(instance, status);
}

// Deinit takes the local interface down (with the station's connection) before it gives up the
// service's hold; the processor stays up while another user holds it.
void wifi_deinit_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "Deinit");
    sl_status_t status;
    if (!tovi_hal_nwp_is_held_by(ToviHalNwpUserWifi)) {
        status = SL_STATUS_NOT_INITIALIZED;
    } else {
        if (instance->state == WifiStateUp) {
            sl_status_t down = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
            if (down != SL_STATUS_OK)
                TOVI_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)down);
        }
        status = tovi_hal_nwp_release(ToviHalNwpUserWifi);
    }
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to deinitialise Wifi: %lX", (unsigned long)status);
    } else {
        wifi_set_state(instance, WifiStateDeinit);
    }
    wifi_respond(instance, status);
}

void wifi_scan_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    // The kit keeps one scan callback, and a factory command ("wifi_cli_test") may have taken it since
    // the service started: take it back for this scan.
    sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, instance);
    // The answer reads the kit's result database, which keeps what another user's scan left there
    // (that command reads its results from the callback): empty it first, so each network comes once.
    sli_wifi_flush_scan_results_database();
    // Set before the call: the kit may end the scan before it returns.
    instance->awaiting_scan = true;
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &configuration);
    if (status == SL_STATUS_IN_PROGRESS) return;
    instance->awaiting_scan = false;
    TOVI_LOG_E(TAG, "Failed to start Wifi scan: %lX", (unsigned long)status);
    wifi_respond(instance, status);
}

void wifi_connect_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "Connect");
    if (instance->state == WifiStateUp) {
        TOVI_LOG_E(TAG, "Wifi already connected");
        wifi_respond(instance, SL_STATUS_SI91X_ALREADY_CONNECTED);
        return;
    }
    const WifiConnectRequest* request = &instance->request.connect_request;
    const WifiSecurityMode security = (WifiSecurityMode)request->credentials.security_mode;

    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    profile.config.security = wifi_encode_security_mode(security);
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    profile.ip.mode = wifi_encode_ip_management((WifiIpManagement)request->ip.mgmt);
    profile.ip.type = wifi_encode_ip_version((WifiIpType)request->ip.type);
    if (request->ip.mgmt == WifiIpManagementStatic) {
        memcpy(profile.ip.ip.v4.ip_address.bytes, request->ip.ip4.address.bytes, 4);
        memcpy(profile.ip.ip.v4.gateway.bytes, request->ip.ip4.gateway.bytes, 4);
        memcpy(profile.ip.ip.v4.netmask.bytes, request->ip.ip4.mask.bytes, 4);
        memcpy(profile.ip.ip.v6.link_local_address.bytes, request->ip.ip6.local.bytes, 16);
        memcpy(profile.ip.ip.v6.global_address.bytes, request->ip.ip6.global.bytes, 16);
        memcpy(profile.ip.ip.v6.gateway.bytes, request->ip.ip6.gateway.bytes, 16);
    }
    wifi_encode_ssid(&profile.config.ssid, request->credentials.ssid);

    sl_status_t status =
        sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID, &profile);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to set Wifi profile: %lX", (unsigned long)status);
        wifi_respond(instance, status);
        return;
    }
    if (security != WifiSecurityModeOpen) {
        const char* passphrase = request->credentials.passphrase;
        status =
            sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, passphrase,
                                  (uint32_t)strnlen(passphrase, sizeof(request->credentials.passphrase)));
        if (status != SL_STATUS_OK) {
            TOVI_LOG_E(TAG, "Failed to set Wifi passphrase: %lX", (unsigned long)status);
            wifi_respond(instance, status);
            return;
        }
    }
    for (int attempt = 0; attempt < 3; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID);
        if (status == SL_STATUS_OK) break;
        tovi_delay_ms(250);
    }
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to bring Wifi interface UP: %lX", (unsigned long)status);
    } else {
        wifi_set_state(instance, WifiStateUp);
    }
    wifi_respond(instance, status);
}

void wifi_disconnect_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "Disconnect");
    sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)status);
    } else {
        wifi_set_state(instance, WifiStateDown);
    }
    wifi_respond(instance, status);
}

void wifi_get_info_request_handler(Wifi* instance) {
    TOVI_LOG_D(TAG, "GetInfo");
    WifiInfo* info = &instance->response.info;
    info->state = (uint8_t)instance->state;
    sl_status_t status = SL_STATUS_OK;
    if (instance->state == WifiStateUp) {
        sl_net_wifi_client_profile_t profile;
        memset(&profile, 0, sizeof(profile));
        status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID,
                                    &profile);
        if (status != SL_STATUS_OK) {
            TOVI_LOG_E(TAG, "Failed to get Wifi profile: %lX", (unsigned long)status);
        } else {
            wifi_decode_ssid(info->ssid, &profile.config.ssid);
            wifi_decode_ip_config(&info->ip_config, &profile.ip);
            // The station's own link-local address lives in the interface, not in the stored
            // profile: the main controller needs it to reach the station. Set once when the
            // interface comes up, so reading it here races with nothing.
            if (info->ip_config.type == WifiIpTypeV6 &&
                !ip6_addr_isinvalid(netif_ip6_addr_state(&instance->netif, 0))) {
                memcpy(info->ip_config.ip6.local.bytes, netif_ip6_addr(&instance->netif, 0)->addr, 16);
            }
            info->securiy_mode =
                (uint8_t)wifi_decode_security_mode((sl_wifi_security_t)profile.config.security);
        }
    }
    wifi_respond(instance, status);
}
