// Inside "ble_test": its record, tables, start and stop, and the "stop" sub-command, for its tests.
#pragma once

#include <stdint.h>

#include <ble_app_frame/ble_app_frame.h>
#include <cli/shell/cli_shell.h>
#include <sl_wifi.h>

typedef uint8_t BLETestState;
enum {
    BLETestStateIdle = 0,
    BLETestStateTx = 1,
    BLETestStateRx = 2,
};

typedef struct {
    const char* rate_name;
    uint8_t rate_value;
} BLETestPhy;

typedef struct {
    const char* payload_type_name;
    uint8_t payload_type_value;
} BLETestPayloadType;

typedef struct {
    BleAppFrame frame;  // its shell, text, exit flag and hold; no worker
    BLETestState state;
    sl_wifi_firmware_version_t fw_version;
    uint8_t rsi_app_resp_get_dev_addr[6];
    uint8_t local_dev_addr[18];
    uint8_t channel;
    uint8_t phy;
    uint8_t payload_len;
    uint8_t payload_type;
} BLETestApp;

#define BLE_TEST_PHY_RATES 4
#define BLE_TEST_PAYLOAD_TYPES 8
extern const BLETestPhy ble_test_phy_rate[BLE_TEST_PHY_RATES];
extern const BLETestPayloadType ble_test_payload_type[BLE_TEST_PAYLOAD_TYPES];
extern const sl_wifi_device_configuration_t ble_test_configuration;

void ble_test_motd(void* context);
void* ble_test_app_start(CliShell* shell);
void ble_test_app_stop(void* record);

void ble_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context);
