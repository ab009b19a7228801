// "ble_test" (see ble_test.h). The network processor is held through the bring-up's hold count with
// the Bluetooth-only boot configuration; a processor that another user holds already is refused
// (0x12) and left to that user. Leaving the shell ends a test still running before the hold goes, as
// the processor may stay up for another holder.
#include <ble_test/ble_test.h>

#include <new>
#include <stdio.h>
#include <stdlib.h>

#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <shell_app/shell_app.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi_hal_nwp.h>

#include "ble_test_i.h"

// Runs a nested shell that starts and ends Bluetooth Low Energy test modes on the radio. Starting
// allocates the record, takes the processor hold and reads the version and address; the record is
// then the context of the sub-commands. Settings only store values in it, and "tx" or "rx" later
// pass them to the radio. The record's state allows settings and starts in Idle alone and makes
// "stop" or the leaving of the shell end the test. The hold is given back last, and only if this
// start took it.
#define TAG "BLETestApp"

// Commands pick a row from 0, while the radio's codes start at 1: "phy_rate 2" stores 3, which is
// 125Kbps. phy_name searches the codes to get back to the name.
const BLETestPhy ble_test_phy_rate[BLE_TEST_PHY_RATES] = {
    {"1Mbps", 1},
    {"2Mbps", 2},
    {"125Kbps", 3},
    {"500Kbps", 4},
};

// Each code must equal its row number, because ble_test_tx_cmd uses the stored code as an index
// into this table to print the name.
const BLETestPayloadType ble_test_payload_type[BLE_TEST_PAYLOAD_TYPES] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// The fields are filled by position, so the values must keep the order in which the structure
// declares them.
const sl_wifi_device_configuration_t ble_test_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_BLE_MODE, 0xB0, 0x80000004, 0x80000000, 0xA0480000, 0xC0000000,
     0x80000000, 0xC81E1A50, 0x802, 1},
    {0, 0, 0},
    0,
    0,
};

namespace {

// Channel 16 is 2434 MHz.
constexpr uint8_t kDefaultChannel = 16;
// A radio code, not a row: 1 is 1Mbps, the row chosen by "phy_rate 0".
constexpr uint8_t kDefaultPhy = 1;
constexpr uint8_t kDefaultPayloadLength = 32;
constexpr uint8_t kDefaultPayloadType = 0;

// The row of null pointers ends the table, which is handed to the shell without a length.
const ShellAppCommand kCommands[] = {
    {"tx", ble_test_tx_cmd},
    {"rx", ble_test_rx_cmd},
    {"stop", ble_test_stop_cmd},
    {"channel", ble_test_channel_cmd},
    {"phy_rate", ble_test_phy_rate_cmd},
    {"payload_len", ble_test_payload_len_cmd},
    {"payload_type", ble_test_payload_type_cmd},
    {nullptr, nullptr},
};

const ShellAppDescriptor kBleTestApp = {
    ShellAppOrderShellFirst, "ble_per", ble_test_motd, ble_test_app_start,
    ble_test_app_stop,       kCommands, nullptr,
};

// Supplies the app's state to the shared check, so one call covers both the state and the number.
// The callers store the value only on true and answer false with their usage text, whatever the
// reason was.
bool ble_test_generic_command_guard(BLETestApp* app, ToviString* args, BLETestState expected, uint8_t min,
                                    uint8_t max, uint8_t* out) {
    return shell_app_numeric_guard(app->state, expected, args, min, max, out);
}

// Channel 0 gives 2402 MHz, 16 gives 2434 and 39, the highest the channel command takes, 2480.
unsigned frequency_mhz(uint8_t channel) {
    return 2402u + 2u * channel;
}

// Turns a stored code back into its name by searching the table, as code and row differ by one. An
// unknown code gives an empty text, so the result can be printed without a null check.
const char* phy_name(uint8_t phy) {
    for (const BLETestPhy& row : ble_test_phy_rate) {
        if (row.rate_value == phy) return row.rate_name;
    }
    return "";
}

BLETestApp* record_alloc(CliShell* shell) {
    // The object is constructed in memory from calloc, so it must be released through record_free
    // and not with delete.
    BLETestApp* app = new (calloc(1, sizeof(BLETestApp))) BLETestApp{};
    app->msg = tovi_string_alloc();
    app->shell = shell;
    app->state = BLETestStateIdle;
    app->channel = kDefaultChannel;
    app->phy = kDefaultPhy;
    app->payload_len = kDefaultPayloadLength;
    app->payload_type = kDefaultPayloadType;
    app->exit = false;
    return app;
}

void record_free(BLETestApp* app) {
    tovi_string_free(app->msg);
    // The destructor runs before free, matching the placement construction. The text is freed
    // ahead of both, while its pointer can still be read.
    app->~BLETestApp();
    free(app);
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

// Returns the record on success and nullptr after a failed hold or address read, having freed the
// record itself through ble_test_app_stop.
void* ble_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    BLETestApp* app = record_alloc(shell);
    // Taken before the request, to tell a hold this start adds from one the same user had already.
    // Without it the stop could give back a hold that belongs to someone else.
    const bool held_before = tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp);
    sl_status_t status =
        tovi_hal_nwp_hold_with_configuration(ToviHalNwpUserShellApp, &ble_test_configuration);
    // Up already (0x12): the hold is taken but the processor is its other holders'; giving the hold
    // back leaves it up for them.
    app->nwp_held = !held_before && tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp);
    // This comes after nwp_held is set, as the stop called here relies on that flag to give back a
    // hold taken despite the error.
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "Wi-Fi Initialization Failed, Error Code : 0x%lX",
                         (unsigned long)status);
        ble_test_app_stop(app);
        return nullptr;
    }
    shell_app_notify(shell, app->msg, &app->exit, "Wi-Fi initialization is successful");
    status = sl_wifi_get_firmware_version(&app->fw_version);
    // A missing version is only reported. The tests do not need it, so the start goes on.
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "Firmware version Failed, Error Code : 0x%lX",
                         (unsigned long)status);
    } else {
        const sl_wifi_firmware_version_t& v = app->fw_version;
        shell_app_notify(shell, app->msg, &app->exit, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d",
                         v.chip_id, v.rom_id, v.major, v.minor, v.security_version, v.patch_num,
                         v.customer_id, v.build_num);
    }
    status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "Get local device address failed = %lx",
                         (unsigned long)status);
        // The notification uses the record's text and exit flag, so it has to come before this
        // call, which frees them.
        ble_test_app_stop(app);
        return nullptr;
    }
    rsi_6byte_dev_address_to_ascii(app->local_dev_addr, app->rsi_app_resp_get_dev_addr);
    shell_app_notify(shell, app->msg, &app->exit, "Local device address %s",
                     (const char*)app->local_dev_addr);
    return app;
}

// Ends a test, frees the record and gives back the hold. It also cleans up after a failed start,
// when the state is Idle and the radio is left alone.
void ble_test_app_stop(void* record) {
    BLETestApp* app = (BLETestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    app->exit = true;
    // Another holder may keep the processor up after this hold goes: the radio must not go on
    // testing for it.
    if (app->state != BLETestStateIdle) {
        // The call needs a place for the packet count, which is not shown when leaving.
        uint16_t packets = 0;
        const int32_t status = rsi_ble_end_test_mode(&packets);
        TOVI_LOG_I(TAG, "Test mode ended: 0x%08lX", (unsigned long)status);
        app->state = BLETestStateIdle;
    }
    // Copied out because the record is freed before the flag is needed for the release.
    const bool held = app->nwp_held;
    record_free(app);
    if (held) tovi_hal_nwp_release(ToviHalNwpUserShellApp);
}

void ble_test_rx_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = (BLETestApp*)context;
    if (app->state != BLETestStateIdle) {
        printf("\x1b[31mInvalid state\x1b[0m");
        return;
    }
    // The state is set before the radio is asked, so a refused start also counts as running:
    // settings and new starts are refused until "stop", which sends the end request and returns to
    // Idle.
    app->state = BLETestStateRx;
    const int32_t status = rsi_ble_rx_test_mode(app->channel, app->phy, 0);
    if (status != 0) {
        printf("\x1b[31mFailed to start Rx test mode\x1b[0m");
        return;
    }
    printf("Rx test mode started. Channel:%dMhz, Phy:%s", (int)frequency_mhz(app->channel),
           phy_name(app->phy));
}

void ble_test_tx_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = (BLETestApp*)context;
    if (app->state != BLETestStateIdle) {
        printf("\x1b[31mInvalid state\x1b[0m");
        return;
    }
    app->state = BLETestStateTx;
    // The settings reach the radio here and nowhere earlier, so a value changed in Idle takes
    // effect with the next start.
    const int32_t status = rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type);
    if (status != 0) {
        printf("\x1b[31mFailed to start Tx test mode\x1b[0m");
        return;
    }
    // The channel is shown as its frequency and the codes as names. With the defaults the line
    // gives 2434, 1Mbps, 32 and PRBS9.
    printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s",
           (int)frequency_mhz(app->channel), phy_name(app->phy), app->payload_len,
           ble_test_payload_type[app->payload_type].payload_type_name);
}

void ble_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = (BLETestApp*)context;
    if (app->state != BLETestStateTx && app->state != BLETestStateRx) {
        printf("\x1b[31mInvalid state\x1b[0m");
        return;
    }
    // Starts at 0 and is filled by the call below; it is shown for a reception alone, as a
    // transmission receives nothing to count.
    uint16_t packets = 0;
    const int32_t status = rsi_ble_end_test_mode(&packets);
    if (status != 0) {
        printf("\x1b[31mFailed to stop test mode\x1b[0m");
    } else if (app->state == BLETestStateTx) {
        printf("Tx mode stopped");
    } else {
        printf("Rx mode stopped, number of packets: %d", packets);
    }
    // Reached after a failed end as well, so the shell accepts settings and starts again. It
    // follows the messages, which still need to know which test ran.
    app->state = BLETestStateIdle;
}

void ble_test_channel_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLETestApp* app = (BLETestApp*)context;
    uint8_t channel = 0;
    // The upper bound of 39 matches the last channel in the usage, 2402 + 2 * 39 = 2480 MHz. On a
    // refusal the old channel stays.
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, 39, &channel)) {
        printf("Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing");
        return;
    }
    app->channel = channel;
}

void ble_test_phy_rate_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLETestApp* app = (BLETestApp*)context;
    uint8_t index = 0;
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, BLE_TEST_PHY_RATES - 1, &index)) {
        printf("Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps");
        return;
    }
    // The guard has limited the index to the table's rows, so 3 is the highest and stores code 4.
    app->phy = ble_test_phy_rate[index].rate_value;
}

void ble_test_payload_len_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLETestApp* app = (BLETestApp*)context;
    uint8_t length = 0;
    // 0 is refused, and 251 is the highest length that reaches the transmit call.
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 1, 251, &length)) {
        printf("Usage: payload_len <1..251>\r\n  Payload length");
        return;
    }
    app->payload_len = length;
}

void ble_test_payload_type_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLETestApp* app = (BLETestApp*)context;
    uint8_t type = 0;
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, BLE_TEST_PAYLOAD_TYPES - 1, &type)) {
        printf(
            "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: "
            "PRBS15, 4: "
            "11111111, 5: 00000000, 6: 00001111, 7: 01010101");
        return;
    }
    // The value stored is later an index for the name, so it must stay below
    // BLE_TEST_PAYLOAD_TYPES.
    app->payload_type = ble_test_payload_type[type].payload_type_value;
}
