// Command registry: command names mapped to command bodies with their run settings.
//
// The system has one global registry (published as the record "cli"); every shell has a private one
// for its built-ins, and nested application shells make their own for their sub-commands. A registry
// is guarded by a recursive mutex, so a thread that holds it for a walk (help, completion) may still
// look commands up and add them. Names are unique and never contain a space, so the first word of a
// command line can be looked up unchanged.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <cli/cli_command.h>
#include <tovi/containers/dict.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of stack of the command's own thread
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

// The stack of commands added with cli_registry_add_command.
#define CLI_REGISTRY_DEFAULT_STACK_SIZE 4096

CliRegistry* cli_registry_alloc(void);
// Takes the mutex, then frees it, every entry and the registry.
void cli_registry_free(CliRegistry* registry);

// Inserts name -> {context, callback, flags, stack_size}, replacing the record of a name already there.
// A NULL registry, name or callback, a name holding a space, or UseShellThread together with
// DontAttachStdio is a check failure.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

// Removes name; false when it was not registered.
bool cli_registry_delete_command(CliRegistry* registry, const char* name);

// Copies the record of command into result and returns true; false (result untouched) when absent.
bool cli_registry_get_command(CliRegistry* registry, const ToviString* command, CliRegistryCommand* result);

// For walks: hold the lock for the whole walk of the dictionary. Its values are CliRegistryCommand and
// its order is the dictionary's bucket order (neither sorted nor the order of registration).
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
ToviDictStr* cli_registry_get_commands(CliRegistry* registry);

#ifdef __cplusplus
}
#endif
