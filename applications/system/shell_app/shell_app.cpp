#include <shell_app/shell_app.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cli/cli_args.h>
#include <cli/cli_registry.h>
#include <tovi/core/check.h>
#include <tovi/core/string.h>

namespace {

void register_commands(CliRegistry* registry, const ShellAppCommand* commands, void* context) {
    if (!commands) return;
    for (const ShellAppCommand* c = commands; c->name; c++) {
        cli_registry_add_command_ex(registry, c->name, CliCommandFlagDefault, c->callback, context,
                                    SHELL_APP_COMMAND_STACK_SIZE);
    }
}

void print_variants(const ShellAppOption* options) {
    puts("available variants:\r");
    for (const ShellAppOption* o = options; o->str_val; o++) printf("  %s", o->str_val);
    puts("\r");
}

}  // namespace

void shell_app_run(const ShellAppDescriptor* app, PipeSide* pipe) {
    tovi_check(app);
    tovi_check(app->start);
    tovi_check(app->stop);
    tovi_check(app->motd);
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = nullptr;
    void* record = nullptr;
    switch (app->order) {
        case ShellAppOrderShellFirst:
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            cli_shell_start(shell);
            record = app->start(shell);
            // Without a record only the shell's own commands stay: help, ? and exit.
            if (record) register_commands(registry, app->commands, record);
            cli_shell_join(shell);
            break;
        case ShellAppOrderCommandsFirst:
            register_commands(registry, app->commands, nullptr);
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            cli_shell_start(shell);
            record = app->start(shell);
            tovi_check(record);
            cli_shell_join(shell);
            break;
        case ShellAppOrderStartFirst:
            register_commands(registry, app->commands, nullptr);
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            record = app->start(shell);
            if (record) {
                cli_shell_start(shell);
                cli_shell_join(shell);
            } else if (app->start_failed) {
                puts(app->start_failed);
            }
            break;
        default:
            tovi_crash("unknown shell application order");
    }
    if (record) app->stop(record);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

void shell_app_print_banner(const char* welcome) {
    tovi_check(welcome);
    size_t width = strlen(welcome);
    if (width > 0 && welcome[width - 1] == '\r') width--;
    tovi_check(width >= 2);
    const int run = (int)(width - 2);
    static const char dashes[] =
        "---------------------------------------------------------------------------------------------------"
        "-";
    tovi_check((size_t)run < sizeof(dashes));
    printf("\r\n+%.*s+\r\n", run, dashes);
    puts(welcome);
    printf("+%.*s+\r\n\r\n", run, dashes);
}

bool shell_app_notify(CliShell* shell, ToviString* msg, const std::atomic<bool>* exit, const char* format,
                      ...) {
    tovi_check(shell);
    tovi_check(msg);
    tovi_check(exit);
    if (exit->load()) return false;
    va_list args;
    va_start(args, format);
    tovi_string_vprintf(msg, format, args);
    va_end(args);
    return cli_shell_notification_print_bounded(shell, msg, exit);
}

bool shell_app_numeric_guard(uint8_t state, uint8_t expected, ToviString* args, uint8_t min, uint8_t max,
                             uint8_t* out) {
    tovi_check(args);
    tovi_check(out);
    if (state != expected) {
        printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", state, expected);
        return false;
    }
    int value = 0;
    if (!args_read_int_and_trim(args, &value)) {
        printf("\x1b[31mexpected numeric argument\r\n\x1b[0m");
        return false;
    }
    if (value < (int)min || value > (int)max) {
        printf("\x1b[31margument out of bounds; expected >= %d, <= %d\r\n\x1b[0m", min, max);
        return false;
    }
    *out = (uint8_t)value;
    return true;
}

void shell_app_apply_setting(const ShellAppSetting* setting, uint8_t state, uint8_t expected,
                             ToviString* args, void* record) {
    tovi_check(setting);
    uint8_t value = 0;
    if (!shell_app_numeric_guard(state, expected, args, setting->min, setting->max, &value)) {
        if (setting->usage) printf("%s", setting->usage);
        return;
    }
    if (setting->accepts && !setting->accepts(value)) {
        if (setting->refused) printf("%s", setting->refused);
        if (setting->usage) printf("%s", setting->usage);
        return;
    }
    setting->store(record, value);
    if (setting->done) printf(setting->done, (int)value);
}

void shell_app_apply_variant_setting(const ShellAppVariantSetting* setting, uint8_t state, uint8_t expected,
                                     ToviString* args, void* record) {
    tovi_check(setting);
    uint16_t value = 0;
    if (!shell_app_variant_guard(&state, expected, args, setting->options, &value)) return;
    setting->store(record, value);
    if (setting->done) puts(setting->done);
}

bool shell_app_variant_guard(const uint8_t* state, uint8_t expected, ToviString* args,
                             const ShellAppOption* options, uint16_t* out) {
    tovi_check(args);
    tovi_check(options);
    tovi_check(out);
    if (state && *state != expected) {
        printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", *state, expected);
        return false;
    }
    ToviString* word = tovi_string_alloc();
    bool found = false;
    if (!args_read_string_and_trim(args, word)) {
        printf("\x1b[31mexpected string argument\r\n\x1b[0m");
    } else {
        for (const ShellAppOption* o = options; o->str_val; o++) {
            if (strcmp(o->str_val, tovi_string_get_cstr(word)) == 0) {
                *out = o->int_val;
                found = true;
                break;
            }
        }
        if (!found) printf("\x1b[31munrecognized variant\r\n\x1b[0m");
    }
    tovi_string_free(word);
    if (!found) print_variants(options);
    return found;
}
