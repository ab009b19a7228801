/*
 * Prints the usage error of a command and polls its input for a reason to stop early.
 */
#include <cli/cli.h>

#include <stdio.h>

#include <containers/pipe.h>
#include <tovi/core/check.h>
#include <tovi/core/thread.h>

extern "C" {

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    tovi_check(cmd);
    tovi_check(usage);
    tovi_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    tovi_check(side);
    // Tested before the byte count, so that a broken pipe ends the command even when no byte
    // waits.
    if (pipe_state(side) == PipeStateBroken) return true;
    if (pipe_bytes_available(side) == 0) return false;
    char c = 0;
    // A byte waits, so the read returns at once.
    if (tovi_thread_stdin_read(&c, 1, ToviWaitForever) != 1) return false;
    return c == 0x03;
}

}  // extern "C"
