// "ble_ibeacon" (see ble_ibeacon.h). The start only starts the worker, an advertising worker of
// ble_app_frame: it takes the shell applications' hold on the network processor with the beacon's boot
// configuration, sets up and starts advertising, and reacts to the radio's connection events until
// the stop. A processor that
// another user holds already is reported (0x12) and left to that user; a set-up step that fails is
// reported and ends the worker, which gives its hold back, so the stop always finds a thread that
// ends. The radio callbacks run on the kit's event thread: they only copy the event and set a flag.
#include <ble_ibeacon/ble_ibeacon.h>

#include <stdio.h>
#include <string.h>

#include <ble_app_frame/ble_app_frame.h>
#include <shell_app/shell_app.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/thread.h>

#include "ble_ibeacon_i.h"

#define TAG "BLEiBeaconApp"

// The company identifier of the manufacturer-specific data: a build setting.
#ifndef BLE_IBEACON_COMPANY_ID
#define BLE_IBEACON_COMPANY_ID 0xFFFF
#endif

BLETiBeaconApp* ble_ibeacon_app_instance = nullptr;

const sl_wifi_device_configuration_t ble_ibeacon_configuration =
    ble_app_frame_boot_configuration(SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x80000004, 0x04000001);

namespace {

constexpr char kLocalName[] = "iBeaconKVX";
constexpr uint32_t kWaitMask =
    BLE_IBEACON_FLAG_CONNECTED | BLE_IBEACON_FLAG_DISCONNECTED | BLE_IBEACON_FLAG_STOP;
// Between two refused restarts of advertising.
constexpr uint32_t kRestartPauseMs = 100;

const uint8_t kProximityUuid[16] = {0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD,
                                    0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06};

#define NOTIFY(app, ...) BLE_APP_NOTIFY(&(app)->frame, __VA_ARGS__)

// Until advertising runs again, a pause between refusals; false when the stop came first (its flag
// is taken here).
bool restart_advertising(BLETiBeaconApp* app) {
    while (!app->frame.exit) {
        const int32_t status = rsi_ble_start_advertising();
        if (status == 0) {
            NOTIFY(app, "Start advertising ...");
            return true;
        }
        NOTIFY(app, "Failed to start advertising, error code : %lx", (unsigned long)status);
        const uint32_t flags =
            tovi_thread_flags_wait(BLE_IBEACON_FLAG_STOP, ToviFlagWaitAny, kRestartPauseMs);
        if (!(flags & ToviFlagError) && (flags & BLE_IBEACON_FLAG_STOP)) return false;
    }
    return false;
}

// Boot to the first advertising; false when a step failed (reported).
bool set_up(void* context) {
    BLETiBeaconApp* app = (BLETiBeaconApp*)context;
    sl_wifi_firmware_version_t version = {};
    ble_app_frame_read_version(&app->frame, &version, "Firmware version Failed, Error Code : 0x%lX");
    rsi_ble_gap_register_callbacks(nullptr, rsi_ble_simple_peripheral_on_conn_status_event,
                                   rsi_ble_simple_peripheral_on_disconnect_event, nullptr, nullptr, nullptr,
                                   rsi_ble_simple_peripheral_on_enhance_conn_status_event, nullptr, nullptr,
                                   nullptr);
    int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (result != 0) {
        NOTIFY(app, "Get local device address failed = %lx", (unsigned long)result);
        return false;
    }
    uint8_t text[RSI_DEV_ATTR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(text, app->rsi_app_resp_get_dev_addr);
    NOTIFY(app, "Local device address %s", (const char*)text);
    result = rsi_bt_set_local_name((const uint8_t*)kLocalName);
    if (result != 0) {
        NOTIFY(app, "Failed to set local name, error code : %lx", (unsigned long)result);
        return false;
    }
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        NOTIFY(app, "Failed to get local name, error code : %lx", (unsigned long)result);
        return false;
    }
    // The answer's name is not terminated when it fills the field.
    NOTIFY(app, "Local name set to: %.*s",
           (int)strnlen((const char*)app->rsi_app_resp_get_local_name.name,
                        sizeof(app->rsi_app_resp_get_local_name.name)),
           (const char*)app->rsi_app_resp_get_local_name.name);

    uint8_t adv[BLE_IBEACON_ADV_DATA_LEN];
    ble_ibeacon_app_prepare_adv_data(adv);
    NOTIFY(app, "Start advertising ...");
    result = rsi_ble_set_advertise_data(adv, sizeof(adv));
    if (result != 0) {
        // Goes on: the scan response and advertising may still work.
        NOTIFY(app, "Set Advertise Data Failed, error code : %lx", (unsigned long)result);
    } else {
        NOTIFY(app, "Set Advertise Data Success");
    }
    uint8_t rsp[BLE_IBEACON_SCAN_RSP_LEN];
    ble_ibeacon_app_prepare_scan_rsp_data(rsp);
    result = rsi_ble_set_scan_response_data(rsp, sizeof(rsp));
    if (result != 0) {
        NOTIFY(app, "Set Scan Response Data Failed, error code : %lx", (unsigned long)result);
        return false;
    }
    NOTIFY(app, "Set Scan Response Data Success");
    result = rsi_ble_start_advertising();
    if (result != 0) {
        NOTIFY(app, "Failed to start advertising, error code : %lx", (unsigned long)result);
        return false;
    }
    NOTIFY(app, "Start advertising ...");
    return true;
}

void on_connected(BLETiBeaconApp* app) {
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, app->rsi_app_connected_device.dev_addr);
    if (rsi_bt_get_rssi(app->rsi_app_connected_device.dev_addr, &app->rsi_app_resp_rssi) != 0) return;
    NOTIFY(app, "Connected to address : %s RSSI : %d", (const char*)app->str_remote_address,
           app->rsi_app_resp_rssi);
}

// False when the stop came while advertising was being restarted.
bool on_disconnected(BLETiBeaconApp* app) {
    NOTIFY(app, "Disconnected");
    rsi_ble_get_device_state(&app->rsi_app_resp_device_state);
    return restart_advertising(app);
}

void worker_loop(void* context) {
    BLETiBeaconApp* app = (BLETiBeaconApp*)context;
    while (!app->frame.exit) {
        const uint32_t flags = tovi_thread_flags_wait(kWaitMask, ToviFlagWaitAny, ToviWaitForever);
        if (flags & ToviFlagError) continue;
        if (flags & BLE_IBEACON_FLAG_CONNECTED) on_connected(app);
        if (flags & BLE_IBEACON_FLAG_DISCONNECTED) {
            if (!on_disconnected(app)) break;
        }
        if (flags & BLE_IBEACON_FLAG_STOP) break;
    }
}

const BleAppAdvertiser kAdvertiser = {TAG,
                                      "BLEiBeaconAppWorker",
                                      &ble_ibeacon_configuration,
                                      "Wi-Fi Initialization Failed, Error Code : 0x%lX",
                                      "Wi-Fi coex mode initialization is successful",
                                      set_up,
                                      worker_loop,
                                      BLE_IBEACON_FLAG_STOP};
const ShellAppDescriptor kBleIbeaconApp =
    ble_app_frame_advertiser_app<BLETiBeaconApp, ble_ibeacon_app_instance, kAdvertiser>("ibeacon",
                                                                                        ble_ibeacon_motd);

}  // namespace

void ble_ibeacon_app_prepare_adv_data(uint8_t data[BLE_IBEACON_ADV_DATA_LEN]) {
    const uint16_t company = (uint16_t)(BLE_IBEACON_COMPANY_ID);
    const uint8_t head[] = {0x02, 0x01, 0x02, 0x1A, 0xFF, (uint8_t)company, (uint8_t)(company >> 8),
                            0x02, 0x15};
    static_assert(sizeof(head) + sizeof(kProximityUuid) + 5 == BLE_IBEACON_ADV_DATA_LEN, "beacon layout");
    memcpy(data, head, sizeof(head));
    memcpy(data + sizeof(head), kProximityUuid, sizeof(kProximityUuid));
    uint8_t* tail = data + sizeof(head) + sizeof(kProximityUuid);
    tail[0] = 0x11;  // major
    tail[1] = 0x22;
    tail[2] = 0x33;  // minor
    tail[3] = 0x44;
    tail[4] = 0x33;  // measured power
}

void ble_ibeacon_app_prepare_scan_rsp_data(uint8_t data[BLE_IBEACON_SCAN_RSP_LEN]) {
    memset(data, 0, BLE_IBEACON_SCAN_RSP_LEN);
    const uint8_t head[] = {0x02, 0x01, 0x06, 0x0B, 0x09};
    memcpy(data, head, sizeof(head));
    memcpy(data + sizeof(head), kLocalName, sizeof(kLocalName) - 1);
}

void ble_ibeacon_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kBleIbeaconApp, pipe);
}

void ble_ibeacon_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to BLE iBeacon shell! |\r");
    puts(
        "This application emulates an iBeacon beacon named \"iBeaconKVX\" with the ability to connect to "
        "it\r");
}

namespace {

// A connection, by either event: what the worker shows of it.
template <typename ConnectionEvent>
void on_connection(const ConnectionEvent* conn) {
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (!app || !conn) return;
    app->rsi_app_connected_device.dev_addr_type = conn->dev_addr_type;
    memcpy(app->rsi_app_connected_device.dev_addr, conn->dev_addr, RSI_DEV_ADDR_LEN);
    app->rsi_app_connected_device.status = conn->status;
    ble_app_frame_wake(&app->frame, BLE_IBEACON_FLAG_CONNECTED);
}

}  // namespace

void rsi_ble_simple_peripheral_on_conn_status_event(rsi_ble_event_conn_status_t* conn) {
    on_connection(conn);
}

void rsi_ble_simple_peripheral_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn) {
    on_connection(conn);
}

void rsi_ble_simple_peripheral_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason) {
    (void)reason;
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (!app || !disconn) return;
    memcpy(app->rsi_app_disconnected_device.dev_addr, disconn->dev_addr, RSI_DEV_ADDR_LEN);
    app->rsi_app_disconnected_device.dev_type = disconn->dev_type;
    ble_app_frame_wake(&app->frame, BLE_IBEACON_FLAG_DISCONNECTED);
}
