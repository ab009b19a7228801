// The application tables. Each holds the rows whose services, hooks and commands are built so far.
#include <firmware_applications_pq9/zavrine_applications.h>

#include <ble/ble.h>
#include <cli_commands_common/cli_commands_common.h>
#include <cli_intercom/cli_intercom.h>
#include <cli_pq9/cli_pq9.h>
#include <input/input.h>
#include <intercom/intercom.h>
#include <matter/matter.h>
#include <network/network.h>
#include <status_lights/status_lights.h>
#include <wifi/wifi.h>

#include <ble_ibeacon/ble_ibeacon.h>
#include <ble_per_test/ble_per_test.h>
#include <ble_test/ble_test.h>
#include <ble_usart_echo/ble_usart_echo.h>
#include <crypto_backup/crypto_backup_server.h>
#include <crypto_command/crypto_command.h>
#include <crypto_test/crypto_test.h>
#include <nvm3_test/nvm3_test.h>
#include <wifi_calibration/wifi_calibration.h>
#include <wifi_cli_test/wifi_cli_test.h>
#include <wifi_rf_test/wifi_rf_test.h>

#include <platform/KVX/KeyValueStoreManagerImpl.h>

// Defines the constant tables that decide what the device runs. zavrine_init_services hands the
// service and hook tables to zavrine_start_services, which goes through the services before the
// hooks. The command table takes another path: the first hook passes it to the command-line start
// code, wrapped with its row count in ZAVRINE_CLI_TABLE. Small adapters fit entry points that need
// an argument to the hook type, which has none.
const ZavrineInternalApplication ZAVRINE_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {input_srv, "InputSrv", "input", 1024},
    {wifi_srv, "WifiSrv", "wifi", 4096},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    {ble_srv, "BleSrv", "ble", 4096},
    {matter_srv, "MatterSrv", "matter", 8192},
};
// Derived from the array, so a new row is counted by itself. The seven rows above ask for 22528
// bytes of stack together.
const uint32_t ZAVRINE_SERVICES_COUNT = sizeof(ZAVRINE_SERVICES) / sizeof(ZAVRINE_SERVICES[0]);

// Hooks take no context; these adapters bridge the hooks whose entry takes one.
static void cli_on_system_start_hook(void) {
    // The table is const and the hook takes a plain void*, hence the cast; the header's extern
    // declaration lets this line name a table defined further down.
    cli_on_system_start((void*)&ZAVRINE_CLI_TABLE);
}
static void crypto_backup_server_on_system_start(void) {
    crypto_backup_server_init(NULL);
}
// The factory's erase of the whole store ("nvm3_test erase") takes the Matter key-value store's slots
// with it: the store's map in RAM is told, here where both are seen.
static void matter_store_erase_notice_on_system_start(void) {
    nvm3_test_set_erase_notice(chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl::OnStoreErased, NULL);
}

// Hooks run in row order, one after another, so a hook that relies on another's work belongs below
// it.
const ZavrineInternalOnStartHook ZAVRINE_ON_SYSTEM_START[] = {
    cli_on_system_start_hook,
    network_on_system_start,
    crypto_backup_server_on_system_start,
    matter_store_erase_notice_on_system_start,
};
const uint32_t ZAVRINE_ON_SYSTEM_START_COUNT =
    sizeof(ZAVRINE_ON_SYSTEM_START) / sizeof(ZAVRINE_ON_SYSTEM_START[0]);

// Fields are callback, name, stack size in bytes and flags. The two crypto rows ask for 4096
// bytes, the others for 2048.
const ZavrineInternalCommandApplication ZAVRINE_CLI_COMMANDS[] = {
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {ble_test_command, "ble_test", 2048, CliCommandFlagDefault},
    {wifi_cli_test_command, "wifi_cli_test", 2048, CliCommandFlagDefault},
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {crypto_test_command, "crypto_test", 4096, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {nvm3_test_command, "nvm3_test", 2048, CliCommandFlagDefault},
    {ble_usart_echo_command, "ble_usart_echo", 2048, CliCommandFlagDefault},
    {ble_per_test_command, "ble_per_test", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {wifi_rf_test_command, "wifi_rf_test", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {wifi_calibration_command, "wifi_calibration", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {ble_ibeacon_command, "ble_ibeacon", 2048, CliCommandFlagDefault},
};
const uint32_t ZAVRINE_CLI_COMMANDS_COUNT = sizeof(ZAVRINE_CLI_COMMANDS) / sizeof(ZAVRINE_CLI_COMMANDS[0]);
// Pairs the rows with their count, since a bare pointer would not tell the receiver where the
// table ends.
const CliCommandTable ZAVRINE_CLI_TABLE = {ZAVRINE_CLI_COMMANDS, ZAVRINE_CLI_COMMANDS_COUNT};
