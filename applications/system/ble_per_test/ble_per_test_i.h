// Inside "ble_per_test": its record, tables, start and stop, the "stop" sub-command and the status
// thread, for its tests.
#pragma once

#include <stdint.h>

#include <ble_app_frame/ble_app_frame.h>
#include <cli/shell/cli_shell.h>
#include <rsi_ble.h>
#include <sl_wifi.h>

typedef uint8_t BLEPerTestState;
enum {
    BLEPerTestStateIdle = 0,
    BLEPerTestStateTx = 1,
    BLEPerTestStateRx = 2,
};

// A row of an option table: its name and the code the radio takes.
typedef struct {
    const char* name;
    uint8_t value;
} BLEPerTestOption;

typedef struct {
    BleAppFrame frame;  // its shell, text, exit flag and hold; the worker is the status thread
    BLEPerTestState state;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[6];
    rsi_ble_per_transmit_t rsi_ble_per_tx;
    rsi_ble_per_receive_t rsi_ble_per_rx;
    rsi_bt_per_stats_t per_stats;
} BLEPerTestApp;

#define BLE_PER_TEST_PHY_RATES 4
#define BLE_PER_TEST_TRANSMIT_MODES 3
#define BLE_PER_TEST_HOPPING_MODES 3
#define BLE_PER_TEST_PAYLOAD_TYPES 8
extern const BLEPerTestOption ble_per_test_phy_rate[BLE_PER_TEST_PHY_RATES];
extern const BLEPerTestOption ble_per_test_transmit_mode[BLE_PER_TEST_TRANSMIT_MODES];
extern const BLEPerTestOption ble_per_test_hopping_mode[BLE_PER_TEST_HOPPING_MODES];
extern const BLEPerTestOption ble_per_test_payload_type[BLE_PER_TEST_PAYLOAD_TYPES];
extern const sl_wifi_device_configuration_t ble_per_test_configuration;
// The period of the status thread's statistics.
#define BLE_PER_TEST_STATUS_PERIOD_MS 500

void ble_per_test_motd(void* context);
void* ble_per_test_app_start(CliShell* shell);
void ble_per_test_app_stop(void* record);

void ble_per_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context);

void ble_per_test_app_show_status_start(BLEPerTestApp* app);
void ble_per_test_app_show_status_stop(BLEPerTestApp* app);
