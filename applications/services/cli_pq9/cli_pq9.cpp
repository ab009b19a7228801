/*
 * Builds the shell's command registry at start-up and prints its banner. The start-up hook passes
 * its context on as the command table, and the registry is published only after it is filled.
 * Device information reaches the terminal through a callback that prints one pair per call.
 */
#include <cli_pq9/cli_pq9.h>

#include <stdio.h>

#include <tovi/core/record.h>
#include <tovi_hal/tovi_hal_info.h>

namespace {

// The key is padded to 30 columns but never cut: an 11-character key gets 19 spaces before the
// colon, while a 35-character key pushes its colon out of line.
void print_property(const char* key, const char* value, bool last, void* context) {
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

extern "C" {

void cli_command_device_info(PipeSide* pipe, ToviString* args, void* context) {
    tovi_hal_info_get(print_property, '_', NULL);
}

void cli_commands_init(CliRegistry* registry, const CliCommandTable* table) {
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info,
                             NULL);
    // The NULL test comes first, so table->count is not read without a table; a NULL table or a
    // count of 0 adds no rows.
    for (uint32_t i = 0; table != NULL && i < table->count; i++) {
        const CliCommandTableRow* row = &table->rows[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL, row->stack_size);
    }
}

void cli_on_system_start(void* context) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry, (const CliCommandTable*)context);
    // Published last, so whoever opens the record finds every command already added.
    tovi_record_create("cli", registry);
}

void cli_motd_print(const Version* version) {
    printf(
        "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to HARNELO \x1b[93m917\x1b[97m Command Line Interface!\r\n"
        "Read the manual: [insert docs link here]\r\n"
        "Run `help` or `?` to list available commands\r\n\r\n\x1b[0m");
    // The banner text ends with a colour reset, so this line prints in the terminal's default
    // colours.
    if (version != NULL) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

void cli_main_motd(void* context) {
    cli_motd_print(version_get());
}

}  // extern "C"
