// Completion menu: the first component of a shell; every key reaches it before the line editor.
//
// Tab completes the command word of the line (never an argument) from the names of the shell's two
// registries: one match is inserted at once; several, or none, open a menu of three 30-character
// columns under the input line, where the arrows move a highlight, Enter takes the highlighted name and
// Esc (or any key the menu does not bind, which then goes on to the line editor) closes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cli/shell/cli_shell_i.h>
#include <cli/shell/cli_shell_line.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t CliShellCompletionSegmentType;
enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
};

// Positions in the editing line.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef struct CliShellCompletions CliShellCompletions;

// Hidden, no variants. registries: the shell's two (global, built-ins).
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// One action. Open while shown or Close while hidden is a check failure; an unknown action a crash.
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);
// Redraws a shown menu under the input line; nothing while it is hidden (after a notification).
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

#ifdef __cplusplus
}
#endif
