// Inside "wifi_cli_test": its argument record, sub-commands and handlers, for its tests.
#pragma once

#include <stdint.h>

#include <sl_wifi_client.h>

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

typedef struct {
    uint32_t bitmap;  // bit n set: arg[n] is given
    uint32_t arg[10];
} console_args_t;

// The result buffer: the record's head and at most 16 entries.
#define WIFI_CLI_TEST_SCAN_MAX 16u
#define WIFI_CLI_TEST_SCAN_BUFFER_SIZE \
    (sizeof(sl_wifi_scan_result_t) + WIFI_CLI_TEST_SCAN_MAX * sizeof(sl_wifi_scan_info_t))
// How long a scan may take, in ticks.
#define WIFI_CLI_TEST_SCAN_TIMEOUT_TICKS 10000u

void wifi_cli_test_command_print_usage(void);
void wifi_cli_test_command_wifi_init(PipeSide* pipe, ToviString* args, void* context);
void wifi_cli_test_command_wifi_deinit(PipeSide* pipe, ToviString* args, void* context);
void wifi_cli_test_command_wifi_scan(PipeSide* pipe, ToviString* args, void* context);

sl_status_t wifi_init_command_handler(console_args_t* arguments);
sl_status_t wifi_scan_command_handler(console_args_t* arguments);
sl_status_t wifi_deinit_command_handler(console_args_t* arguments);

sl_status_t show_scan_results(const sl_wifi_scan_result_t* scan_result);
sl_status_t scan_callback_handler(sl_wifi_event_t event, sl_wifi_scan_result_t* result,
                                  uint32_t result_length, void* buffer);
