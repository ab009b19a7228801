// Line editor with history: the second component of a shell. It keeps the line being typed (slot 0)
// and up to nine earlier command lines (most recent first, trimmed, no two equal), reacts to the keys
// the completion menu passes on, draws the prompt and the line with ANSI sequences (1-based columns)
// and on Enter hands the line to the shell. Output goes to the shell thread's standard output and is
// flushed after every key.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <cli/shell/cli_shell_i.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_HISTORY_SIZE 10
// Longest line the editor keeps; an edit that would pass it (a printable key, a completion) rings the
// bell instead, so a peer that never sends CR cannot exhaust the heap.
#define CLI_SHELL_LINE_MAX 255

typedef uint8_t CliCharClass;
enum {
    CliCharClassWord = 0,   // 0-9, A-Z, a-z, '_'
    CliCharClassSpace = 1,  // the space character only
    CliCharClassOther = 2,
};

typedef uint8_t CliSkipDirection;
enum {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
};

typedef struct {
    size_t history_position;  // selected slot; 0 is the line being typed
    size_t line_position;     // cursor index in the selected line
    ToviString* history[CLI_SHELL_HISTORY_SIZE];
    size_t history_entries;  // slots in use, 1 to CLI_SHELL_HISTORY_SIZE
    CliShell* shell;
    bool about_to_exit;
} CliShellLine;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

ToviString* cli_shell_line_get_selected(CliShellLine* line);
ToviString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

// Writes "<word>>: " into buf, at most length - 2 characters, always terminated.
void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// "\r\n" and the prompt.
void cli_shell_line_prompt(CliShellLine* line);
// Redraws prompt and selected line on the current row, cursor in place (after a notification).
void cli_shell_line_full_rerender(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
// Before a change of the text: a browsed history line is copied into slot 0, which becomes selected;
// the history entry keeps its text.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
// Whether replacing `removed` characters of the editing line by `added` others keeps it within
// CLI_SHELL_LINE_MAX; when it would not, rings the bell, and the caller leaves the line as it is.
bool cli_shell_line_edit_fits(CliShellLine* line, size_t removed, size_t added);

// The position after one run of characters of one class from position in direction.
size_t cli_shell_line_skip_run(const char* string, size_t position, CliSkipDirection direction);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

#ifdef __cplusplus
}
#endif
