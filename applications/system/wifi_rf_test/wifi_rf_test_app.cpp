// "wifi_rf_test" (see wifi_rf_test.h). The network processor is held through the bring-up's hold
// count with the transmit-test boot configuration; a processor that another user holds already is
// refused (0x12) and left to that user. Reports come on the kit's event thread: the handler appends
// each report's text to a pending text under a short lock and the status thread shows it whole, so a
// report that comes while the previous one is shown is kept, not overwritten. The stop ends the
// reports, unregisters the handler and joins the status thread before it frees the record.
#include <wifi_rf_test/wifi_rf_test.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <shell_app/shell_app.h>
#include <sl_net.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <sl_wifi_client.h>
#include <toolbox/strint.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/mutex.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "wifi_rf_test_i.h"

// Runs a test session around one record, which the start builds, the sub-commands get as their
// context and the stop frees. The record's state moves between idle, receive and transmit: "rx"
// first stops a running transmission, and "tx_start" first ends a running receive test. The set
// commands send nothing to the radio; they store values in tx_test_info, which the next test start
// reads. In a receive test the stats handler counts the reports and hands over their text, while
// the status thread prints it and ends the test once enough have come.
#define TAG "WifiRfTestApp"

#ifndef WIFI_RF_TEST_MANUAL_LINK
#define WIFI_RF_TEST_MANUAL_LINK "https://docs.tovi.dev/factory/wifi_rf_test"
#endif

// The null name ends the table, not the value, since 0 is itself a mode ("burst").
const ShellAppOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}, {nullptr, 0},
};

// Names may share a value: "1" and "802.11b_1" both give 0, "6" and "802.11g" give 139, "MCS0" and
// "802.11n" give 256. A stored rate therefore does not lead back to one name.
const ShellAppOption wifi_rf_test_rate_options[] = {
    {"1", 0},         {"2", 2},      {"5.5", 4},       {"11", 6},        {"6", 139},         {"9", 143},
    {"12", 138},      {"18", 142},   {"24", 137},      {"36", 141},      {"48", 136},        {"54", 140},
    {"MCS0", 256},    {"MCS1", 257}, {"MCS2", 258},    {"MCS3", 259},    {"MCS4", 260},      {"MCS5", 261},
    {"MCS6", 262},    {"MCS7", 263}, {"MCS7_SG", 775}, {"802.11b_1", 0}, {"802.11b_5.5", 4}, {"802.11g", 139},
    {"802.11n", 256}, {nullptr, 0},
};

// The values are positional, so each must keep the place that the member order of
// sl_wifi_device_configuration_t gives it.
const sl_wifi_device_configuration_t wifi_rf_test_configuration = {
    0x31,
    nullptr,
    0,
    4,
    {8, 0, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0, 0, 0x1},
    {0, 0, 0},
    0,
    0,
};

// The memset leaves the members not named below at zero. The defaults are burst mode (0) on
// channel 1 with rate 139, which is "6" in the rate table. The lambda may run only during static
// initialisation, so another file's static initialiser must not count on these values.
const sl_si91x_request_tx_test_info_t tx_test_info_default = [] {
    sl_si91x_request_tx_test_info_t info;
    memset(&info, 0, sizeof(info));
    info.enable = 1;
    info.power = 127;
    info.rate = 139;
    info.length = 100;
    info.mode = 0;
    info.channel = 1;
    return info;
}();

namespace {

constexpr uint16_t kDefaultReports = 10;
// "rx" takes only this status as a started test, and keeps it in callback_status until the handler
// writes over it.
constexpr sl_status_t kInProgress = 5;

const ShellAppCommand kCommands[] = {
    {"rx", wifi_rf_test_rx_command},
    {"tx_start", wifi_rf_test_tx_start_command},
    {"tx_stop", wifi_rf_test_tx_stop_command},
    {"set_power", wifi_rf_test_set_power_command},
    {"set_channel", wifi_rf_test_set_channel_command},
    {"set_mode", wifi_rf_test_set_mode_command},
    {"set_rate", wifi_rf_test_set_rate_command},
    {nullptr, nullptr},
};

const ShellAppDescriptor kWifiRfTestApp = {
    ShellAppOrderShellFirst, "wifi_rf_test", wifi_rf_test_motd, wifi_rf_test_app_start,
    wifi_rf_test_app_stop,   kCommands,      nullptr,
};

void print_note(void) {
    printf(
        "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).");
}

sl_status_t stop_statistics(void) {
    return sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
}

// Shows what the handler left, whole, and empties it.
void show_pending(WifiRfTestApp* app) {
    // The flag is cleared before the text is taken, so a report appended later raises it again and
    // is shown on the next pass. Cleared after the copy, it could wipe out the signal of a new
    // report. If the copy already took that report, the next pass finds an empty text, which the
    // size check skips.
    if (!app->msg_send.exchange(false)) return;
    ToviString* text = tovi_string_alloc();
    tovi_mutex_acquire(app->pending_lock, ToviWaitForever);
    // Only the copy happens under the lock; printing under it would hold up the event thread for
    // as long as the shell output takes.
    tovi_string_set(text, app->pending);
    tovi_string_reset(app->pending);
    tovi_mutex_release(app->pending_lock);
    if (tovi_string_size(text) > 0) {
        shell_app_notify(app->shell, app->msg, &app->exit, "%s", tovi_string_get_cstr(text));
    }
    tovi_string_free(text);
}

void reset_counts(WifiRfTestApp* app) {
    // A count of zero also makes the handler drop the first report of the next test.
    app->stats_count = 0;
    app->callback_status = 0;
    app->total_crc_pass = 0;
    app->total_crc_fail = 0;
    app->pass_avg = 0;
    app->fail_avg = 0;
}

int32_t wifi_rf_test_app_thread_callback(void* context) {
    WifiRfTestApp* app = (WifiRfTestApp*)context;
    // One above the number asked for, because the first report only moves the count from 0 to 1
    // and is not shown. With 10 asked for, the tenth shown report moves it from 10 to 11, which is
    // `last`.
    const uint32_t last = (uint32_t)app->max_receive_stats_count + 1;
    // A report that came before this thread looked again counts past the last: the test ends then too.
    while (!app->exit) {
        show_pending(app);
        tovi_thread_yield();
        if (app->stats_count >= last && app->callback_status != kInProgress) {
            // The last report can arrive between the pass above and this check, so its text is
            // fetched once more before the closing lines.
            show_pending(app);
            puts("Stop Statistics Report\r");
            stop_statistics();
            puts("Start Statistic Report Success\r");
            app->state = WifiTestStateIdle;
            break;
        }
    }
    // Reached both when the count is complete and when `exit` is set.
    reset_counts(app);
    return 0;
}

void wifi_rf_test_app_thread_state_callback(ToviThread* thread, ToviThreadState state, void* context) {
    (void)context;
    tovi_assert(thread);
    // The thread is joined and freed by its owner (the next "rx" or the stop), never here.
    if (state == ToviThreadStateStopped) TOVI_LOG_I(TAG, "Stop");
}

// The status thread of the last receive test, ended: joined and freed.
void join_status_thread(WifiRfTestApp* app) {
    // Null when no test has run or the thread was already joined, so callers need not know which.
    // The join blocks until the loop ends: the caller must have set `exit` or found the test
    // finished.
    if (!app->thread) return;
    tovi_thread_join(app->thread);
    tovi_thread_free(app->thread);
    app->thread = nullptr;
}

void wifi_rf_test_app_show_status_start(WifiRfTestApp* app) {
    // The pointer is overwritten here, so an earlier thread must have been joined already, as "rx"
    // does.
    app->thread = tovi_thread_alloc_ex("WifiRfTestShowStatus", SHELL_APP_WORKER_STACK_SIZE,
                                       wifi_rf_test_app_thread_callback, app);
    // Cleared before the thread starts, as its loop tests `exit` first and would end at once on a
    // value left true.
    app->exit = false;
    tovi_thread_set_state_callback(app->thread, wifi_rf_test_app_thread_state_callback);
    tovi_thread_start(app->thread);
}

// Starts the transmit test with the record's settings (the state follows the caller).
sl_status_t tx_start(WifiRfTestApp* app) {
    return sl_si91x_transmit_test_start(&app->tx_test_info);
}

WifiRfTestApp* record_alloc(CliShell* shell) {
    // The parentheses zero the members not set below, among them `thread`, whose null tells
    // join_status_thread that there is nothing to join.
    WifiRfTestApp* app = new WifiRfTestApp();
    app->msg = tovi_string_alloc();
    app->shell = shell;
    app->state = WifiTestStateIdle;
    app->max_receive_stats_count = kDefaultReports;
    app->exit = false;
    // This is a copy, so the set commands leave the defaults alone and each new session begins
    // from them again.
    app->tx_test_info = tx_test_info_default;
    app->pending = tovi_string_alloc();
    app->pending_lock = tovi_mutex_alloc(ToviMutexTypeNormal);
    return app;
}

// Neither the status thread nor the handler may still be using the record, since both take
// pending_lock and touch the pending text.
void record_free(WifiRfTestApp* app) {
    tovi_string_free(app->msg);
    tovi_string_free(app->pending);
    tovi_mutex_free(app->pending_lock);
    delete app;
}

// Stops the running transmit test, with its line; the application is idle after it either way.
void transmit_stop(WifiRfTestApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        printf("\x1b[31mTransmit test stop failed 0x%lX\r\n\x1b[0m", (unsigned long)status);
    } else {
        // puts adds the \n itself, so the \r in the string makes the line end \r\n.
        puts("Transmit test stop Success\r");
    }
    app->state = WifiTestStateIdle;
}

}  // namespace

void wifi_rf_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kWifiRfTestApp, pipe);
}

void wifi_rf_test_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to Wi-Fi RF test shell! |\r");
    puts("Read the manual: " WIFI_RF_TEST_MANUAL_LINK "\r");
}

void* wifi_rf_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    WifiRfTestApp* app = record_alloc(shell);
    // Must precede the sl_wifi calls below, which need the processor running. On failure there is
    // no hold to give back, so only the record is freed.
    sl_status_t status = tovi_hal_nwp_hold_for_own_boot(ToviHalNwpUserShellApp, &wifi_rf_test_configuration);
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit,
                         "\x1b[31mFailed to start Wi-Fi client interface: 0x%lx\x1b[0m",
                         (unsigned long)status);
        record_free(app);
        return nullptr;
    }
    shell_app_notify(shell, app->msg, &app->exit, "Wi-Fi initialization successful");
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_rf_test_stats_receive_handler, app);
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "\x1b[31mFailed to set stats callback: 0x%lx\x1b[0m",
                         (unsigned long)status);
        // Once the hold is taken, a failure goes through the full stop so that the hold is
        // released too. The state is still idle and `thread` null, so the stop ends no test and
        // joins nothing.
        wifi_rf_test_app_stop(app);
        return nullptr;
    }
    status = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "\x1b[31mFailed to start set Antenna: 0x%lx\x1b[0m",
                         (unsigned long)status);
        wifi_rf_test_app_stop(app);
        return nullptr;
    }
    shell_app_notify(shell, app->msg, &app->exit, "start_app: 1");
    return app;
}

void wifi_rf_test_app_stop(void* record) {
    WifiRfTestApp* app = (WifiRfTestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    // Set before the join below, so that the status thread leaves its loop even when reports are
    // still missing.
    app->exit = true;
    if (app->state == WifiTestStateReceive) {
        stop_statistics();
        sl_si91x_transmit_test_stop();
    } else if (app->state == WifiTestStateTransmit) {
        sl_si91x_transmit_test_stop();
    }
    // No report reaches the handler once the report is stopped and the handler unregistered; the
    // status thread sees `exit` and ends.
    sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nullptr, nullptr);
    join_status_thread(app);
    record_free(app);
    // Comes last because the calls above still use the running processor.
    tovi_hal_nwp_release(ToviHalNwpUserShellApp);
}

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length,
                                               void* context) {
    (void)data_length;
    WifiRfTestApp* app = (WifiRfTestApp*)context;
    // Bit 31 marks a failed event, whose data starts with a status word. The test holds for a
    // signed event type too, as widening a negative value fills the upper bits with ones. A
    // failure does not advance the count.
    if (((uint64_t)event >> 31) != 0) {
        app->callback_status = *(const uint32_t*)data;
        return 1;
    }
    if (event != SL_WIFI_STATS_ASYNC_EVENT) return 0;
    if (app->stats_count == 0) {
        app->stats_count = 1;
        return 0;
    }
    const sl_wifi_async_stats_response_t* report = (const sl_wifi_async_stats_response_t*)data;
    const uint32_t count = app->stats_count;
    ToviString* text = tovi_string_alloc();
    tovi_string_printf(text, "WIFI STATS Recieved packet# %d\r\n", (int)count);
    // The minus sign is part of the format: a cal_rssi of 40 is shown as -40.
    tovi_string_cat_printf(text, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d",
                           report->crc_fail, report->crc_pass, report->cal_rssi);
    const float packets = (float)report->crc_pass + (float)report->crc_fail;
    // A report without packets counts 0 % either way.
    const float pass = packets > 0 ? (float)report->crc_pass * 100.0f / packets : 0.0f;
    const float fail = packets > 0 ? (float)report->crc_fail * 100.0f / packets : 0.0f;
    // Percentages are summed, so each report weighs the same whatever its packet count. Reports of
    // 90 passed out of 100 and 10 out of 10 average 95 %, although the totals say 100 out of 110.
    app->pass_avg += pass;
    app->fail_avg += fail;
    app->total_crc_pass += report->crc_pass;
    app->total_crc_fail += report->crc_fail;
    // The count rises by one for each report, so a test cannot step over this value.
    if (count == app->max_receive_stats_count) {
        tovi_string_cat_printf(text, "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                               (double)app->pass_avg / count, (double)app->fail_avg / count);
        tovi_string_cat_printf(text, "Total : total_crc_pass %lu, total_crc_fail %lu",
                               (unsigned long)app->total_crc_pass, (unsigned long)app->total_crc_fail);
        app->pass_avg = 0;
        app->fail_avg = 0;
    }
    tovi_mutex_acquire(app->pending_lock, ToviWaitForever);
    // Several reports may gather before the status thread looks, so each later one starts on its
    // own line.
    if (tovi_string_size(app->pending) > 0) tovi_string_cat_str(app->pending, "\r\n");
    tovi_string_cat(app->pending, text);
    tovi_mutex_release(app->pending_lock);
    tovi_string_free(text);
    // Raised only after the append, and before the count below: when the status thread sees the
    // final count, the text is already waiting and flagged, and its last show_pending prints it.
    app->msg_send = true;
    app->stats_count = count + 1;
    app->callback_status = 0;
    return 0;
}

void wifi_rf_test_rx_command(PipeSide* pipe, ToviString* args, void* context) {
    WifiRfTestApp* app = (WifiRfTestApp*)context;
    // transmit_stop leaves the state idle even when its call fails, so the command goes on to the
    // receive test.
    if (app->state == WifiTestStateTransmit) transmit_stop(app);
    if (app->state == WifiTestStateReceive) {
        puts("Receive test already enabled\r");
        return;
    }
    // With no test running, an earlier status thread has left its loop or is about to. The join
    // must come before reset_counts below, because the ending thread resets the same fields and
    // could wipe the new test's counts.
    join_status_thread(app);
    app->state = WifiTestStateReceive;
    uint16_t count = kDefaultReports;
    const char* text = args ? tovi_string_get_cstr(args) : "";
    while (*text == ' ') text++;
    if (*text != '\0') {
        // 0 reports would never end the test: refused as a number that does not parse.
        if (strint_to_uint16(text, nullptr, &count, 10) != StrintParseNoError || count == 0) {
            printf("\x1b[31minvalid argument\r\n\x1b[0m");
            print_note();
            return;
        }
    }
    app->max_receive_stats_count = count;
    reset_counts(app);
    // A test cut short by "tx_start" can leave text that was not shown; it must not appear among
    // the new test's reports.
    tovi_mutex_acquire(app->pending_lock, ToviWaitForever);
    tovi_string_reset(app->pending);
    tovi_mutex_release(app->pending_lock);
    app->msg_send = false;
    // The channel comes from the transmit settings, so "set_channel" serves both tests.
    sl_wifi_channel_t channel = {app->tx_test_info.channel, SL_WIFI_AUTO_BAND, SL_WIFI_AUTO_BANDWIDTH};
    const sl_status_t status = sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, channel);
    if (status == kInProgress) {
        app->callback_status = kInProgress;
        puts("Receive Statistics...\r");
        wifi_rf_test_app_show_status_start(app);
    } else {
        printf("\x1b[31mReceive statistics start failed 0x%lX\r\n\x1b[0m", (unsigned long)status);
    }
    print_note();
}

void wifi_rf_test_tx_start_command(PipeSide* pipe, ToviString* args, void* context) {
    WifiRfTestApp* app = (WifiRfTestApp*)context;
    if (app->state == WifiTestStateReceive) {
        stop_statistics();
        // The receive test's status thread would wait for its last report for ever: it ends now.
        app->exit = true;
        join_status_thread(app);
        // The session goes on, so the flag is taken back once the thread is gone.
        app->exit = false;
        app->state = WifiTestStateIdle;
    }
    app->state = WifiTestStateTransmit;
    // A mode other than burst is preceded by a run of 200 ms in mode 1. With "cw" (2) the radio
    // starts in mode 1, stops, then starts in mode 2; burst goes straight to the start below. The
    // chosen mode is put back on each way out, so a failed run does not change the setting.
    if (app->tx_test_info.mode != 0) {
        const uint16_t mode = app->tx_test_info.mode;
        app->tx_test_info.mode = 1;
        sl_status_t status = tx_start(app);
        if (status != SL_STATUS_OK) {
            printf("\x1b[31mTransmit test start failed 0x%lX\r\n\x1b[0m", (unsigned long)status);
            app->tx_test_info.mode = mode;
            return;
        }
        tovi_delay_ms(200);
        status = sl_si91x_transmit_test_stop();
        if (status != SL_STATUS_OK) {
            printf("\x1b[31mTransmit failed to stop %lx\r\n\x1b[0m", (unsigned long)status);
            app->tx_test_info.mode = mode;
            return;
        }
        app->tx_test_info.mode = mode;
    }
    const sl_status_t status = tx_start(app);
    if (status != SL_STATUS_OK) {
        printf("\x1b[31mTransmit test start failed 0x%lX\r\n\x1b[0m", (unsigned long)status);
    } else {
        puts("Transmit test start Success\r");
    }
}

void wifi_rf_test_tx_stop_command(PipeSide* pipe, ToviString* args, void* context) {
    WifiRfTestApp* app = (WifiRfTestApp*)context;
    if (app->state != WifiTestStateTransmit) {
        puts("Transmit test not started\r");
        return;
    }
    transmit_stop(app);
}

namespace {

WifiRfTestApp* record_of(void* record) {
    return (WifiRfTestApp*)record;
}

// Accepts 18 and 127 but not 19 to 126. It also lets 0 and 1 through; the lower bound of 2 stands
// in the setting's row.
bool is_power(uint8_t power) {
    return power <= 18 || power == 127;
}

const ShellAppSetting kPowerSetting = {
    nullptr,
    2,
    127,
    is_power,
    "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m",
    [](void* record, uint8_t power) { record_of(record)->tx_test_info.power = power; },
    "Power set to %d\r\n",
};

const ShellAppSetting kChannelSetting = {
    nullptr,
    1,
    14,
    nullptr,
    nullptr,
    [](void* record, uint8_t channel) {
        record_of(record)->tx_test_info.channel = channel;
        // Channels 1 to 13 are 5 MHz apart: 1 gives 2412 and 6 gives 2437. Channel 14 breaks the
        // step, as the formula would give 2477 instead of its 2484.
        const size_t mhz = channel == 14 ? 2484 : 2407 + 5 * (size_t)channel;
        printf("Channel set: %zu MHz\r\n", mhz);
    },
    nullptr,
};

const ShellAppVariantSetting kModeSetting = {
    wifi_rf_test_mode_options,
    [](void* record, uint16_t mode) { record_of(record)->tx_test_info.mode = mode; },
    "Mode set\r",
};

// The lambda captures nothing; the record reaches it as an argument, from the context that the
// command passes on.
const ShellAppVariantSetting kRateSetting = {
    wifi_rf_test_rate_options,
    [](void* record, uint16_t rate) { record_of(record)->tx_test_info.rate = rate; },
    "Rate set\r",
};

}  // namespace

void wifi_rf_test_set_power_command(PipeSide* pipe, ToviString* args, void* context) {
    shell_app_apply_setting(&kPowerSetting, record_of(context)->state, WifiTestStateIdle, args, context);
}

void wifi_rf_test_set_channel_command(PipeSide* pipe, ToviString* args, void* context) {
    shell_app_apply_setting(&kChannelSetting, record_of(context)->state, WifiTestStateIdle, args, context);
}

void wifi_rf_test_set_mode_command(PipeSide* pipe, ToviString* args, void* context) {
    shell_app_apply_variant_setting(&kModeSetting, record_of(context)->state, WifiTestStateIdle, args,
                                    context);
}

void wifi_rf_test_set_rate_command(PipeSide* pipe, ToviString* args, void* context) {
    shell_app_apply_variant_setting(&kRateSetting, record_of(context)->state, WifiTestStateIdle, args,
                                    context);
}
