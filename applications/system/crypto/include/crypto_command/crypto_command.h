// The shell command "crypto": provisions and inspects the key store in the network processor's
// flash, one sub-command per call (init, deinit, dump, wipe, write, read, gen, gen_csr, list). Every
// recognised sub-command ends with one result line, "RET: 0" or "RET: 1", for scripts that drive the
// shell.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

void crypto_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
