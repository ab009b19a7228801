// "wifi_cli_test" (see wifi_cli_test.h). The scan callback runs on the kit's event thread; the
// waiting sub-command polls a flag set after the copy, and unregisters the callback before it
// releases the buffer, so results that come after the wait are never written into freed memory.
#include <wifi_cli_test/wifi_cli_test.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli.h>
#include <cli/cli_args.h>
#include <cli/cli_numbers.h>
#include <shell_app/shell_app.h>
#include <sl_wifi.h>
#include <sl_wifi_client.h>
#include <tovi/core/kernel.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "wifi_cli_test_i.h"

namespace {

// The usage offers "ble_coex" and "client_ipv6" although no mode number stands for them (a number
// outside kModes is refused as not supported): kept as the device has always listed them.
#define WIFI_INIT_USAGE                                                                                   \
    "wifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", " \
    "\"eap-3\", \"transmit_test-6\""

constexpr uint32_t kDefaultMode = 2;
constexpr sl_status_t kModeRefused = 0xB36;
constexpr sl_status_t kTimeout = 7;
constexpr sl_status_t kInProgress = 5;

struct Mode {
    uint32_t number;
    uint32_t region_code;
    sl_wifi_boot_configuration_t boot;
    const char* started;
};

// {oper_mode, coex_mode, feature, tcp_ip, custom, ext_custom, bt, ext_tcp_ip, ble, ble_ext, config}
const Mode kModes[] = {
    {0,
     1,
     {0, 0, 0x81, 0x80020D0C, 0x80000000, 0x28480000, 0, 0x8000A100, 0, 0, 0x04000001},
     "Started client mode"},
    {1, 1, {6, 0, 0x01, 0x10, 0x80000000, 0x00080000, 0, 0, 0, 0, 0}, "Started AP mode"},
    {2, 1, {9, 0, 0x04, 0x80000814, 0x80000000, 0x20480000, 0, 0x80000000, 0, 0, 1}, "Started STA + AP mode"},
    {3,
     1,
     {2, 0, 0x05, 0x80000804, 0x80000000, 0x28480000, 0, 0xA100, 0, 0, 0},
     "Started enterprise client mode"},
    {6,
     4,
     {8, 0, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0, 0, 1},
     "Started Transmit Test mode"},
};

// Kept for the bring-up, which may read the configuration after the boot.
sl_wifi_device_configuration_t boot_configuration;

std::atomic<bool> scan_results_complete{false};
std::atomic<uint32_t> callback_status{0};

const Mode* find_mode(uint32_t number) {
    for (const Mode& m : kModes) {
        if (m.number == number) return &m;
    }
    return nullptr;
}

// A byte of an SSID as the terminal may show it.
char printable(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E ? (char)byte : '?';
}

}  // namespace

namespace {

// The sub-commands read their few words themselves: none needs one.
const ShellAppCommand kSubcommands[] = {
    {"wifi_init", wifi_cli_test_command_wifi_init},
    {"wifi_deinit", wifi_cli_test_command_wifi_deinit},
    {"wifi_scan", wifi_cli_test_command_wifi_scan},
    {nullptr, nullptr},
};

}  // namespace

void wifi_cli_test_command(PipeSide* pipe, ToviString* args, void* context) {
    if (shell_app_run_subcommand(kSubcommands, pipe, args) == ShellAppRunNoSuchCommand) {
        wifi_cli_test_command_print_usage();
    }
}

void wifi_cli_test_command_print_usage(void) {
    puts("Usage:\r");
    puts("wifi_cli_test <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\t" WIFI_INIT_USAGE "\r");
    puts("\twifi_deinit Deinit Wi-Fi interface\r");
    puts("\twifi_scan Start Wi-Fi scanning\r");
}

void wifi_cli_test_command_wifi_init(PipeSide* pipe, ToviString* args, void* context) {
    console_args_t arguments;
    memset(&arguments, 0, sizeof(arguments));
    arguments.bitmap = 0x7F;
    arguments.arg[0] = kDefaultMode;
    CliNumbers numbers(args);
    if (numbers.text_remains()) {
        const uint32_t mode = numbers.u32();
        if (!numbers.failed) {
            arguments.arg[0] = mode;
        } else {
            cli_print_usage("wifi_cli_test wifi_init", WIFI_INIT_USAGE "\r\n", tovi_string_get_cstr(args));
        }
    }
    const sl_status_t status = wifi_init_command_handler(&arguments);
    if (status != 0) printf("Failed to start Wi-Fi interface: 0x%lx\r\n", (unsigned long)status);
}

sl_status_t wifi_init_command_handler(console_args_t* arguments) {
    const uint32_t number = (arguments->bitmap & 1u) ? arguments->arg[0] : kDefaultMode;
    const Mode* mode = find_mode(number);
    if (!mode) {
        printf("Selected Wi-Fi mode is not supported. Try 'help'");
        return kModeRefused;
    }
    memset(&boot_configuration, 0, sizeof(boot_configuration));
    boot_configuration.boot_option = 0x31;
    boot_configuration.mac_address = nullptr;
    boot_configuration.band = SL_WIFI_BAND_MODE_2_4GHZ;
    boot_configuration.region_code = mode->region_code;
    boot_configuration.boot_config = mode->boot;
    // The boot goes through the hold count: a processor that is up already answers 0x12 and stays
    // with its holders; only a boot of this command's own leaves a hold behind.
    const sl_status_t status = tovi_hal_nwp_hold_for_own_boot(ToviHalNwpUserWifiCliTest, &boot_configuration);
    if (status != 0) return status;
    printf("%s", mode->started);
    return 0;
}

void wifi_cli_test_command_wifi_deinit(PipeSide* pipe, ToviString* args, void* context) {
    console_args_t arguments;
    memset(&arguments, 0, sizeof(arguments));
    const sl_status_t status = wifi_deinit_command_handler(&arguments);
    if (status != 0) printf("Failed to stop Wi-Fi interface: 0x%lx\r\n", (unsigned long)status);
}

sl_status_t wifi_deinit_command_handler(console_args_t* arguments) {
    // Without a hold of this command's own the processor is not this command's to stop: the answer is
    // the kit's for a processor that was never initialised.
    if (!tovi_hal_nwp_is_held_by(ToviHalNwpUserWifiCliTest)) return SL_STATUS_NOT_INITIALIZED;
    return tovi_hal_nwp_release(ToviHalNwpUserWifiCliTest);
}

void wifi_cli_test_command_wifi_scan(PipeSide* pipe, ToviString* args, void* context) {
    if (CliNumbers(args).text_remains()) puts("wifi_cli_test wifi_scan not used arg\r");
    console_args_t arguments;
    memset(&arguments, 0, sizeof(arguments));
    const sl_status_t status = wifi_scan_command_handler(&arguments);
    if (status != 0) printf("Failed to scan Wi-Fi: 0x%lx\r\n", (unsigned long)status);
}

sl_status_t wifi_scan_command_handler(console_args_t* arguments) {
    (void)arguments;
    callback_status = 0;
    scan_results_complete = false;
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    void* buffer = calloc(1, WIFI_CLI_TEST_SCAN_BUFFER_SIZE);
    if (!buffer) return SL_STATUS_FAIL;
    sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, (sl_wifi_callback_function_t)scan_callback_handler,
                         buffer);
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if (status == kInProgress) {
        puts("Scanning...\r");
        const uint32_t start = tovi_get_tick();
        while (!scan_results_complete && tovi_get_tick() - start <= WIFI_CLI_TEST_SCAN_TIMEOUT_TICKS) {
            tovi_thread_yield();
        }
        if (scan_results_complete) {
            status = callback_status;
            show_scan_results((const sl_wifi_scan_result_t*)buffer);
        } else {
            status = kTimeout;
        }
    }
    // Results that come later find no callback and so never reach the released buffer.
    sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nullptr, nullptr);
    free(buffer);
    return status;
}

sl_status_t scan_callback_handler(sl_wifi_event_t event, sl_wifi_scan_result_t* result,
                                  uint32_t result_length, void* buffer) {
    (void)result_length;
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) {
        callback_status = *(const uint32_t*)result;
        scan_results_complete = true;
        return 1;
    }
    if (result->scan_count > WIFI_CLI_TEST_SCAN_MAX) result->scan_count = WIFI_CLI_TEST_SCAN_MAX;
    memcpy(buffer, result, sizeof(sl_wifi_scan_result_t) + result->scan_count * sizeof(sl_wifi_scan_info_t));
    scan_results_complete = true;
    return 0;
}

sl_status_t show_scan_results(const sl_wifi_scan_result_t* scan_result) {
    if (!scan_result) return SL_STATUS_NULL_POINTER;
    printf("%lu scan results:\r\n", (unsigned long)scan_result->scan_count);
    if (scan_result->scan_count) printf("\r\n   %s %24s %s", "SSID", "SECURITY", "NETWORK");
    printf("%12s %12s %s\r\n", "BSSID", "CHANNEL", "RSSI");
    for (uint32_t i = 0; i < scan_result->scan_count; i++) {
        const sl_wifi_scan_info_t& info = scan_result->scan_info[i];
        char ssid[sizeof(info.ssid) + 1];
        size_t n = 0;
        for (; n < sizeof(info.ssid) && info.ssid[n]; n++) ssid[n] = printable(info.ssid[n]);
        ssid[n] = '\0';
        printf("%-24s %4u,  %4u, ", ssid, info.security_mode, info.network_type);
        printf("  %02x:%02x:%02x:%02x:%02x:%02x, %4u,  -%u\r\n", info.bssid[0], info.bssid[1], info.bssid[2],
               info.bssid[3], info.bssid[4], info.bssid[5], info.rf_channel, info.rssi_val);
    }
    printf("End");
    return 0;
}
