// Inside "nvm3_test": its record, its store operations and its sub-commands, for its tests.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include <cli/shell/cli_shell.h>

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

typedef uint8_t NVM3TestState;
enum {
    NVM3TestStateIdle = 0,
    NVM3TestStateInit = 1,  // network processor and NVM3 up
};

typedef struct {
    ToviString* msg;
    CliShell* shell;
    NVM3TestState state;
    // The stop sets this before it frees msg, and shell_app_notify prints nothing once it is set.
    std::atomic<bool> exit;
} NVM3TestApp;

// Set by the start even if the bring-up then fails; the stop clears it only while it still points
// at the record being freed.
extern NVM3TestApp* nvm3_test_app_instance;

void nvm3_test_motd(void* context);
void* nvm3_test_app_start(CliShell* shell);
void nvm3_test_app_stop(void* record);

void nvm3_test_test_command(PipeSide* pipe, ToviString* args, void* context);
void nvm3_test_print_command(PipeSide* pipe, ToviString* args, void* context);
void nvm3_test_erase_command(PipeSide* pipe, ToviString* args, void* context);

bool nvm3_test_init(void);
bool nvm3_test_write(uint32_t key, const void* data, size_t length);
// Length must match the stored size exactly: a 13-byte object read with 14 fails, as does a
// counter.
bool nvm3_test_read(uint32_t key, void* buffer, size_t length);
bool nvm3_test_delete(uint32_t key);
bool nvm3_test_write_counter(uint32_t key, uint32_t value);
bool nvm3_test_read_counter(uint32_t key, uint32_t* value);
// Fails on a missing key or a data object; value may be NULL.
bool nvm3_test_increment_counter(uint32_t key, uint32_t* value);
bool nvm3_test_erase_all(void);
