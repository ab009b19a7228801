// "ble_test" (see ble_test.h). The network processor is held through the bring-up's hold count with
// the Bluetooth-only boot configuration; a processor that another user holds already is refused
// (0x12) and left to that user. Leaving the shell ends a test still running before the hold goes, as
// the processor may stay up for another holder.
#include <ble_test/ble_test.h>

#include <stdio.h>

#include <ble_app_frame/ble_app_frame.h>
#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <shell_app/shell_app.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "ble_test_i.h"

// Offers a nested shell for the radio's Bluetooth Low Energy transmit and receive test modes,
// built on a shared frame that carries the shell, the exit flag and the processor hold. Starting
// returns a record that each sub-command and the stop receive again. The setting commands go
// through one table of bounds and setters and only change that record; start_test hands the values
// to the radio. The record's state keeps the two apart, as settings and starts need Idle and a
// started test stays marked until "stop" or the leaving of the shell.
#define TAG "BLETestApp"

// The code is the row plus one: "phy_rate 0" stores 1 for 1Mbps and "phy_rate 3" stores 4 for
// 500Kbps. The setter and phy_name convert between the two.
const BLETestPhy ble_test_phy_rate[BLE_TEST_PHY_RATES] = {
    {"1Mbps", 1},
    {"2Mbps", 2},
    {"125Kbps", 3},
    {"500Kbps", 4},
};

// Row and code must stay equal, since start_test indexes this table with the stored code when it
// prints the payload's name.
const BLETestPayloadType ble_test_payload_type[BLE_TEST_PAYLOAD_TYPES] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// Bluetooth only.
const sl_wifi_device_configuration_t ble_test_configuration =
    ble_app_frame_boot_configuration(SL_WIFI_SYSTEM_BLE_MODE, 0x80000004, 1);

namespace {

// With these defaults "tx" runs at 2434 MHz and 1Mbps with 32 bytes of PRBS9.
constexpr uint8_t kDefaultChannel = 16;
constexpr uint8_t kDefaultPhy = 1;
constexpr uint8_t kDefaultPayloadLength = 32;
constexpr uint8_t kDefaultPayloadType = 0;

BLETestApp* record_of(void* record) {
    return (BLETestApp*)record;
}

// The settings, in the order of SettingRow.
const ShellAppSetting kSettings[] = {
    {"Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing", 0, 39, nullptr, nullptr,
     [](void* record, uint8_t channel) { record_of(record)->channel = channel; }, nullptr},
    {"Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps", 0, BLE_TEST_PHY_RATES - 1,
     nullptr, nullptr,
     [](void* record, uint8_t index) { record_of(record)->phy = ble_test_phy_rate[index].rate_value; },
     nullptr},
    {"Usage: payload_len <1..251>\r\n  Payload length", 1, 251, nullptr, nullptr,
     [](void* record, uint8_t length) { record_of(record)->payload_len = length; }, nullptr},
    {"Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
     "11111111, 5: 00000000, 6: 00001111, 7: 01010101",
     0, BLE_TEST_PAYLOAD_TYPES - 1, nullptr, nullptr,
     [](void* record, uint8_t index) {
         // The row's bounds, 0 to BLE_TEST_PAYLOAD_TYPES - 1, have to hold before this runs, as
         // the index is used unchecked.
         record_of(record)->payload_type = ble_test_payload_type[index].payload_type_value;
     },
     nullptr},
};
// Each value is the position of its row in kSettings. The compiler does not compare them, so both
// have to be changed together.
enum SettingRow : size_t { SettingChannel, SettingPhyRate, SettingPayloadLength, SettingPayloadType };

// A setting sub-command, in the state Idle.
template <SettingRow Row>
void setting_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    // The template argument fixes the row, which lets one body serve all four setting commands.
    // With Idle as the required state, the stored values stay those of the running test.
    shell_app_apply_setting(&kSettings[Row], record_of(context)->state, BLETestStateIdle, args, context);
}

// Channels lie 2 MHz apart from 2402 MHz: 16 gives 2434 and 39 gives 2480.
unsigned frequency_mhz(uint8_t channel) {
    return 2402u + 2u * channel;
}

// Searches by code, as the code is not the row. The empty text for an unknown code keeps the "%s"
// of the callers valid.
const char* phy_name(uint8_t phy) {
    for (const BLETestPhy& row : ble_test_phy_rate) {
        if (row.rate_value == phy) return row.rate_name;
    }
    return "";
}

// "tx" and "rx": from Idle, the test's state, then the test on the radio. A refused test keeps its
// state until "stop".
void start_test(BLETestApp* app, BLETestState test) {
    if (app->state != BLETestStateIdle) {
        printf("\x1b[31mInvalid state\x1b[0m");
        return;
    }
    // Marked before the radio is asked, so "stop" or leaving the shell sends the end request even
    // for a start that reported a failure.
    app->state = test;
    const bool tx = test == BLETestStateTx;
    // Length and payload type go to the transmission alone; a reception takes just the channel and
    // the PHY from the record.
    const int32_t status =
        tx ? rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type)
           : rsi_ble_rx_test_mode(app->channel, app->phy, 0);
    if (status != 0) {
        printf("%s", tx ? "\x1b[31mFailed to start Tx test mode\x1b[0m"
                        : "\x1b[31mFailed to start Rx test mode\x1b[0m");
        return;
    }
    if (tx) {
        printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s",
               (int)frequency_mhz(app->channel), phy_name(app->phy), app->payload_len,
               ble_test_payload_type[app->payload_type].payload_type_name);
    } else {
        printf("Rx test mode started. Channel:%dMhz, Phy:%s", (int)frequency_mhz(app->channel),
               phy_name(app->phy));
    }
}

// Makes one plain function per test, the form the command table needs, with the state to enter
// fixed at compile time.
template <BLETestState Test>
void test_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    start_test((BLETestApp*)context, Test);
}

// The null row must stay last: it marks the end, as no length goes with the table.
const ShellAppCommand kCommands[] = {
    {"tx", test_cmd<BLETestStateTx>},
    {"rx", test_cmd<BLETestStateRx>},
    {"stop", ble_test_stop_cmd},
    {"channel", setting_cmd<SettingChannel>},
    {"phy_rate", setting_cmd<SettingPhyRate>},
    {"payload_len", setting_cmd<SettingPayloadLength>},
    {"payload_type", setting_cmd<SettingPayloadType>},
    {nullptr, nullptr},
};

// The prompt word is "ble_per", the packet-error-rate test's: the device's own, kept as it has it.
const ShellAppDescriptor kBleTestApp = {
    ShellAppOrderShellFirst, "ble_per", ble_test_motd, ble_test_app_start,
    ble_test_app_stop,       kCommands, nullptr,
};

// The helper sets up the frame; the fields here are the app's own. The record is freed by
// ble_app_frame_record_free, which also gives back the hold.
BLETestApp* record_alloc(CliShell* shell) {
    BLETestApp* app = ble_app_frame_record_alloc<BLETestApp>(shell);
    app->state = BLETestStateIdle;
    app->channel = kDefaultChannel;
    app->phy = kDefaultPhy;
    app->payload_len = kDefaultPayloadLength;
    app->payload_type = kDefaultPayloadType;
    return app;
}

}  // namespace

void ble_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kBleTestApp, pipe);
}

void ble_test_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to BLE Test shell! |\r");
    puts("Tests the BLE GAP peripheral role.\r");
}

// The caller gets a record it must later pass to ble_test_app_stop, or nullptr when the hold or
// the address failed and the record is already freed.
void* ble_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    BLETestApp* app = record_alloc(shell);
    BleAppFrame* frame = &app->frame;
    // Has to come first, since the version and address reads below need the processor up with
    // Bluetooth.
    sl_status_t status = ble_app_frame_hold(frame, &ble_test_configuration);
    if (status != SL_STATUS_OK) {
        BLE_APP_NOTIFY(frame, "Wi-Fi Initialization Failed, Error Code : 0x%lX", (unsigned long)status);
        // Frees the record and frame, so the notification goes before it and nothing may use them
        // after it.
        ble_test_app_stop(app);
        return nullptr;
    }
    BLE_APP_NOTIFY(frame, "Wi-Fi initialization is successful");
    // The version only notifies.
    ble_app_frame_read_version(frame, &app->fw_version, "Firmware version Failed, Error Code : 0x%lX");
    // Unlike the version, the address is required: without it the start is undone.
    status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (status != SL_STATUS_OK) {
        BLE_APP_NOTIFY(frame, "Get local device address failed = %lx", (unsigned long)status);
        ble_test_app_stop(app);
        return nullptr;
    }
    // Converts the six raw bytes to printable text, kept in the record beside them.
    rsi_6byte_dev_address_to_ascii(app->local_dev_addr, app->rsi_app_resp_get_dev_addr);
    BLE_APP_NOTIFY(frame, "Local device address %s", (const char*)app->local_dev_addr);
    return app;
}

void ble_test_app_stop(void* record) {
    BLETestApp* app = (BLETestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    // Set before the record goes, so that a notification watching this flag can give up.
    app->frame.exit = true;
    // Another holder may keep the processor up after this hold goes: the radio must not go on
    // testing for it.
    if (app->state != BLETestStateIdle) {
        // Passed because the call returns a count through it; on leaving, only the status is
        // logged.
        uint16_t packets = 0;
        const int32_t status = rsi_ble_end_test_mode(&packets);
        TOVI_LOG_I(TAG, "Test mode ended: 0x%08lX", (unsigned long)status);
        app->state = BLETestStateIdle;
    }
    // The hold its start took goes with the record.
    ble_app_frame_record_free(app);
}

void ble_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = (BLETestApp*)context;
    if (app->state != BLETestStateTx && app->state != BLETestStateRx) {
        printf("\x1b[31mInvalid state\x1b[0m");
        return;
    }
    // Holds the number of packets the radio reports, shown when the ended test was a reception.
    uint16_t packets = 0;
    const int32_t status = rsi_ble_end_test_mode(&packets);
    if (status != 0) {
        printf("\x1b[31mFailed to stop test mode\x1b[0m");
    } else if (app->state == BLETestStateTx) {
        printf("Tx mode stopped");
    } else {
        printf("Rx mode stopped, number of packets: %d", packets);
    }
    // Back to Idle whatever the radio answered, which lets settings and starts through again. It
    // comes last because the texts above still depend on the old state.
    app->state = BLETestStateIdle;
}
