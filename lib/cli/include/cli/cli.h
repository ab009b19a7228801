// What command bodies share besides the argument readers: the usage-error line, and the poll by which
// a long-running command notices Ctrl-C or a closed pipe.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" to the calling thread's standard
// output, with no line end after the usage text. NULL for any of the three is a check failure.
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// True when the pipe is broken, or when a byte waits on side and the next byte of the calling thread's
// standard input is ETX (Ctrl-C). A waiting byte is consumed whatever it is; with none waiting, nothing
// is read. The caller runs with side as its standard input, as a command thread does.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

#ifdef __cplusplus
}
#endif
