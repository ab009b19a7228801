// The general shell commands: "uptime", "top", "echo", "free", "free_blocks" and "log". Each body runs
// in a command thread whose standard input and output are the shell's pipe side; lines end in CR LF.
#pragma once

#include <stdint.h>

#include <cli/cli_command.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest pause between two passes of "top": the run-time counters wrap after 2^32 cycles (23.86 s at
// 180 MHz), and a longer interval would fold a wrap into one difference.
#define CLI_COMMAND_TOP_INTERVAL_MAX_MS 20000

// How often "top" and "log" look for Ctrl-C or a broken pipe while they wait.
#define CLI_COMMAND_BREAK_POLL_MS 100

void cli_command_uptime(PipeSide* pipe, ToviString* args, void* context);
void cli_command_top(PipeSide* pipe, ToviString* args, void* context);
void cli_command_echo(PipeSide* pipe, ToviString* args, void* context);
void cli_command_free(PipeSide* pipe, ToviString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, ToviString* args, void* context);
void cli_command_log(PipeSide* pipe, ToviString* args, void* context);

// Whole seconds of uptime, from the tick extended past its 32-bit wrap.
uint64_t cli_commands_uptime_seconds(void);

#ifdef __cplusplus
}
#endif
