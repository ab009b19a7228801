// "wifi_calibration" (see wifi_calibration.h). The network processor is held through the bring-up's
// hold count with the transmit-test boot configuration; a processor that another user holds already
// is refused (0x12) and left to that user. A sub-command's numbers are parsed into locals and stored
// only when every one of them parsed, so a mistyped command changes nothing that a later calibration
// write could carry into the radio. `state` follows every start and stop of the transmission.
#include <wifi_calibration/wifi_calibration.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli_numbers.h>
#include <shell_app/shell_app.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <toolbox/strint.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "wifi_calibration_i.h"

// Runs a shell over a live test transmission: the start boots the processor, transmits briefly in
// continuous mode and settles in CW, and the sub-commands then change a setting or send a
// correction. They share two stores: `tx_test_info`, a global that outlives a session, and the
// CalibApp record, which lasts for one. The setting commands write the global first and then
// restart the transmission, because the values are handed over only at a transmit-test start.
// Leaving the shell stops the transmission, frees the record and releases the processor, in that
// order.
#define TAG "Calibration"

#ifndef WIFI_CALIBRATION_MANUAL_LINK_1
// The banner joins the links to its text as adjacent literals, so a build that overrides one must
// supply a string literal, not a pointer.
#define WIFI_CALIBRATION_MANUAL_LINK_1 "https://docs.tovi.dev/factory/wifi_calibration"
#endif
#ifndef WIFI_CALIBRATION_MANUAL_LINK_2
#define WIFI_CALIBRATION_MANUAL_LINK_2 "https://docs.tovi.dev/factory/wifi_calibration_setup"
#endif
#ifndef WIFI_CALIBRATION_MANUAL_LINK_3
#define WIFI_CALIBRATION_MANUAL_LINK_3 "https://docs.tovi.dev/factory/wifi_calibration_dpd"
#endif

// Zeroing the whole structure first gives a defined value to the fields not named here. The start
// values are also valid for the sub-commands: power 12 lies within 2-18, channel 1 within 1-13,
// and rate 139 is the table's "6".
const sl_si91x_request_tx_test_info_t calibration_tx_test_info_initial = [] {
    sl_si91x_request_tx_test_info_t info;
    memset(&info, 0, sizeof(info));
    info.enable = 1;
    info.power = 12;
    info.rate = 139;
    info.length = 30;
    info.mode = 1;
    info.channel = 1;
    return info;
}();

// Kept between runs of the command on purpose, as the device does: a power, rate or channel set in
// one calibration session is still set in the next, until the device restarts.
sl_si91x_request_tx_test_info_t tx_test_info = calibration_tx_test_info_initial;

// The channels that the DPD calibration visits, in this order. The loop takes its count from
// sizeof, which equals the number of entries only while an entry is one byte wide.
const uint8_t channel_sel[6] = {1, 3, 6, 8, 11, 13};

// Maps the word typed after set_rate to the number stored in `tx_test_info.rate`: "54" gives 140
// and "MCS0" gives 256, which is why the result needs 16 bits. The null row ends the table and
// must stay last.
const ShellAppOption calib_rate_options[] = {
    {"1", 0},      {"2", 2},      {"5.5", 4},       {"11", 6},     {"6", 139},    {"9", 143},
    {"12", 138},   {"18", 142},   {"24", 137},      {"36", 141},   {"48", 136},   {"54", 140},
    {"MCS0", 256}, {"MCS1", 257}, {"MCS2", 258},    {"MCS3", 259}, {"MCS4", 260}, {"MCS5", 261},
    {"MCS6", 262}, {"MCS7", 263}, {"MCS7_SG", 775}, {nullptr, 0},
};

// Filled by position, so the order of the values must follow the kit's structure. The inner list
// begins with the operating mode, 8, the same one that wifi_cli_test boots for its transmit test.
const sl_wifi_device_configuration_t calibration_configuration = {
    0x31, nullptr, 0, 4, {8, 0, 0x6, 0x4, 0x80000000, 0x28440000, 0, 0x80000000, 0, 0, 0}, {0, 0, 0}, 0, 0,
};

namespace {

// Mode numbers as set_mode takes them: 1 is the stage that each full start passes through, 2 the
// mode in which a session begins.
constexpr uint16_t kModeContinuous = 1;
constexpr uint16_t kModeCw = 2;

const ShellAppCommand kCommands[] = {
    {"sl_freq_offset", calibration_sl_freq_offset_command},
    {"sl_calib_write", calibration_sl_calib_write_command},
    {"sl_evm_offset", calibration_sl_evm_offset_command},
    {"sl_evm_write", calibration_sl_evm_write_command},
    {"sl_process_dpd_calibration", calibration_sl_process_dpd_calibration_command},
    {"set_mode", calibration_set_mode_command},
    {"set_channel", calibration_set_channel_command},
    {"set_power", calibration_set_power_command},
    {"set_rate", calibration_set_rate_command},
    {nullptr, nullptr},
};

// Ties the callbacks together: the record that calibration_app_start returns is what
// calibration_app_stop receives and what the sub-commands cast their context to.
const ShellAppDescriptor kCalibrationApp = {
    ShellAppOrderShellFirst,
    "wifi_calibration",
    wifi_calibration_motd,
    calibration_app_start,
    calibration_app_stop,
    kCommands,
    nullptr,
};

// Sends whatever `tx_test_info` holds at this moment, so callers must finish changing it first.
// The state moves to Tx only on success; after a refused start it keeps its former value.
sl_status_t tx_start(CalibApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status == SL_STATUS_OK) app->state = CalibStateTx;
    return status;
}

// A failed stop leaves the state at Tx, so calibration_app_stop still tries to end the
// transmission when the shell closes.
sl_status_t tx_stop(CalibApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK) app->state = CalibStateIdle;
    return status;
}

// How a step of a transmission start tells its failure: as a notification of the start (which
// also logs its steps), or printed by a sub-command.
enum class Voice { Notify, Print };

void step_failed(CalibApp* app, Voice voice, const char* line, sl_status_t status) {
    if (voice == Voice::Notify) {
        shell_app_notify(app->shell, app->msg, &app->exit, "%s: 0x%lx", line, (unsigned long)status);
    } else {
        printf("%s: 0x%lx\r\n", line, (unsigned long)status);
    }
}

// The transmission in `mode`, after 200 ms of continuous transmission and a 200 ms pause. A failed
// step ends it with that step's status (the mode is then left continuous).
sl_status_t start_through_continuous(CalibApp* app, uint16_t mode, Voice voice) {
    // This overwrites the shared mode, so a caller that wants the present mode back must have read
    // it before the call and pass it in.
    tx_test_info.mode = kModeContinuous;
    sl_status_t status = tx_start(app);
    if (status != SL_STATUS_OK) {
        step_failed(app, voice, "Transmit test start failed", status);
        return status;
    }
    if (voice == Voice::Notify) TOVI_LOG_D(TAG, "Wi-Fi transmit CONTINUOUS_MODE started");
    tovi_delay_ms(200);
    status = tx_stop(app);
    if (status != SL_STATUS_OK) {
        step_failed(app, voice, "Transmit test stop failed", status);
        return status;
    }
    if (voice == Voice::Notify) TOVI_LOG_D(TAG, "Wi-Fi transmit CONTINUOUS_MODE stopped");
    tovi_delay_ms(200);
    // Only now does the wanted mode reach the settings. For mode 2 the sequence is: start in 1,
    // 200 ms, stop, 200 ms, start in 2.
    tx_test_info.mode = mode;
    status = tx_start(app);
    if (status != SL_STATUS_OK) step_failed(app, voice, "Transmit test start failed", status);
    return status;
}

bool calibration_generic_enum_arg_command_guard(ToviString* args, const ShellAppOption* options, uint16_t* out) {
    return shell_app_variant_guard(nullptr, 0, args, options, out);
}

CalibApp* record_alloc(CliShell* shell) {
    // The parentheses matter: they zero the record, so the packet fields not set below start at 0
    // and `exit` starts false.
    CalibApp* app = new CalibApp();
    app->msg = tovi_string_alloc();
    app->shell = shell;
    app->target.target = 1;
    app->calib_pkt.target = 1;
    app->calib_pkt.flags = 6;
    // This default can reach the radio: sl_calib_write sends it when only its five required
    // numbers are typed.
    app->calib_pkt.xo_ctune = 80;
    app->freq_calib_pkt.frequency_offset_in_khz = 30;
    app->evm_offset_pkt.evm_offset_val = 12;
    app->evm_offset_pkt.evm_index = 1;
    app->evm_write_pkt.target = 1;
    app->evm_write_pkt.flags = 2;
    app->evm_write_pkt.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = 10;
    // No sub-command changes this index, so each DPD calibration in the session uses 127.
    app->dpd_calib_pkt.dpd_power_index = 127;
    app->state = CalibStateIdle;
    return app;
}

void record_free(CalibApp* app) {
    tovi_string_free(app->msg);
    delete app;
}

}  // namespace

void wifi_calibration_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kCalibrationApp, pipe);
}

void wifi_calibration_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to Wi-Fi calibration shell! |\r");
    puts("Read the manual: " WIFI_CALIBRATION_MANUAL_LINK_1 "\r");
    puts("Read the manual: " WIFI_CALIBRATION_MANUAL_LINK_2 "\r");
    puts("Read the manual: " WIFI_CALIBRATION_MANUAL_LINK_3 "\r");
}

// Returns the record for a running session, or null when nothing was left running for the shell.
// The hold must come before the first transmission, since it is what boots the processor in the
// transmit-test configuration.
void* calibration_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    CalibApp* app = record_alloc(shell);
    sl_status_t status = tovi_hal_nwp_hold_for_own_boot(ToviHalNwpUserShellApp, &calibration_configuration);
    if (status != SL_STATUS_OK) {
        shell_app_notify(shell, app->msg, &app->exit, "Failed to start Wi-Fi client interface: 0x%lx",
                         (unsigned long)status);
        tovi_delay_ms(200);
        // No hold was gained here, so only the record is given back; calibration_app_stop is not
        // needed.
        record_free(app);
        return nullptr;
    }
    shell_app_notify(shell, app->msg, &app->exit, "Wi-Fi initialization successful");
    TOVI_LOG_D(TAG, "Wi-Fi initialization successful");

    // A session begins in CW whatever mode the last one ended in, while channel, power and rate
    // are taken over from it.
    if (start_through_continuous(app, kModeCw, Voice::Notify) != SL_STATUS_OK) {
        // The stop also frees the record, so `app` must not be touched afterwards, and null is
        // returned in its place.
        calibration_app_stop(app);
        return nullptr;
    }
    shell_app_notify(shell, app->msg, &app->exit, "Transmit test started");
    TOVI_LOG_D(TAG, "Wi-Fi transmit started");
    return app;
}

// Serves both the normal end and a start that failed after the boot. A null record is accepted:
// the transmission part is then skipped and only the hold is looked at.
void calibration_app_stop(void* record) {
    CalibApp* app = (CalibApp*)record;
    TOVI_LOG_I(TAG, "Stopping");
    if (app) {
        app->exit = true;
        // The transmission has to end while the processor is still held, so this comes before the
        // release. Its status is not kept, because the release follows either way.
        if (app->state == CalibStateTx) {
            sl_si91x_transmit_test_stop();
            TOVI_LOG_D(TAG, "Wi-Fi transmit stopped");
        }
        record_free(app);
    }
    // Releasing without a hold of its own would disturb another user's count, so the function ends
    // here when this application holds nothing.
    if (!tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp)) return;
    const sl_status_t status = tovi_hal_nwp_release(ToviHalNwpUserShellApp);
    if (status == SL_STATUS_OK) {
        TOVI_LOG_D(TAG, "Wi-Fi deinitialization successful");
    } else {
        TOVI_LOG_E(TAG, "Wi-Fi deinitialization failed: 0x%lx", (unsigned long)status);
    }
}

// Restarts the transmission so that changed settings take effect: stop, 200 ms, then the
// continuous stage and the final mode, about 600 ms of waiting in all. The failing step prints its
// own message, so callers need the status only to decide whether to add a success line.
sl_status_t calibration_app_flow_transmit_tx(CalibApp* app) {
    // Read before anything else, because start_through_continuous sets the shared mode to
    // continuous. After "set_mode 2" this keeps the 2 for the final start.
    const uint16_t mode = tx_test_info.mode;
    sl_status_t status = tx_stop(app);
    if (status != SL_STATUS_OK) {
        step_failed(app, Voice::Print, "Transmit test stop failed", status);
        return status;
    }
    tovi_delay_ms(200);
    status = start_through_continuous(app, mode, Voice::Print);
    if (status != SL_STATUS_OK) return status;
    puts("Transmit test started\r");
    return SL_STATUS_OK;
}

void calibration_set_mode_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    const uint16_t mode = numbers.u16();
    if (numbers.failed) {
        printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
        return;
    }
    // Stored before the restart, which picks the mode up from here. If the first stop fails, the
    // number stays stored although the transmission has not changed.
    tx_test_info.mode = mode;
    calibration_app_flow_transmit_tx(app);
}

void calibration_set_channel_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    const uint16_t channel = numbers.u16();
    if (numbers.failed) {
        puts("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r");
        return;
    }
    // The limits are inclusive: 1 and 13 pass, 0 and 14 are refused before the stored channel is
    // touched.
    if (channel < 1 || channel > 13) {
        puts("Invalid channel number\r");
        return;
    }
    tx_test_info.channel = channel;
    calibration_app_flow_transmit_tx(app);
}

void calibration_set_power_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    const uint16_t power = numbers.u16();
    if (numbers.failed) {
        // The figure shown as default is the power currently stored, so it follows earlier
        // set_power calls.
        printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", tx_test_info.power);
        return;
    }
    // 127 is the one value accepted outside 2-18: 18 passes, 19 and 126 are refused, 127 passes.
    if (power < 2 || (power > 18 && power != 127)) {
        puts("Invalid power value\r");
        return;
    }
    tx_test_info.power = power;
    calibration_app_flow_transmit_tx(app);
}

void calibration_set_rate_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    uint16_t rate = 0;
    // On false the stored rate and the running transmission are left as they were.
    if (!calibration_generic_enum_arg_command_guard(args, calib_rate_options, &rate)) return;
    tx_test_info.rate = rate;
    if (calibration_app_flow_transmit_tx(app) == SL_STATUS_OK) puts("Rate set\r");
}

void calibration_sl_freq_offset_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    const int32_t offset = numbers.i32();
    if (numbers.failed) {
        puts("sl_freq_offset <freq_offset_in_KHz>\r");
        return;
    }
    app->freq_calib_pkt.frequency_offset_in_khz = offset;
    // Sent without stopping the transmission, so the operator can go on measuring while the
    // correction is applied.
    const sl_status_t status = sl_si91x_frequency_offset(&app->freq_calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("Frequency offset correction failed: 0x%lx\r\n", (unsigned long)status);
    } else {
        puts("Frequency offset correction successful\r");
    }
}

void calibration_sl_calib_write_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    // Works on a copy of the last accepted packet, so numbers that are not typed keep their
    // earlier values. The reads below consume the arguments from left to right; their order is the
    // command's syntax.
    sl_si91x_calibration_write_t packet = app->calib_pkt;
    packet.target = numbers.u8();
    packet.flags = numbers.u32();
    packet.gain_offset[0] = numbers.i8();
    packet.gain_offset[1] = numbers.i8();
    packet.gain_offset[2] = numbers.i8();
    // The last two numbers are optional, but only as a pair. With five numbers a new session sends
    // xo_ctune 80 and gain_offset_ch14 0; after a call that gave both, a later short call repeats
    // those.
    if (numbers.text_remains()) {
        packet.xo_ctune = numbers.i8();
        packet.gain_offset_ch14 = numbers.i8();
    }
    if (numbers.failed) {
        puts(
            "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> "
            "<xo_ctune> "
            "<gain_offset_ch14>\r");
        return;
    }
    app->calib_pkt = packet;
    sl_status_t status = sl_si91x_calibration_write(app->calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data write failed: 0x%lx\r\n", (unsigned long)status);
        return;
    }
    puts("Calibration data write successful\r");
    // Reads back from the target just written, so the printed line shows what the radio reports
    // and not what was typed.
    app->target.target = app->calib_pkt.target;
    status = sl_si91x_calibration_read(app->target, &app->calib_read_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data read failed: 0x%lx\r\n", (unsigned long)status);
        return;
    }
    puts("Calibration data read successful\r");
    const sl_si91x_calibration_read_t& r = app->calib_read_pkt;
    printf(
        "target %d, gain_offset_low:%d, gain_offset_2:%d, "
        "gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
        r.target, r.gain_offset[0], r.gain_offset[1], r.gain_offset[2], r.xo_ctune, r.gain_offset_ch14);
}

void calibration_sl_evm_offset_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    const uint8_t index = numbers.u8();
    const int8_t offset = numbers.i8();
    if (numbers.failed) {
        puts("sl_evm_offset <index> <evm_offset>\r");
        return;
    }
    app->evm_offset_pkt.evm_index = index;
    app->evm_offset_pkt.evm_offset_val = offset;
    // The offset is applied between a stop and a start. If applying it fails, the function returns
    // with the transmission still stopped.
    sl_status_t status = tx_stop(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test stop failed: 0x%lx\r\n", (unsigned long)status);
        return;
    }
    puts("Transmit test stopped\r");
    status = sl_si91x_evm_offset(&app->evm_offset_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", (unsigned long)status);
        return;
    }
    puts("EVM offset correction successful\r");
    // Restarts directly in the stored mode, without the continuous stage that the setting commands
    // go through.
    status = tx_start(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test start failed: 0x%lx\r\n", (unsigned long)status);
    } else {
        puts("Transmit test started\r");
    }
}

void calibration_sl_evm_write_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    CliNumbers numbers(args);
    sl_si91x_evm_write_t packet = app->evm_write_pkt;
    packet.target = numbers.u8();
    packet.flags = numbers.u32();
    packet.evm_offset_11B = numbers.u8();
    // The 36M-54M value comes before the 6M-24M one, as in the usage line; swapping these reads
    // would exchange the two offsets without an error.
    packet.evm_offset_11G_36M_54M_11N_MCS3_MCS7 = numbers.u8();
    packet.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = numbers.u8();
    packet.evm_offset_11N_MCS0 = numbers.u8();
    packet.evm_offset_11N_MCS7 = numbers.u8();
    if (numbers.failed) {
        puts(
            "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
            "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r");
        return;
    }
    app->evm_write_pkt = packet;
    const sl_status_t status = sl_si91x_evm_write(&app->evm_write_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", (unsigned long)status);
    } else {
        puts("EVM offset correction successful\r");
    }
}

// For each channel: transmit for a second, stop, wait a second, collect calibration data. The
// result is written once, after the last channel, so a failure on any channel returns before the
// write. A full run waits 6 x 3 + 1 = 19 seconds and blocks the shell meanwhile.
sl_status_t sl_process_dpd_calibration(CalibApp* app) {
    sl_status_t status = tx_stop(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit failed to stop %lx\r\n", (unsigned long)status);
        return status;
    }
    puts("Transmit command stopped\r");
    for (size_t i = 0; i < sizeof(channel_sel); i++) {
        // Changes the shared setting and does not restore it: after a full run the stored channel
        // is 13, and after a failure it is the channel being tried.
        tx_test_info.channel = channel_sel[i];
        status = tx_start(app);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed with channel num %lx\r\n", (unsigned long)status);
            return status;
        }
        // The channel is printed in hexadecimal, so 11 appears as b and 13 as d.
        printf("Transmit command started with channel num %x\r\n", channel_sel[i]);
        tovi_delay_ms(1000);
        status = tx_stop(app);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed to stop %lx\r\n", (unsigned long)status);
            return status;
        }
        puts("Transmit command stopped\r");
        tovi_delay_ms(1000);
        status = sl_si91x_dpd_calibration(&app->dpd_calib_pkt);
        if (status != SL_STATUS_OK) {
            printf("rsi_calibration_dpd_failed %lx\r\n", (unsigned long)status);
            return status;
        }
        puts("calib val collect\r");
        // True only for index 5, channel 13, when data from all six channels has been collected.
        if (i == sizeof(channel_sel) - 1) {
            tovi_delay_ms(1000);
            sl_si91x_calibration_write_t write;
            // Starts from zero instead of `app->calib_pkt`, so offsets typed for sl_calib_write
            // are not sent along with this write.
            memset(&write, 0, sizeof(write));
            write.target = 1;
            write.flags = 0x100;
            status = sl_si91x_calibration_write(write);
            if (status != SL_STATUS_OK) {
                printf("rsi_calib_write failed with error %lx\r\n", (unsigned long)status);
                return status;
            }
            puts("calib-write pass");
        }
        tovi_delay_ms(1000);
    }
    // Success leaves the transmission stopped and the state idle; it is not started again here.
    return SL_STATUS_OK;
}

void calibration_sl_process_dpd_calibration_command(PipeSide* pipe, ToviString* args, void* context) {
    CalibApp* app = (CalibApp*)context;
    const sl_status_t status = sl_process_dpd_calibration(app);
    if (status != SL_STATUS_OK) {
        printf("DPD calibration failed: 0x%lx\r\n", (unsigned long)status);
    } else {
        puts("DPD calibration successful\r");
    }
}
