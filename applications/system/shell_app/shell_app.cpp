/*
 * Runs a command's nested shell from setup to teardown and dispatches its sub-commands.
 * shell_app_run builds a registry and a shell on the caller's pipe, brings the application up in
 * the order its descriptor names, waits for the shell to end, then stops the application and frees
 * what it built. Rows with checks are registered behind run_checked, while a one-shot command goes
 * through shell_app_run_subcommand; both rely on check(). The setting helpers read their argument
 * through a guard and store only a value it accepted.
 */
#include <shell_app/shell_app.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cli/cli.h>
#include <cli/cli_args.h>
#include <cli/cli_registry.h>
#include <tovi/core/check.h>
#include <tovi/core/string.h>

namespace {

bool has_checks(const ShellAppCommand* row) {
    return row->ready || row->mandatory > 0;
}

// The frame's checks of a row (see ShellAppCommand); true when the body may run.
ShellAppRun check(const ShellAppCommand* row, ToviString* args) {
    // Readiness comes first, so a refused row prints its own reason and no usage line.
    if (row->ready && !row->ready()) return ShellAppRunNotReady;
    // Only the absence of words is caught: with mandatory 2 and args "5" the body still runs and
    // has to notice the missing second word.
    if (row->mandatory > 0 && (!args || tovi_string_empty(args))) {
        tovi_check(row->usage);
        cli_print_usage(row->usage_name ? row->usage_name : row->name, row->usage, "");
        return ShellAppRunUsage;
    }
    // Nothing has run yet: this value tells the caller to run the body itself.
    return ShellAppRunDone;
}

// A row with checks, registered in a nested shell: the row and the record its body gets.
struct CheckedRow {
    const ShellAppCommand* row;
    void* context;
};

void run_checked(PipeSide* pipe, ToviString* args, void* context) {
    const CheckedRow* checked = (const CheckedRow*)context;
    // The outcome is dropped because check() or the row's ready has already printed the reason.
    if (check(checked->row, args) == ShellAppRunDone) checked->row->callback(pipe, args, checked->context);
}

// Registers the rows, each with `context`; a row with checks goes through run_checked, with its
// entry of `checked` (one per such row, kept until the registry is freed).
void register_commands(CliRegistry* registry, const ShellAppCommand* commands, void* context,
                       CheckedRow* checked) {
    if (!commands) return;
    for (const ShellAppCommand* c = commands; c->name; c++) {
        if (has_checks(c)) {
            *checked = {c, context};
            // The increment hands over the entry just filled and moves on to the next free one.
            // The registry keeps that address, so the array must neither move nor be freed before
            // the registry.
            cli_registry_add_command_ex(registry, c->name, CliCommandFlagDefault, run_checked, checked++,
                                        SHELL_APP_COMMAND_STACK_SIZE);
        } else {
            cli_registry_add_command_ex(registry, c->name, CliCommandFlagDefault, c->callback, context,
                                        SHELL_APP_COMMAND_STACK_SIZE);
        }
    }
}

// Counts with the same has_checks() test that register_commands uses; if the two differed,
// registration could write past the array. A NULL table counts as 0.
size_t checked_rows(const ShellAppCommand* commands) {
    size_t n = 0;
    for (const ShellAppCommand* c = commands; c && c->name; c++) n += has_checks(c) ? 1 : 0;
    return n;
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
    // One spare entry keeps the array from having length zero: no checked rows give 1 entry, two
    // give 3.
    CheckedRow* checked = new CheckedRow[checked_rows(app->commands) + 1];
    CliShell* shell = nullptr;
    void* record = nullptr;
    switch (app->order) {
        case ShellAppOrderShellFirst:
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            // Has to come before the shell starts, or a prompt could appear while the application
            // is still coming up.
            cli_shell_hold_prompt(shell);
            cli_shell_start(shell);
            record = app->start(shell);
            // Without a record only the shell's own commands stay: help, ? and exit.
            if (record) register_commands(registry, app->commands, record, checked);
            // Released after a failed start too, since the join below waits for a user who needs a
            // prompt to leave.
            cli_shell_release_prompt(shell);
            cli_shell_join(shell);
            break;
        case ShellAppOrderCommandsFirst:
            register_commands(registry, app->commands, nullptr, checked);
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            cli_shell_hold_prompt(shell);
            cli_shell_start(shell);
            record = app->start(shell);
            // In this order a failed start must still return a record that stop can undo; NULL is
            // a programming error here.
            tovi_check(record);
            cli_shell_release_prompt(shell);
            cli_shell_join(shell);
            break;
        case ShellAppOrderStartFirst:
            register_commands(registry, app->commands, nullptr, checked);
            shell = cli_shell_alloc(app->motd, nullptr, pipe, registry, nullptr);
            cli_shell_set_prompt(shell, app->prompt);
            // The shell exists but is not running yet, so no prompt needs holding. If the start
            // fails it is freed without ever being started or joined.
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
    // The stop runs while the shell object still exists, because the start was given a pointer to
    // it. The registry goes after the shell that uses it, and the checked rows last, as registered
    // commands point into them.
    if (record) app->stop(record);
    cli_shell_free(shell);
    cli_registry_free(registry);
    delete[] checked;
}

ShellAppRun shell_app_run_subcommand(const ShellAppCommand* rows, PipeSide* pipe, ToviString* args) {
    tovi_check(rows);
    if (!args) return ShellAppRunNoSuchCommand;
    ToviString* word = tovi_string_alloc();
    const ShellAppCommand* row = nullptr;
    // Takes the sub-command word off args, so check() and the body see only what follows it.
    if (args_read_string_and_trim(args, word)) {
        for (const ShellAppCommand* r = rows; r->name && !row; r++) {
            if (tovi_string_cmp_str(word, r->name) == 0) row = r;
        }
    }
    tovi_string_free(word);
    if (!row) return ShellAppRunNoSuchCommand;
    const ShellAppRun result = check(row, args);
    if (result == ShellAppRunDone) row->callback(pipe, args, (void*)row);
    return result;
}

void shell_app_print_banner(const char* welcome) {
    tovi_check(welcome);
    size_t width = strlen(welcome);
    // The trailing CR takes no column. A 31-character line plus CR has strlen 32, so width is 31,
    // run is 29, and the two corners bring the border back to 31.
    if (width > 0 && welcome[width - 1] == '\r') width--;
    tovi_check(width >= 2);
    const int run = (int)(width - 2);
    static const char dashes[] =
        "---------------------------------------------------------------------------------------------------"
        "-";
    // sizeof counts the NUL, so run can be at most the number of dashes; beyond that the border
    // would come out shorter than the text.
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
    // Tested before msg is written; the flag is also passed to the print, so an exit set after
    // this point can still end it.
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
    // Tested before args is read, so a wrong state leaves the argument in place.
    if (state != expected) {
        printf("\x1b[31minvalid state %d; expected to be in state %d\r\n\x1b[0m", state, expected);
        return false;
    }
    int value = 0;
    if (!args_read_int_and_trim(args, &value)) {
        printf("\x1b[31mexpected numeric argument\r\n\x1b[0m");
        return false;
    }
    // Compared as int before narrowing: 256 cast to uint8_t would be 0 and could slip into a range
    // starting at 0.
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
    // Runs only on a value already within min and max, so it need not repeat those bounds.
    if (setting->accepts && !setting->accepts(value)) {
        if (setting->refused) printf("%s", setting->refused);
        if (setting->usage) printf("%s", setting->usage);
        return;
    }
    setting->store(record, value);
    // The text is itself the printf format, so it may hold one int conversion such as %d, and a
    // literal percent sign must be doubled.
    if (setting->done) printf(setting->done, (int)value);
}

void shell_app_apply_variant_setting(const ShellAppVariantSetting* setting, uint8_t state, uint8_t expected,
                                     ToviString* args, void* record) {
    tovi_check(setting);
    uint16_t value = 0;
    // The guard gets a non-NULL state here, so the state step is not skipped; it prints its own
    // refusals.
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
    // Reached for a missing word as well as an unknown one; a state mismatch returned earlier,
    // without the list.
    if (!found) print_variants(options);
    return found;
}
