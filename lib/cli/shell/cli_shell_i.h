// What the shell, its line editor and its completion menu share inside the shell: the shell record,
// the key-binding tables of the components and the calls the components make back into the shell.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <cli/cli_ansi_parser.h>
#include <cli/cli_registry.h>
#include <cli/shell/cli_shell.h>
#include <tovi/core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviThread ToviThread;
typedef struct ToviMessageQueue ToviMessageQueue;
typedef struct ToviEventLoop ToviEventLoop;
typedef struct ToviEventLoopTimer ToviEventLoopTimer;
typedef struct ToviMutex ToviMutex;

typedef enum {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdMAX = 2,
} CliShellRegistryId;

typedef enum {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentMAX = 2,
} CliShellComponent;

typedef uint8_t CliShellApiRequestType;
enum {
    CliShellApiRequestTypeNotification = 0,
    CliShellApiRequestTypeReleasePrompt = 1,  // no lock, nothing printed by the caller's wait
};

typedef struct {
    CliShellApiRequestType type;
    ToviApiLock api_lock;
    ToviString* notification;
    bool* printed;  // set to true when the text was printed
} CliShellApiRequest;

// A key handler of a component; true means the key is handled and the dispatch ends.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // tried after the records; may be NULL
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdMAX];
    const CliCommandExternalConfig* ext_config;
    ToviThread* thread;
    const char* prompt;
    ToviMessageQueue* api_queue;
    ToviEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    ToviEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentMAX];
    PipeSide* pipe;
    // Guards is_serving and every put on api_queue, so that no request is queued after the shell has
    // answered the last one on its way out.
    ToviMutex* api_mutex;
    bool is_serving;
    // Held (cli_shell_hold_prompt): the banner is out and notifications are served, but no prompt is
    // shown and no key is read until the creator releases it. Set before the start; cleared under
    // api_mutex before the start, or by the shell thread when it serves the release.
    bool prompt_held;
};

typedef struct {
    const CliRegistryCommand* command;
    PipeSide* pipe;
    ToviString* args;
} CliCommandThreadData;

// Runs one trimmed command line on the shell thread: lookup (global registry first), then the command
// inline or in a thread of its own, waiting for it.
void cli_shell_execute_command(CliShell* shell, ToviString* line);

// The built-in "exit", whatever the registries hold: the line editor asks for no further prompt and
// the event loop stops.
void cli_shell_exit(CliShell* shell);

#ifdef __cplusplus
}
#endif
