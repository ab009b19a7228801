// Completion menu: the first component of a shell; every key reaches it before the line editor.
//
// For now it completes nothing: its bindings handle no key, so every key goes on to the line editor,
// and a redraw after a notification has no menu to draw. The full menu (Tab completion of the command
// word from both registries, a three-column menu under the input line) replaces this behind the same
// calls.
#pragma once

#include <cli/shell/cli_shell_i.h>
#include <cli/shell/cli_shell_line.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShellCompletions CliShellCompletions;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Redraws a shown menu under the input line; nothing while it is hidden.
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

#ifdef __cplusplus
}
#endif
