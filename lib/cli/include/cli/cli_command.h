// Command flags and the command body's signature, shared by the command registry, the shell and the
// command table of the firmware.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One end of a byte pipe (containers/pipe.h).
typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// One byte of bits.
typedef uint8_t CliCommandFlag;
enum {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    CliCommandFlagDontAttachStdio = 4,  // the command's thread keeps its own standard streams
    CliCommandFlagUseShellThread = 8,   // runs on the shell's thread, not a thread of its own
    CliCommandFlagExternal = 16,
};

// A command body: the shell's pipe side, the argument text (freed by the caller afterwards) and the
// context given at registration.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
