// Interactive shell: a command interpreter in a thread of its own ("CliShell") on one side of a byte
// pipe. It prints a banner, reads keys through the key parser, hands them to the completion menu and
// the line editor, and runs the lines the editor submits: each command in a thread named after it with
// the pipe as its standard input and output, the built-ins "help", "?" and "exit" on the shell thread.
// Any other thread may print a notification above the input line.
//
// The creator owns the other pipe side, the global registry and the prompt text; all three must
// outlive the shell. The shell stops on "exit", on Ctrl-D, or once the pipe is broken and every byte
// sent before has been handled; the creator then joins and frees it.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;
typedef struct CliRegistry CliRegistry;

// Banner, called once on the shell thread when it starts (its standard output is the pipe).
typedef void (*CliShellMotd)(void* context);

// Settings of external commands; every shell of this system is made without them (NULL).
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliShell CliShell;

// The longest prompt word: the prompt "<word>>: " must fit in 30 characters.
#define CLI_SHELL_PROMPT_WORD_MAX 26

// A shell with its thread made but not started. NULL motd, pipe or registry is a check failure.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// For a shell whose thread has ended (or never started).
void cli_shell_free(CliShell* shell);

// Only while the thread is stopped. The prompt is not copied; NULL is an empty word; a word longer
// than CLI_SHELL_PROMPT_WORD_MAX is a check failure.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
const char* cli_shell_get_prompt(CliShell* shell);
// Only while the thread is stopped: the shell frees its pipe side when its thread ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);

// Only while the thread is stopped: once started, the shell prints its banner and serves
// notifications, but shows its first prompt and reads keys only after cli_shell_release_prompt(), so
// that what the creator still registers is there when the prompt shows (keys typed meanwhile wait in
// the pipe; a pipe that breaks meanwhile ends the shell at once).
void cli_shell_hold_prompt(CliShell* shell);
// Shows the held prompt and lets the shell read keys; nothing on a shell that holds none or has
// ended. Returns without waiting for the shell. Never from the shell's own thread.
void cli_shell_release_prompt(CliShell* shell);

void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);

// Prints string above the input line, each CR LF-separated piece as one line tagged with the prompt
// word (or "notification"), and returns once printed. It waits while a command runs. A shell that has
// stopped, or stops before serving the request, prints nothing and the call returns false. Never from
// the shell's own thread (check failure) nor from a command thread of the same shell (it would wait
// for good).
bool cli_shell_notification_print(CliShell* shell, ToviString* string);

#ifdef __cplusplus
}

// C++ only, and so also where this header is included inside an extern "C" block.
extern "C++" {
#include <atomic>

// The same, for a notifier that others stop (a worker or status thread): it also gives up, printing
// nothing, once *exit is set, looking at it at least every 50 ms, and withdraws its queued request,
// so that neither a shell busy with the command that joins the notifier nor one that has ended keeps
// the notifier's stopper waiting. Once it returns the shell touches nothing of the call any more.
// True only when the text was printed.
bool cli_shell_notification_print_bounded(CliShell* shell, ToviString* string, const std::atomic<bool>* exit);
}
#endif
