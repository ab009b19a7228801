// What the shell applications share: a command that opens a nested shell of its own on its pipe,
// with its own prompt, banner and sub-commands, and keeps the application's record alive while that
// shell runs. Each application describes itself once (ShellAppDescriptor); shell_app_run() builds,
// runs and tears the nested shell down in the application's order. Also here: the banner box, the
// argument and state guards with their messages, option tables, and the one routine through which
// an application's start, workers and status threads notify the shell.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include <cli/cli_command.h>
#include <cli/shell/cli_shell.h>

typedef struct CliRegistry CliRegistry;

// Every sub-command runs in a thread of its own with this stack; worker and status threads get the
// second.
#define SHELL_APP_COMMAND_STACK_SIZE 4096
#define SHELL_APP_WORKER_STACK_SIZE 2048

// In the first two orders the shell shows its banner at once and the start's notifications below it,
// but its first prompt only once the start has returned and the sub-commands are registered: the
// prompt is the sign, for a person or a script, that the application is ready (or, after a failed
// start, that only help, ? and exit are there). Keys typed before it wait.
typedef enum {
    // Shell first: the shell is started, then the application; its sub-commands are registered, with
    // the record as their context, only when the start gave a record.
    ShellAppOrderShellFirst,
    // Sub-commands first (no context), then the shell, then the start, which gives a record always.
    ShellAppOrderCommandsFirst,
    // Sub-commands first (no context), then the start; the shell is started only when the start gave
    // a record, else the descriptor's failure line is put and the command ends.
    ShellAppOrderStartFirst,
} ShellAppOrder;

// A sub-command's row, the one form of every sub-command table: the nested shells of the shell
// applications and the one-shot sub-commands of "crypto" and "wifi_cli_test". Before the body runs the
// frame checks, in this order: `ready` (false: it has printed why, and the body does not run), then the
// words the row needs (`mandatory` > 0 and no argument word at all: the usage line, cli_print_usage
// with `usage_name` and `usage`, and the body does not run). Which words come, their kinds and their
// order are the body's to check, with the texts its own Part gives them. The body's context is the
// application's record in a nested shell (see ShellAppOrder), the row itself in a one-shot table.
typedef struct {
    const char* name;
    CliCommandExecuteCallback callback;
    uint8_t mandatory = 0;             // argument words the sub-command needs
    const char* usage_name = nullptr;  // the usage line's name, "crypto write"
    const char* usage = nullptr;       // the usage line's text behind the name
    bool (*ready)(void) = nullptr;     // NULL: always ready
} ShellAppCommand;

typedef enum {
    ShellAppRunNoSuchCommand,  // no sub-command word, or none of the table's: nothing printed
    ShellAppRunNotReady,       // its `ready` refused it (and printed why)
    ShellAppRunUsage,          // its words were missing: the usage line is printed
    ShellAppRunDone,           // the body ran
} ShellAppRun;

// A one-shot command's dispatch over its table (rows in order, ending with a row whose name is NULL):
// reads the sub-command word off args (NULL: none), checks the row and runs its body with the row as
// context.
ShellAppRun shell_app_run_subcommand(const ShellAppCommand* rows, PipeSide* pipe, ToviString* args);

typedef struct {
    ShellAppOrder order;
    const char* prompt;  // the nested shell's prompt word
    CliShellMotd motd;   // the banner, on the shell thread (context NULL)
    // Brings the application up; the record, or NULL when the start failed (it has reported why,
    // undone its own bring-up and freed its record).
    void* (*start)(CliShell* shell);
    void (*stop)(void* record);       // undoes the start and frees the record
    const ShellAppCommand* commands;  // in registration order, ending with a row whose name is NULL
    const char* start_failed;         // ShellAppOrderStartFirst: the line put when the start failed
} ShellAppDescriptor;

// The command body of a shell application, on the command's thread; returns once the user has left
// the nested shell and everything is freed.
void shell_app_run(const ShellAppDescriptor* app, PipeSide* pipe);

// The banner box around `welcome` (which ends in "\r"): a run of "-" two characters shorter than
// the welcome line without its "\r", between "+" corners; printed with puts.
void shell_app_print_banner(const char* welcome);

// Formats into `msg` and prints it on the shell above the input line (each CR LF-separated line
// tagged with the prompt word). Gives up, printing nothing, once *exit is set, or when the shell
// cannot print any more; either way nothing is touched after the return, so `msg` is free again.
// True when printed.
bool shell_app_notify(CliShell* shell, ToviString* msg, const std::atomic<bool>* exit, const char* format,
                      ...) __attribute__((format(printf, 4, 5)));

// A word argument's table: rows of {word, value}, constant data, ending with a row whose str_val is
// NULL.
typedef struct {
    const char* str_val;
    uint16_t int_val;
} ShellAppOption;

// The numeric guard: `state` must be `expected`, args must begin with a number (read as the
// argument reader does, so '12abc' is 12) from min to max, compared as signed ints; its low byte goes
// to out. Otherwise prints the reason in red and returns false, args as the reader left it.
bool shell_app_numeric_guard(uint8_t state, uint8_t expected, ToviString* args, uint8_t min, uint8_t max,
                             uint8_t* out);

// The variant guard: `state` (NULL: no state step) must be `expected`; the first word of args must
// equal one row's word exactly; its value goes to out. On a missing or unknown word the reason and
// then every variant are printed; on a state mismatch only the reason.
bool shell_app_variant_guard(const uint8_t* state, uint8_t expected, ToviString* args,
                             const ShellAppOption* options, uint16_t* out);

// A setting sub-command of a number: the number its argument gives, from min to max, in the state
// `expected` (read by shell_app_numeric_guard), is stored, then the line `done` printed with it. A
// refusal of the guard prints its reason, then `usage`; a refusal of `accepts` prints `refused`, then
// `usage` (each NULL: nothing).
typedef struct {
    const char* usage;
    uint8_t min;
    uint8_t max;
    bool (*accepts)(uint8_t value);  // a further check inside the bounds, or NULL
    const char* refused;             // the line of a value `accepts` refuses, or NULL
    void (*store)(void* record, uint8_t value);
    const char* done;  // a format of the value as int, or NULL for no line
} ShellAppSetting;

// Runs `setting` for `record`, whose state is `state`.
void shell_app_apply_setting(const ShellAppSetting* setting, uint8_t state, uint8_t expected,
                             ToviString* args, void* record);

// A setting sub-command of a word: the row of `options` its argument names, in the state `expected`
// (read by shell_app_variant_guard), is stored, then the line `done` put.
typedef struct {
    const ShellAppOption* options;
    void (*store)(void* record, uint16_t value);
    const char* done;
} ShellAppVariantSetting;

// Runs `setting` for `record`, whose state is `state`.
void shell_app_apply_variant_setting(const ShellAppVariantSetting* setting, uint8_t state, uint8_t expected,
                                     ToviString* args, void* record);
