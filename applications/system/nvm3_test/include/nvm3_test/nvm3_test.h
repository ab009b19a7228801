// "nvm3_test": the NVM3 object store checked in the factory from a nested shell: a self-test that
// writes, reads, deletes and counts ("test"), a listing of everything the store holds ("print") and
// an erase of the whole store ("erase"), on the default instance that the Matter platform uses too.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void nvm3_test_command(PipeSide* pipe, ToviString* args, void* context);

// Told after every successful "erase", on the sub-command's thread: whoever keeps a map of the
// store in RAM (the Matter key-value store) empties it, as for an empty store. One notice at a time;
// NULL removes it.
typedef void (*Nvm3TestEraseNotice)(void* context);
void nvm3_test_set_erase_notice(Nvm3TestEraseNotice notice, void* context);

#ifdef __cplusplus
}
#endif
