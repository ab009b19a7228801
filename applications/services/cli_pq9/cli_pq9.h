// The global command registry of this device: built once by the first start-up hook and published as
// the record "cli", which the remote shell opens. Also the remote shell's banner.
#pragma once

#include <cli/cli_registry.h>
#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

// Allocates the global registry, fills it with cli_commands_init and creates the record "cli".
void cli_on_system_start(void* context);

// Adds the device's own commands, then every row of the command table in table order.
void cli_commands_init(CliRegistry* registry);

// "device_info": every key/value pair of the device information, one "%-30s: %s" line each.
void cli_command_device_info(PipeSide* pipe, ToviString* args, void* context);

// The remote shell's banner (a CliShellMotd), with the running build's version line.
void cli_main_motd(void* context);

// The banner with the version line of `version`; NULL prints the banner alone.
void cli_motd_print(const Version* version);

#ifdef __cplusplus
}
#endif
