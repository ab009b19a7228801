// "ble_per_test" (see ble_per_test.h). The network processor is held through the bring-up's hold
// count with the Wi-Fi plus Bluetooth boot configuration; a processor that another user holds already
// is refused (0x12) and left to that user. The status thread notifies through the bounded form, so
// "stop" and the leaving of the shell, which join it while the shell cannot print, never wait on a
// notification; leaving ends a running test before the hold goes, as the processor may stay up for
// another holder.
#include <ble_per_test/ble_per_test.h>

#include <stdio.h>
#include <string.h>

#include <ble_app_frame/ble_app_frame.h>
#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <shell_app/shell_app.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>

#include "ble_per_test_i.h"

// Runs a nested shell whose commands edit two radio records, one for sending and one for
// receiving, and start or end a packet-error-rate test with them. Starting allocates the app
// record, takes the processor hold, prepares the radio and returns the record, which the
// sub-commands then get as their context. The record's state gates them: settings and test starts
// need Idle, "stop" needs a running test. A worker thread reads counters into the same record, so
// it is joined before the test ends, the state returns to Idle or the record is freed.
#define TAG "BLEPerTestApp"

#ifndef BLE_PER_TEST_MANUAL_LINK
#define BLE_PER_TEST_MANUAL_LINK "https://docs.tovi.dev/factory/ble_per_test"
#endif

// The sub-command takes the row index, the radio the code beside it, and from row 2 on they are
// not simply one apart: "phy_rate 2" stores 4 and "phy_rate 3" stores 8. A rate must go through
// this table before it reaches a record.
const BLEPerTestOption ble_per_test_phy_rate[BLE_PER_TEST_PHY_RATES] = {
    {"1Mbps", 1},
    {"2Mbps", 2},
    {"125Kbps", 4},
    {"500Kbps", 8},
};

// Code 0, burst, is also what start_test compares with to decide whether a transmission gets the
// status thread, so a changed code here changes that decision too.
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

// Row and code are equal here, but the setter still reads the code from the row, so the rows'
// order is what the command's numbers 0 to 7 mean.
const BLEPerTestOption ble_per_test_payload_type[BLE_PER_TEST_PAYLOAD_TYPES] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// Wi-Fi with Bluetooth.
const sl_wifi_device_configuration_t ble_per_test_configuration =
    ble_app_frame_boot_configuration(SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x80000000, 1);

namespace {

constexpr uint32_t kAccessAddress = 0x71764129;
constexpr uint8_t kStatsCommand = 8;
const char kLocalName[] = "BLE_PERIPHERAL";

// Writes the lowest byte first whatever the CPU's byte order, as the records hold these fields as
// byte arrays. 0x71764129 becomes 29 41 76 71.
void put_le32(uint8_t* b, uint32_t value) {
    for (int i = 0; i < 4; i++) b[i] = (uint8_t)(value >> (8 * i));
}

// The inverse of put_le32, used to print the access address. Each byte is widened before its
// shift, so a top byte of 0x80 or more does not shift into the sign of an int.
uint32_t le32(const uint8_t* b) {
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// The defaults the transmission's and the reception's records share.
template <typename Record>
void fill_common(Record& r) {
    // Both records get the same access address, so that a device sending with these defaults and
    // one receiving with them use the same one.
    put_le32(r.access_addr, kAccessAddress);
    // This is the radio's code, not a row index: 2 is 2Mbps in ble_per_test_phy_rate, which the
    // user would select as "phy_rate 1".
    r.phy_rate = 2;
    // Channel 10 is 2422 MHz by the spacing the usage gives (2402 + 2 * 10). Both fields are kept
    // equal here and by the channel setting.
    r.rx_chnl_num = r.tx_chnl_num = 10;
    r.le_chnl_type = 1;
    r.scrambler_seed = r.freq_hop_en = r.pll_mode = 0;
    r.ant_sel = r.rf_chain = 2;
    r.rf_type = 1;
}

// Fills both records once, when the app record is made. Later settings change single fields, and
// their values last from one test to the next until the shell is left.
void fill_records(BLEPerTestApp* app) {
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    fill_common(tx);
    tx.cmd_ix = 0x13;
    // Only a starting value: send_test writes this field before each request, with 1 to start and
    // 0 to end.
    tx.transmit_enable = 1;
    // Stored as two bytes, 32 then 0. The payload_len setting writes the first byte alone, which
    // is enough for its limit of 255 as long as the second stays 0.
    rsi_uint16_to_2bytes(tx.pkt_len, 32);
    tx.payload_type = 0;
    tx.tx_power = 127;
    // Burst, so a "tx" with untouched settings also starts the status thread.
    tx.transmit_mode = 0;
    tx.inter_pkt_gap = 0;
    put_le32(tx.num_pkts, 0);

    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    fill_common(rx);
    rx.cmd_ix = 0x14;
    rx.receive_enable = 1;
    rx.ext_data_len_indication = 1;
    rx.loop_back_mode = 0;
    rx.duty_cycling_en = 0;
}

// The frame part is set up by the shared helper; the state and the two radio records are set here.
// The record has to be given back through ble_per_test_app_stop, which frees it together with the
// hold.
BLEPerTestApp* record_alloc(CliShell* shell) {
    BLEPerTestApp* app = ble_app_frame_record_alloc<BLEPerTestApp>(shell);
    app->state = BLEPerTestStateIdle;
    fill_records(app);
    return app;
}

// One start step's failure: its text, then the start's own line.
void* start_failed(BLEPerTestApp* app, const char* format, sl_status_t status) {
    BLE_APP_NOTIFY(&app->frame, format, (unsigned long)status);
    BLE_APP_NOTIFY(&app->frame, "Failed to start BLE PER test");
    // This frees the record, so both notifications, which use its frame, must come first. The
    // caller has to return the nullptr at once and not touch app again. The state is still Idle
    // here, so no end request goes to the radio.
    ble_per_test_app_stop(app);
    return nullptr;
}

// The status thread: one statistics read and at most one notification per pass, until the frame's
// exit flag is set. It formats into a string of its own, so it does not share the frame's text
// with the shell thread.
int32_t ble_per_test_app_thread_callback(BleAppFrame* frame, void* context) {
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    ToviString* text = tovi_string_alloc();
    while (!frame->exit) {
        // The counters land in the app record, so the record must outlive this thread. Nothing
        // else in the app writes per_stats.
        const int32_t status = rsi_bt_per_stats(kStatsCommand, &app->per_stats);
        const rsi_bt_per_stats_t& s = app->per_stats;
        if (status != 0) {
            // Counters of a failed read are not the radio's: the failure is shown instead.
            shell_app_notify(frame->shell, text, &frame->exit,
                             "Failed to read PER stats, error code: 0x%08lX",
                             (unsigned long)(uint32_t)status);
        } else if (app->state == BLEPerTestStateTx) {
            // The state picks which counters are shown. It stays fixed while this thread runs, as
            // it is set before the thread starts and cleared after the join.
            shell_app_notify(frame->shell, text, &frame->exit, "Tx Stats\r\ntx_dones: %d", s.tx_dones);
        } else if (app->state == BLEPerTestStateRx) {
            shell_app_notify(frame->shell, text, &frame->exit,
                             "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d", s.crc_fail_cnt,
                             s.crc_pass_cnt, (int)s.rssi);
        }
        // The exit flag is tested again only after this delay, so a join can take about 500 ms on
        // top of a read in progress.
        tovi_delay_ms(BLE_PER_TEST_STATUS_PERIOD_MS);
    }
    // The loop has no other way out, so the string is freed whenever the thread ends.
    tovi_string_free(text);
    return 0;
}

// Shows the fields as sent to the radio, so codes appear in place of the row numbers typed: after
// "phy_rate 2" the line reads "phy_rate: 4". The two length bytes are joined low byte first, 32
// and 0 giving 32.
void print_transmit_record(const rsi_ble_per_transmit_t& tx) {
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

// The counterpart for a reception; it has no length, payload type, power or transmit mode to show,
// as those settings go to the transmission's record alone.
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

// Sends the transmission's record (tx) or the reception's with `enable`: 1 starts the test, 0 ends it.
int32_t send_test(BLEPerTestApp* app, bool tx, uint8_t enable) {
    // The flag is written into the stored record and the whole record is sent, so ending a test
    // repeats the settings it was started with. That holds because settings are refused outside
    // Idle.
    if (tx) {
        app->rsi_ble_per_tx.transmit_enable = enable;
        return rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    }
    app->rsi_ble_per_rx.receive_enable = enable;
    return rsi_ble_per_receive(&app->rsi_ble_per_rx);
}

// Ends the running test on the radio.
int32_t end_test(BLEPerTestApp* app) {
    // Call this only while a test runs and before the state is cleared: in Idle it would send the
    // end request for a reception.
    return send_test(app, app->state == BLEPerTestStateTx, 0);
}

// "tx" and "rx": from Idle, the test starts on the radio, then its status thread (for a transmission
// only in burst mode), and its record is shown.
void start_test(BLEPerTestApp* app, BLEPerTestState test) {
    if (app->state != BLEPerTestStateIdle) {
        printf("\x1b[31mInvalid state\r\n\x1b[0m");
        return;
    }
    const bool tx = test == BLEPerTestStateTx;
    const int32_t status = send_test(app, tx, 1);
    // A refused start leaves the state Idle, so the user can change a setting and try again
    // without "stop".
    if (status != 0) {
        printf(tx ? "\x1b[31mFailed to start BLE PER TX test, error code: 0x%08lX\x1b[0m"
                  : "\x1b[31mFailed to start BLE PER RX test, error code: 0x%08lX\r\n\x1b[0m",
               (unsigned long)(uint32_t)status);
        return;
    }
    // Set before the thread starts, as its first pass already looks at the state to choose what to
    // show.
    app->state = test;
    // A reception gets the thread in any case, a transmission only with mode code 0. The stop
    // paths do not repeat this test: they call the thread's stop even when none was started.
    if (!tx || app->rsi_ble_per_tx.transmit_mode == 0) ble_per_test_app_show_status_start(app);
    if (tx) {
        print_transmit_record(app->rsi_ble_per_tx);
    } else {
        print_receive_record(app->rsi_ble_per_rx);
    }
}

// The command table holds plain function pointers, so the test to start is bound as a template
// argument. Pipe and arguments are not used, and words typed after "tx" or "rx" have no effect.
template <BLEPerTestState Test>
void test_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    start_test((BLEPerTestApp*)context, Test);
}

BLEPerTestApp* record_of(void* record) {
    return (BLEPerTestApp*)record;
}

// Narrows the row's bounds of 1 to 127: 10 and 127 pass, 11 and 126 do not. A 0 would pass here,
// but the row's minimum of 1 keeps it out.
bool is_power(uint8_t power) {
    return power <= 10 || power == 127;
}

// The settings, in the order of SettingRow; the transmission's values, and the receiver's where it has
// them. The line printed shows the argument, not the code a table gives for it.
const ShellAppSetting kSettings[] = {
    {"Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing", 0, 39, nullptr, nullptr,
     [](void* record, uint8_t channel) {
         // One number goes to four fields, so sending and receiving stay on the same channel
         // whichever test is started next.
         BLEPerTestApp* app = record_of(record);
         app->rsi_ble_per_tx.rx_chnl_num = channel;
         app->rsi_ble_per_tx.tx_chnl_num = channel;
         app->rsi_ble_per_rx.rx_chnl_num = channel;
         app->rsi_ble_per_rx.tx_chnl_num = channel;
     },
     "BLE channel set to %d"},
    {"Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps", 0,
     BLE_PER_TEST_PHY_RATES - 1, nullptr, nullptr,
     [](void* record, uint8_t index) {
         BLEPerTestApp* app = record_of(record);
         // The row's bounds keep the index inside the table. For "phy_rate 3" both records get 8,
         // while the line shown says 3.
         app->rsi_ble_per_tx.phy_rate = ble_per_test_phy_rate[index].value;
         app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[index].value;
     },
     "PHY rate set to %d"},
    {"Usage: payload_len <1..255>\r\n  Payload length", 1, 255, nullptr, nullptr,
     [](void* record, uint8_t length) { record_of(record)->rsi_ble_per_tx.pkt_len[0] = length; },
     "Payload length set to %d"},
    {"Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
     "11111111, 5: 00000000, 6: 00001111, 7: 01010101",
     0, BLE_PER_TEST_PAYLOAD_TYPES - 1, nullptr, nullptr,
     [](void* record, uint8_t index) {
         record_of(record)->rsi_ble_per_tx.payload_type = ble_per_test_payload_type[index].value;
     },
     "Payload type set to %d"},
    // The usage offers 3, which the bounds refuse.
    {"Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw", 0,
     BLE_PER_TEST_TRANSMIT_MODES - 1, nullptr, nullptr,
     [](void* record, uint8_t index) {
         // The stored code also decides at the next "tx" whether statistics are shown: 0 shows
         // them, 1 and 2 do not.
         record_of(record)->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[index].value;
     },
     "Transmit mode set to %d"},
    {"Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping",
     0, BLE_PER_TEST_HOPPING_MODES - 1, nullptr, nullptr,
     [](void* record, uint8_t index) {
         record_of(record)->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[index].value;
     },
     "Hopping set to %d\r\n"},
    // 11 to 126 are refused with the usage alone.
    {"Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by "
     "Country region",
     1, 127, is_power, nullptr,
     [](void* record, uint8_t power) { record_of(record)->rsi_ble_per_tx.tx_power = power; },
     "Tx power set to %d"},
};
// These values are indexes into kSettings, and nothing checks that the two agree. A row added or
// moved there needs the same change here, or a command would apply another one's bounds and
// setter.
enum SettingRow : size_t {
    SettingChannel,
    SettingPhyRate,
    SettingPayloadLength,
    SettingPayloadType,
    SettingMode,
    SettingHopping,
    SettingTxPower,
};

// A setting sub-command, in the state Idle.
template <SettingRow Row>
void setting_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    // The current state is handed over with the one required, Idle, so a record is not changed
    // while the radio is testing with it.
    shell_app_apply_setting(&kSettings[Row], record_of(context)->state, BLEPerTestStateIdle, args, context);
}

// The table is passed on without a length, so the row of null pointers marks its end and must stay
// last.
const ShellAppCommand kCommands[] = {
    {"tx", test_cmd<BLEPerTestStateTx>},
    {"rx", test_cmd<BLEPerTestStateRx>},
    {"stop", ble_per_test_stop_cmd},
    {"channel", setting_cmd<SettingChannel>},
    {"phy_rate", setting_cmd<SettingPhyRate>},
    {"payload_len", setting_cmd<SettingPayloadLength>},
    {"payload_type", setting_cmd<SettingPayloadType>},
    {"mode", setting_cmd<SettingMode>},
    {"hopping", setting_cmd<SettingHopping>},
    {"tx_power", setting_cmd<SettingTxPower>},
    {nullptr, nullptr},
};

// Ties the shell's life together: the pointer the start returns is the record that the
// sub-commands and the stop cast back to BLEPerTestApp.
const ShellAppDescriptor kBlePerTestApp = {
    ShellAppOrderShellFirst, "ble_per", ble_per_test_motd, ble_per_test_app_start,
    ble_per_test_app_stop,   kCommands, nullptr,
};

}  // namespace

void ble_per_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kBlePerTestApp, pipe);
}

void ble_per_test_motd(void* context) {
    (void)context;
    // The texts end in "\r" because puts adds the "\n", which gives the terminal a full "\r\n".
    shell_app_print_banner("| Welcome to BLE PER shell! |\r");
    puts("Tests the BLE PER peripheral role.\r");
    puts(BLE_PER_TEST_MANUAL_LINK "\r");
}

// Runs the bring-up in order, each step needing the ones before it. The first failure is notified,
// undone by start_failed and ends the start with nullptr; on success the caller owns the record
// until the stop.
void* ble_per_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    BLEPerTestApp* app = record_alloc(shell);
    BleAppFrame* frame = &app->frame;
    // This boots the processor, so it precedes every radio call below. When it fails, the stop
    // reached through start_failed still frees the record.
    sl_status_t status = ble_app_frame_hold(frame, &ble_per_test_configuration);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Wireless initialization failed, error code: 0x%08lX", status);
    BLE_APP_NOTIFY(frame, "Wireless Initialization Success");

    status = sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) return start_failed(app, "Failed to set region, error code: 0x%08lX", status);
    BLE_APP_NOTIFY(frame, "Set Region Success");

    // The boot configuration brings Wi-Fi up together with Bluetooth, so the WLAN radio has to be
    // switched off separately before any test.
    status = sl_si91x_disable_radio();
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to disable WLAN radio, error code: 0x%08lX", status);
    BLE_APP_NOTIFY(frame, "Disable WLAN radio success");

    sl_wifi_firmware_version_t version = {};
    status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to fetch firmware version, error code: 0x%08lX", status);
    // The kit prints to this thread's output, the shell's pipe, beside the shell thread's own output.
    print_firmware_version(&version);
    ble_app_frame_notify_version(frame, &version);

    status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to get local device address, error code: 0x%08lX", status);
    // Six bytes as hex pairs with five colons make 17 characters, and the eighteenth holds the
    // terminator.
    uint8_t address[18] = {};
    rsi_6byte_dev_address_to_ascii(address, app->rsi_app_resp_get_dev_addr);
    BLE_APP_NOTIFY(frame, "Local device address : %s", (const char*)address);

    status = (sl_status_t)rsi_bt_set_local_name((const uint8_t*)kLocalName);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to set local name, error code: 0x%08lX", status);

    // Read back from the processor, so the line below shows the name it reports and not merely the
    // constant that was sent.
    status = (sl_status_t)rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (status != SL_STATUS_OK)
        return start_failed(app, "Failed to get local name, error code: 0x%08lX", status);
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // The name is read no further than its field.
    const int length = name.name_len < sizeof(name.name) ? name.name_len : (int)sizeof(name.name);
    // The precision bounds the print, so the name needs no terminator within its field.
    BLE_APP_NOTIFY(frame, "Local name set to: %.*s", length, (const char*)name.name);
    BLE_APP_NOTIFY(frame, "start_app: 1");
    return app;
}

// Serves both the leaving of the shell and a failed start. The order matters: join the thread, end
// the test, then free the record with its hold.
void ble_per_test_app_stop(void* record) {
    BLEPerTestApp* app = (BLEPerTestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    // First of all, as the thread uses both the record and the radio's statistics. After this the
    // shell thread alone touches them.
    ble_per_test_app_show_status_stop(app);
    // Another holder may keep the processor up after this hold goes: the radio must not go on
    // testing for it.
    if (app->state != BLEPerTestStateIdle) {
        // The result is only logged: leaving goes on even if the radio refuses, as the record and
        // the hold must be given back anyway.
        const int32_t status = end_test(app);
        TOVI_LOG_I(TAG, "PER test ended: 0x%08lX", (unsigned long)(uint32_t)status);
        app->state = BLEPerTestStateIdle;
    }
    app->frame.exit = true;
    // The hold its start took goes with the record.
    const uint32_t status = ble_app_frame_record_free(app);
    // The record is gone by now, so only the returned status may be used.
    TOVI_LOG_I(TAG, "Wi-Fi deinit status: 0x%08lX", (unsigned long)status);
}

// The app record is the thread's context, so it must not be freed before
// ble_per_test_app_show_status_stop has returned.
void ble_per_test_app_show_status_start(BLEPerTestApp* app) {
    ble_app_frame_start_worker(&app->frame, "BLEPerTestShowStatus", ble_per_test_app_thread_callback, app);
}

void ble_per_test_app_show_status_stop(BLEPerTestApp* app) {
    ble_app_frame_stop_worker(&app->frame, 0);
}

void ble_per_test_stop_cmd(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = (BLEPerTestApp*)context;
    if (app->state == BLEPerTestStateIdle) {
        puts("Invalid state\r");
        return;
    }
    // Kept for the messages below and read while the state still tells the two tests apart.
    const bool tx = app->state == BLEPerTestStateTx;
    // Joined before the end request, so no statistics are read or shown for a test that is already
    // ending.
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
    // Cleared after a failed end too, so settings and new tests are accepted again, and leaving
    // the shell will not send a second end request.
    app->state = BLEPerTestStateIdle;
}
