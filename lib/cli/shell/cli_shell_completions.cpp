#include <cli/shell/cli_shell_completions.h>

#include <stdlib.h>

#include <tovi/core/check.h>

// Stand-in until the menu is built: hidden for good, no variants.
struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    bool is_displaying;
};

extern "C" {

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
    tovi_check(registries);
    tovi_check(shell);
    tovi_check(line);
    CliShellCompletions* completions = (CliShellCompletions*)calloc(1, sizeof(CliShellCompletions));
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    tovi_check(completions);
    free(completions);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    tovi_check(completions);
}

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    .fallback = NULL,
    .count = 0,
    .records = NULL,
};

}  // extern "C"
