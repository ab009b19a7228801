// Inside "wifi_rf_test": its record, tables, start, stop and sub-commands, for its tests.
#pragma once

#include <atomic>
#include <stdint.h>

#include <cli/shell/cli_shell.h>
#include <shell_app/shell_app.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <sl_wifi_client.h>

// Holds one session's data, shared by three parties: the sub-commands set up and start tests, the
// stats handler fills in counts and text, and the status thread shows the text and ends the
// receive test. The atomic members signal between them, and pending_lock guards the pending text.
// The record is made by wifi_rf_test_app_start and must not be used after wifi_rf_test_app_stop.
typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;
typedef struct ToviThread ToviThread;
typedef struct ToviMutex ToviMutex;

typedef uint8_t WifiTestState;
enum {
    WifiTestStateIdle = 0,
    WifiTestStateReceive = 1,
    WifiTestStateTransmit = 2,
};

typedef struct {
    ToviString* msg;
    CliShell* shell;
    WifiTestState state;
    // A running sum of the reports' percentages; it is divided by the count only when printed.
    float pass_avg;
    float fail_avg;
    std::atomic<uint32_t> stats_count;  // 32 bits: every count up to the 16-bit limit is reached
    std::atomic<bool> exit;
    // In progress from the start of a receive test, then 0 after a counted report or the status of
    // a failed event.
    std::atomic<uint32_t> callback_status;
    uint32_t total_crc_pass;
    uint32_t total_crc_fail;
    uint16_t max_receive_stats_count;
    sl_si91x_request_tx_test_info_t tx_test_info;
    std::atomic<bool> msg_send;
    ToviThread* thread;
    // The reports' texts not yet shown: the handler appends, the status thread takes them whole.
    ToviString* pending;
    ToviMutex* pending_lock;
} WifiRfTestApp;

// Without extern, a const at namespace scope would be private to its file in C++.
extern const ShellAppOption wifi_rf_test_mode_options[];
extern const ShellAppOption wifi_rf_test_rate_options[];
extern const sl_wifi_device_configuration_t wifi_rf_test_configuration;
extern const sl_si91x_request_tx_test_info_t tx_test_info_default;

void wifi_rf_test_motd(void* context);
void* wifi_rf_test_app_start(CliShell* shell);
void wifi_rf_test_app_stop(void* record);

void wifi_rf_test_rx_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_tx_start_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_tx_stop_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_set_power_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_set_channel_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_set_mode_command(PipeSide* pipe, ToviString* args, void* context);
void wifi_rf_test_set_rate_command(PipeSide* pipe, ToviString* args, void* context);

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length,
                                               void* context);
