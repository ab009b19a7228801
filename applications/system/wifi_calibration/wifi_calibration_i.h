// Inside "wifi_calibration": its record, tables, start, stop and sub-commands, for its tests.
#pragma once

#include <atomic>
#include <stdint.h>

#include <cli/shell/cli_shell.h>
#include <shell_app/shell_app.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>

// Declares what the command's source and its tests share: the per-session record handed to the
// sub-commands as their context, the constant tables, and the transmission settings that live
// outside the record and so survive it. A test can call the start, a sub-command and the stop
// directly, in that order.
typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

typedef uint8_t CalibState;
enum {
    CalibStateIdle = 0,
    CalibStateTx = 1,  // a transmit test runs
};

// One session's data, made by the start and freed by the stop. The atomic member makes it
// non-copyable, so pass it by pointer.
typedef struct {
    ToviString* msg;
    CliShell* shell;
    // The request for reading calibration back; only its target number is set.
    sl_si91x_calibration_read_t target;
    sl_si91x_calibration_read_t calib_read_pkt;
    // Keeps the last accepted sl_calib_write numbers, which fill in omitted ones.
    sl_si91x_calibration_write_t calib_pkt;
    sl_si91x_freq_offset_t freq_calib_pkt;
    sl_si91x_evm_offset_t evm_offset_pkt;
    sl_si91x_evm_write_t evm_write_pkt;
    sl_si91x_get_dpd_calib_data_t dpd_calib_pkt;
    std::atomic<bool> exit;  // the start's notifications give up once set
    CalibState state;
} CalibApp;

// The transmission's settings, for the rest of the power cycle.
extern sl_si91x_request_tx_test_info_t tx_test_info;
extern const sl_si91x_request_tx_test_info_t calibration_tx_test_info_initial;
// Declared without a size, so users must stop at the null row.
extern const ShellAppOption calib_rate_options[];
extern const sl_wifi_device_configuration_t calibration_configuration;
extern const uint8_t channel_sel[6];

void wifi_calibration_motd(void* context);
void* calibration_app_start(CliShell* shell);
void calibration_app_stop(void* record);

void calibration_sl_freq_offset_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_sl_calib_write_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_sl_evm_offset_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_sl_evm_write_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_sl_process_dpd_calibration_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_set_mode_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_set_channel_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_set_power_command(PipeSide* pipe, ToviString* args, void* context);
void calibration_set_rate_command(PipeSide* pipe, ToviString* args, void* context);

sl_status_t calibration_app_flow_transmit_tx(CalibApp* app);
sl_status_t sl_process_dpd_calibration(CalibApp* app);
