// Inside "ble_ibeacon": its record, data, frame operations and radio callbacks, for its tests.
#pragma once

#include <stdint.h>

#include <ble_app_frame/ble_app_frame.h>
#include <cli/shell/cli_shell.h>
#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <sl_wifi.h>

typedef uint8_t BLETestState;
enum {
    BLETestStateIdle = 0,
};

// The worker's thread flags.
#define BLE_IBEACON_FLAG_CONNECTED 0x1u
#define BLE_IBEACON_FLAG_DISCONNECTED 0x2u
#define BLE_IBEACON_FLAG_STOP 0x4u

#define BLE_IBEACON_ADV_DATA_LEN 30
#define BLE_IBEACON_SCAN_RSP_LEN 31

typedef struct {
    BLETestState state;
    BleAppFrame frame;  // its shell, text, exit flag and the worker
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t rsi_app_resp_device_state;
    int8_t rsi_app_resp_rssi;
    rsi_ble_event_conn_status_t rsi_app_connected_device;
    rsi_ble_event_disconnect_t rsi_app_disconnected_device;
    uint8_t str_remote_address[RSI_DEV_ATTR_LEN];
} BLETiBeaconApp;

extern BLETiBeaconApp* ble_ibeacon_app_instance;
extern const sl_wifi_device_configuration_t ble_ibeacon_configuration;

// The data the worker advertises: the beacon, then the scan response with the name.
void ble_ibeacon_app_prepare_adv_data(uint8_t data[BLE_IBEACON_ADV_DATA_LEN]);
void ble_ibeacon_app_prepare_scan_rsp_data(uint8_t data[BLE_IBEACON_SCAN_RSP_LEN]);

void ble_ibeacon_motd(void* context);

void rsi_ble_simple_peripheral_on_conn_status_event(rsi_ble_event_conn_status_t* conn);
void rsi_ble_simple_peripheral_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn);
void rsi_ble_simple_peripheral_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason);
