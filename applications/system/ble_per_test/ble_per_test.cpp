// "ble_per_test" (see ble_per_test.h). The network processor is held through the bring-up's hold
// count with the Wi-Fi plus Bluetooth boot configuration; a processor that another user holds already
// is refused (0x12) and left to that user. The status thread notifies through the bounded form, so
// "stop" and the leaving of the shell, which join it while the shell cannot print, never wait on a
// notification; leaving ends a running test before the hold goes, as the processor may stay up for
// another holder.
#include <ble_per_test/ble_per_test.h>

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <shell_app/shell_app.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_hal_nwp.h>

#include "ble_per_test_i.h"

// Runs a nested shell from which the user sets up, starts and ends BLE PER transmissions and
// receptions. The start allocates one record, fills its transmit and receive requests with
// defaults and brings the network processor up; the command handlers then get that record as their
// context. The setting commands edit the stored requests while the state is idle, and "tx" or "rx"
// sends a request as it stands and moves the state on. A status thread may run beside the shell
// and share the record with it, so it is joined before the test is ended or the record freed.
#define TAG "BLEPerTestApp"

#ifndef BLE_PER_TEST_MANUAL_LINK
// An override must be a string literal too, because the greeting joins it with "\r" at compile
// time.
#define BLE_PER_TEST_MANUAL_LINK "https://docs.tovi.dev/factory/ble_per_test"
#endif

// The user types the position, the radio gets the value, and here the two differ: position 2 sends
// 4 and position 3 sends 8. Reordering the rows changes what a typed number means, and the usage
// text of "phy_rate" lists the same order.
const BLEPerTestOption ble_per_test_phy_rate[BLE_PER_TEST_PHY_RATES] = {
    {"1Mbps", 1},
    {"2Mbps", 2},
    {"125Kbps", 4},
    {"500Kbps", 8},
};

// Value 0 has a second role: ble_per_test_tx_cmd starts the status thread only for that mode.
const BLEPerTestOption ble_per_test_transmit_mode[BLE_PER_TEST_TRANSMIT_MODES] = {
    {"burst", 0},
    {"continuous", 1},
    {"cw", 2},
};

const BLEPerTestOption ble_per_test_hopping_mode[BLE_PER_TEST_HOPPING_MODES] = {
    {"no_hopping", 0},
    {"fixed_hopping", 1},
    {"random_hopping", 2},
};

// Positions equal values here, and the usage text of "payload_type" spells out the same order as
// bit patterns, so the rows and that text change together.
const BLEPerTestOption ble_per_test_payload_type[BLE_PER_TEST_PAYLOAD_TYPES] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// Client mode, the 2.4 GHz band and the US region appear again in the region call of
// ble_per_test_app_start; a change to one of them belongs in both places.
const sl_wifi_device_configuration_t ble_per_test_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0xB0, 0x80000000, 0x80000000, 0xA0480000, 0xC0000000,
     0x80000000, 0xC81E1A50, 0x802, 1},
    {0, 0, 0},
    0,
    0,
};

namespace {

// Both requests carry this one address. A BLE receiver picks out packets by their access address,
// so two devices running this test against each other need the same value.
constexpr uint32_t kAccessAddress = 0x71764129;
constexpr uint8_t kStatsCommand = 8;
const char kLocalName[] = "BLE_PERIPHERAL";

// The all-null row closes the list, so new commands go above it. Each handler casts its context to
// the record that ble_per_test_app_start returned.
const ShellAppCommand kCommands[] = {
    {"tx", ble_per_test_tx_cmd},
    {"rx", ble_per_test_rx_cmd},
    {"stop", ble_per_test_stop_cmd},
    {"channel", ble_per_test_channel_cmd},
    {"phy_rate", ble_per_test_phy_rate_cmd},
    {"payload_len", ble_per_test_payload_len_cmd},
    {"payload_type", ble_per_test_payload_type_cmd},
    {"mode", ble_per_test_mode_cmd},
    {"hopping", ble_per_test_hopping_cmd},
    {"tx_power", ble_per_test_tx_power_cmd},
    {nullptr, nullptr},
};

const ShellAppDescriptor kBlePerTestApp = {
    ShellAppOrderShellFirst, "ble_per", ble_per_test_motd, ble_per_test_app_start,
    ble_per_test_app_stop,   kCommands, nullptr,
};

// Hands the record's state and the allowed range to the shared guard. The setting commands below
// all pass the idle state as expected and store the number only on true, so a request is not
// edited while its test runs.
bool ble_per_test_generic_command_guard(BLEPerTestApp* app, ToviString* args, BLEPerTestState expected,
                                        uint8_t min, uint8_t max, uint8_t* out) {
    return shell_app_numeric_guard(app->state, expected, args, min, max, out);
}

// Writes the lowest byte first whatever the processor's own byte order: 0x71764129 becomes 29 41
// 76 71.
void put_le32(uint8_t* b, uint32_t value) {
    for (int i = 0; i < 4; i++) b[i] = (uint8_t)(value >> (8 * i));
}

// The inverse of put_le32, used for printing. Each byte is widened to uint32_t before its shift,
// as a plain int could not hold a top byte of 0x80 or more shifted by 24.
uint32_t le32(const uint8_t* b) {
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// Sets the defaults a test runs with when the user changes nothing. They live in the record, so
// settings last from one test to the next but start over each time the shell is entered.
void fill_records(BLEPerTestApp* app) {
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    tx.cmd_ix = 0x13;
    tx.transmit_enable = 1;
    put_le32(tx.access_addr, kAccessAddress);
    // This is the radio's value, not a table position: 2 is the "2Mbps" row, which the user
    // selects by typing 1.
    tx.phy_rate = 2;
    tx.rx_chnl_num = 10;
    tx.tx_chnl_num = 10;
    tx.scrambler_seed = 0;
    tx.le_chnl_type = 1;
    tx.freq_hop_en = 0;
    tx.ant_sel = 2;
    tx.pll_mode = 0;
    tx.rf_type = 1;
    tx.rf_chain = 2;
    // The length is a two-byte field: 32 is stored as 0x20, 0x00. The "payload_len" command later
    // rewrites only the low byte and relies on the high byte being 0 from here.
    rsi_uint16_to_2bytes(tx.pkt_len, 32);
    tx.payload_type = 0;
    // 127 lies outside the 1..10 steps; the usage text of "tx_power" gives it as the maximum
    // supported for the region.
    tx.tx_power = 127;
    tx.transmit_mode = 0;
    tx.inter_pkt_gap = 0;
    put_le32(tx.num_pkts, 0);

    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    rx.cmd_ix = 0x14;
    rx.receive_enable = 1;
    put_le32(rx.access_addr, kAccessAddress);
    rx.ext_data_len_indication = 1;
    rx.phy_rate = 2;
    rx.rx_chnl_num = 10;
    rx.tx_chnl_num = 10;
    rx.scrambler_seed = 0;
    rx.le_chnl_type = 1;
    rx.loop_back_mode = 0;
    rx.freq_hop_en = 0;
    rx.ant_sel = 2;
    rx.duty_cycling_en = 0;
    rx.pll_mode = 0;
    rx.rf_type = 1;
    rx.rf_chain = 2;
}

// Constructs the record in zeroed memory from calloc, so the thread pointer starts null, which
// ble_per_test_app_show_status_stop reads as "no thread". The shell is only borrowed for
// notifications; the record owns its message string.
BLEPerTestApp* record_alloc(CliShell* shell) {
    BLEPerTestApp* app = new (calloc(1, sizeof(BLEPerTestApp))) BLEPerTestApp{};
    app->msg = tovi_string_alloc();
    app->shell = shell;
    app->state = BLEPerTestStateIdle;
    fill_records(app);
    app->exit = false;
    return app;
}

// Mirrors record_alloc: memory from calloc with an object built in place needs an explicit
// destructor call and then free, not delete. The string goes first, while the record can still be
// read.
void record_free(BLEPerTestApp* app) {
    tovi_string_free(app->msg);
    app->~BLEPerTestApp();
    free(app);
}

// One start step's failure: its text, then the start's own line.
void* start_failed(BLEPerTestApp* app, const char* format, sl_status_t status) {
    // The format must take exactly one unsigned long, since the status is the only value passed
    // on.
    shell_app_notify(app->shell, app->msg, &app->exit, format, (unsigned long)status);
    shell_app_notify(app->shell, app->msg, &app->exit, "Failed to start BLE PER test");
    // Frees the record, so neither this function nor its caller may touch it afterwards. The null
    // returned tells the shell application that there is nothing to run.
    ble_per_test_app_stop(app);
    return nullptr;
}

// Polls the radio's counters once per period and shows those that fit the running test. It reads
// the state without a lock, which works because the state is set before the thread starts and goes
// back to idle only after the join.
int32_t ble_per_test_app_thread_callback(void* context) {
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    // The thread formats into its own string, because app->msg belongs to the code on the shell's
    // side.
    ToviString* text = tovi_string_alloc();
    while (!app->exit) {
        const int32_t status = rsi_bt_per_stats(kStatsCommand, &app->per_stats);
        const rsi_bt_per_stats_t& s = app->per_stats;
        if (status != 0) {
            // Counters of a failed read are not the radio's: the failure is shown instead.
            shell_app_notify(app->shell, text, &app->exit, "Failed to read PER stats, error code: 0x%08lX",
                             (unsigned long)(uint32_t)status);
        } else if (app->state == BLEPerTestStateTx) {
            shell_app_notify(app->shell, text, &app->exit, "Tx Stats\r\ntx_dones: %d", s.tx_dones);
        } else if (app->state == BLEPerTestStateRx) {
            shell_app_notify(app->shell, text, &app->exit,
                             "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d", s.crc_fail_cnt,
                             s.crc_pass_cnt, (int)s.rssi);
        }
        // The exit flag is looked at only between rounds, so a join can last up to a whole period
        // plus the read and notification under way.
        tovi_delay_ms(BLE_PER_TEST_STATUS_PERIOD_MS);
    }
    tovi_string_free(text);
    return 0;
}

void print_transmit_record(const rsi_ble_per_transmit_t& tx) {
    // The values are passed by position, so a field added to the text needs its argument at the
    // same place. The two length bytes are joined low byte first: 0x20 and 0x00 print as 32.
    printf(
        "BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: "
        "%d\r\nphy_rate: "
        "%d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\nle_chnl_type: "
        "%d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\ninter_pkt_gap: "
        "%d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        tx.cmd_ix, tx.transmit_enable, (unsigned long)le32(tx.access_addr),
        tx.pkt_len[0] | tx.pkt_len[1] << 8, tx.phy_rate, tx.rx_chnl_num, tx.tx_chnl_num, tx.scrambler_seed,
        tx.payload_type, tx.le_chnl_type, tx.tx_power, tx.transmit_mode, tx.freq_hop_en, tx.ant_sel,
        tx.inter_pkt_gap, tx.pll_mode, tx.rf_type, tx.rf_chain);
}

void print_receive_record(const rsi_ble_per_receive_t& rx) {
    printf(
        "BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: "
        "0x%lX\r\next_data_len_indication: "
        "%d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\nle_chnl_type: "
        "%d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\nduty_cycling_en: %d\r\npll_mode: "
        "%d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        rx.cmd_ix, rx.receive_enable, (unsigned long)le32(rx.access_addr), rx.ext_data_len_indication,
        rx.phy_rate, rx.rx_chnl_num, rx.tx_chnl_num, rx.scrambler_seed, rx.le_chnl_type, rx.loop_back_mode,
        rx.freq_hop_en, rx.ant_sel, rx.duty_cycling_en, rx.pll_mode, rx.rf_type, rx.rf_chain);
}

// Ends the running test on the radio: the transmission or reception is sent with enable 0.
int32_t end_test(BLEPerTestApp* app) {
    // Call this only while a test runs: any state other than transmitting, idle included, takes
    // the receive branch. The enable field stays 0 afterwards, which is why "tx" and "rx" set it
    // to 1 again before sending.
    if (app->state == BLEPerTestStateTx) {
        app->rsi_ble_per_tx.transmit_enable = 0;
        return rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    }
    app->rsi_ble_per_rx.receive_enable = 0;
    return rsi_ble_per_receive(&app->rsi_ble_per_rx);
}

}  // namespace

void ble_per_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    // The descriptor ties the greeting, the start, the stop and the command table together; the
    // shared runner drives them over this pipe.
    shell_app_run(&kBlePerTestApp, pipe);
}

void ble_per_test_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to BLE PER shell! |\r");
    puts("Tests the BLE PER peripheral role.\r");
    puts(BLE_PER_TEST_MANUAL_LINK "\r");
}

// Returns the record that the commands and the stop work on, or null after a failed step. Each
// step checks its status and leaves through start_failed, which undoes what was done so far, so a
// new step should leave the same way.
void* ble_per_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    BLEPerTestApp* app = record_alloc(shell);
    // Read before the hold is taken, to tell a hold gained here from one this user already had. If
    // it was held before, nwp_held stays false and the stop does not release it.
    const bool held_before = tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp);
    sl_status_t status =
        tovi_hal_nwp_hold_with_configuration(ToviHalNwpUserShellApp, &ble_per_test_configuration);
    // Up already (0x12): the hold is taken but the processor is its other holders'; giving the hold
    // back leaves it up for them.
    app->nwp_held = !held_before && tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Wireless initialization failed, error code: 0x%08lX", status);
    shell_app_notify(shell, app->msg, &app->exit, "Wireless Initialization Success");

    status = sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) return start_failed(app, "Failed to set region, error code: 0x%08lX", status);
    shell_app_notify(shell, app->msg, &app->exit, "Set Region Success");

    status = sl_si91x_disable_radio();
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to disable WLAN radio, error code: 0x%08lX", status);
    shell_app_notify(shell, app->msg, &app->exit, "Disable WLAN radio success");

    sl_wifi_firmware_version_t version = {};
    status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to fetch firmware version, error code: 0x%08lX", status);
    // The kit prints to this thread's output, the shell's pipe, beside the shell thread's own output.
    print_firmware_version(&version);
    shell_app_notify(shell, app->msg, &app->exit, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d",
                     version.chip_id, version.rom_id, version.major, version.minor, version.security_version,
                     version.patch_num, version.customer_id, version.build_num);

    status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to get local device address, error code: 0x%08lX", status);
    // Six bytes as two hex digits each, five colons and the terminator: 12 + 5 + 1 = 18.
    uint8_t address[18] = {};
    rsi_6byte_dev_address_to_ascii(address, app->rsi_app_resp_get_dev_addr);
    shell_app_notify(shell, app->msg, &app->exit, "Local device address : %s", (const char*)address);

    status = (sl_status_t)rsi_bt_set_local_name((const uint8_t*)kLocalName);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to set local name, error code: 0x%08lX", status);

    status = (sl_status_t)rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to get local name, error code: 0x%08lX", status);
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // The name is read no further than its field.
    const int length = name.name_len < sizeof(name.name) ? name.name_len : (int)sizeof(name.name);
    shell_app_notify(shell, app->msg, &app->exit, "Local name set to: %.*s", length, (const char*)name.name);
    shell_app_notify(shell, app->msg, &app->exit, "start_app: 1");
    return app;
}

// Serves both the normal leaving of the shell and a start that failed half way, so it copes with a
// missing thread, an idle state and a hold that was not gained.
void ble_per_test_app_stop(void* record) {
    BLEPerTestApp* app = (BLEPerTestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    // Comes first: the thread uses the record and reads the radio's counters, so it must be gone
    // before the test is ended and the record freed.
    ble_per_test_app_show_status_stop(app);
    // Another holder may keep the processor up after this hold goes: the radio must not go on
    // testing for it.
    if (app->state != BLEPerTestStateIdle) {
        const int32_t status = end_test(app);
        TOVI_LOG_I(TAG, "PER test ended: 0x%08lX", (unsigned long)(uint32_t)status);
        app->state = BLEPerTestStateIdle;
    }
    app->exit = true;
    // Copied out because the record is freed before the hold is released.
    const bool held = app->nwp_held;
    record_free(app);
    const uint32_t status = held ? tovi_hal_nwp_release(ToviHalNwpUserShellApp) : SL_STATUS_OK;
    TOVI_LOG_I(TAG, "Wi-Fi deinit status: 0x%08lX", (unsigned long)status);
}

void ble_per_test_app_show_status_start(BLEPerTestApp* app) {
    app->thread = tovi_thread_alloc_ex("BLEPerTestShowStatus", SHELL_APP_WORKER_STACK_SIZE,
                                       ble_per_test_app_thread_callback, app);
    // Must come before the thread starts: an earlier "stop" left the flag true, and the new thread
    // would leave its loop at once.
    app->exit = false;
    tovi_thread_start(app->thread);
}

// May be called with no thread running, as after a start that failed or a transmission in a mode
// other than 0. Clearing the pointer at the end makes a second call harmless, for instance when
// the user stops a test and then leaves the shell.
void ble_per_test_app_show_status_stop(BLEPerTestApp* app) {
    if (!app->thread) return;
    app->exit = true;
    tovi_thread_join(app->thread);
    tovi_thread_free(app->thread);
    app->thread = nullptr;
}

void ble_per_test_tx_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    if (app->state != BLEPerTestStateIdle) {
        printf("\x1b[31mInvalid state\r\n\x1b[0m");
        return;
    }
    // Ending a test leaves 0 in the stored request, so it is set again for every start.
    app->rsi_ble_per_tx.transmit_enable = 1;
    const int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    if (status != 0) {
        printf("\x1b[31mFailed to start BLE PER TX test, error code: 0x%08lX\x1b[0m",
               (unsigned long)(uint32_t)status);
        return;
    }
    // Set only once the radio has accepted the request, so a refusal leaves the shell idle and
    // ready for another try. It also has to precede the thread, whose output depends on the state.
    app->state = BLEPerTestStateTx;
    // Only mode 0, "burst", shows running counters; in the other two modes no thread exists and
    // "stop" finds a null pointer.
    if (app->rsi_ble_per_tx.transmit_mode == 0) ble_per_test_app_show_status_start(app);
    print_transmit_record(app->rsi_ble_per_tx);
}

void ble_per_test_rx_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    if (app->state != BLEPerTestStateIdle) {
        printf("\x1b[31mInvalid state\r\n\x1b[0m");
        return;
    }
    app->rsi_ble_per_rx.receive_enable = 1;
    const int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
    if (status != 0) {
        printf("\x1b[31mFailed to start BLE PER RX test, error code: 0x%08lX\r\n\x1b[0m",
               (unsigned long)(uint32_t)status);
        return;
    }
    app->state = BLEPerTestStateRx;
    // Reception has no mode to choose, so the counters are shown for every reception.
    ble_per_test_app_show_status_start(app);
    print_receive_record(app->rsi_ble_per_rx);
}

void ble_per_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    if (app->state == BLEPerTestStateIdle) {
        puts("Invalid state\r");
        return;
    }
    // Kept for the messages below, which name the kind of test that was ended.
    const bool tx = app->state == BLEPerTestStateTx;
    // Joined before the radio is told to end the test, so no counter read overlaps the end request
    // and no status text follows the "stopped" line.
    ble_per_test_app_show_status_stop(app);
    const int32_t status = end_test(app);
    if (status != 0 && tx) {
        printf("\x1b[31mFailed to stop BLE PER TX test, error code: 0x%08lX\r\n\x1b[0m",
               (unsigned long)(uint32_t)status);
    } else if (status != 0) {
        printf("\x1b[31mFailed to stop BLE PER RX test, error code: 0x%08lX\r\n\x1b[0m",
               (unsigned long)(uint32_t)status);
    } else {
        puts(tx ? "BLE PER test Tx stopped\r" : "BLE PER test Rx stopped\r");
    }
    // Reached whether or not the radio reported an error, so the settings and both start commands
    // are accepted again either way.
    app->state = BLEPerTestStateIdle;
}

void ble_per_test_channel_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t channel = 0;
    // 0..39 are the 40 channels of the usage text: (2480 - 2402) / 2 + 1 = 40.
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 0, 39, &channel)) {
        printf("Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing");
        return;
    }
    // All four fields get the same number, so a later "tx" or "rx" uses this channel whichever
    // request it sends.
    app->rsi_ble_per_tx.rx_chnl_num = channel;
    app->rsi_ble_per_tx.tx_chnl_num = channel;
    app->rsi_ble_per_rx.rx_chnl_num = channel;
    app->rsi_ble_per_rx.tx_chnl_num = channel;
    printf("BLE channel set to %d", channel);
}

void ble_per_test_phy_rate_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t index = 0;
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 0, BLE_PER_TEST_PHY_RATES - 1,
                                            &index)) {
        printf("Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps");
        return;
    }
    // The table turns the typed position into the radio's value, for example 3 into 8, and both
    // requests get it. The reply shows the position, not the value.
    app->rsi_ble_per_tx.phy_rate = ble_per_test_phy_rate[index].value;
    app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[index].value;
    printf("PHY rate set to %d", index);
}

void ble_per_test_payload_len_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t length = 0;
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 1, 255, &length)) {
        printf("Usage: payload_len <1..255>\r\n  Payload length");
        return;
    }
    // The limit of 255 keeps the length within this low byte. The receive request has no length to
    // set.
    app->rsi_ble_per_tx.pkt_len[0] = length;
    printf("Payload length set to %d", length);
}

void ble_per_test_payload_type_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t index = 0;
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 0, BLE_PER_TEST_PAYLOAD_TYPES - 1,
                                            &index)) {
        printf(
            "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: "
            "PRBS15, 4: "
            "11111111, 5: 00000000, 6: 00001111, 7: 01010101");
        return;
    }
    app->rsi_ble_per_tx.payload_type = ble_per_test_payload_type[index].value;
    printf("Payload type set to %d", index);
}

void ble_per_test_mode_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t index = 0;
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 0,
                                            BLE_PER_TEST_TRANSMIT_MODES - 1, &index)) {
        printf("Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw");
        return;
    }
    // Takes effect at the next "tx", where it also decides whether the status thread runs.
    app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[index].value;
    printf("Transmit mode set to %d", index);
}

void ble_per_test_hopping_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    uint8_t index = 0;
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 0, BLE_PER_TEST_HOPPING_MODES - 1,
                                            &index)) {
        printf(
            "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random "
            "Hopping");
        return;
    }
    // Changes the transmit request alone; receptions keep the 0 from fill_records.
    app->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[index].value;
    printf("Hopping set to %d\r\n", index);
}

void ble_per_test_tx_power_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    static const char kUsage[] =
        "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported "
        "by "
        "Country region";
    uint8_t power = 0;
    // The guard can check only one continuous range, so it admits 1..127 and the second test
    // removes the gap 11..126: 50 passes the guard and is refused here, while 10 and 127 are
    // stored.
    if (!ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, 1, 127, &power) ||
        (power > 10 && power != 127)) {
        printf("%s", kUsage);
        return;
    }
    app->rsi_ble_per_tx.tx_power = power;
    printf("Tx power set to %d", power);
}
