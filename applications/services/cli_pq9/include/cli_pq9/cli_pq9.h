// The global command registry of this device: built once by the first start-up hook and published as
// the record "cli", which the remote shell opens. Also the remote shell's banner.
#pragma once

#include <stdint.h>

#include <cli/cli_command.h>
#include <cli/cli_registry.h>
#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

// A row of a command table: one shell command and the thread that runs it.
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;     // the command word
    uint32_t stack_size;  // bytes of stack of the thread that runs the command
    CliCommandFlag flags;
} CliCommandTableRow;

// A command table, as the composition root holds it (ZAVRINE_CLI_COMMANDS).
typedef struct {
    const CliCommandTableRow* rows;
    uint32_t count;
} CliCommandTable;

// The start-up hook: allocates the global registry, fills it with cli_commands_init from the command
// table `context` (a const CliCommandTable*; NULL: the device's own commands only) and creates the
// record "cli".
void cli_on_system_start(void* context);

// Adds the device's own commands, then every row of `table` (may be NULL) in table order.
void cli_commands_init(CliRegistry* registry, const CliCommandTable* table);

// "device_info": every key/value pair of the device information, one "%-30s: %s" line each.
void cli_command_device_info(PipeSide* pipe, ToviString* args, void* context);

// The remote shell's banner (a CliShellMotd), with the running build's version line.
void cli_main_motd(void* context);

// The banner with the version line of `version`; NULL prints the banner alone.
void cli_motd_print(const Version* version);

#ifdef __cplusplus
}
#endif
