// Every operation holds the registry's recursive mutex; a mutex that cannot be taken or given back
// means the registry is misused, never a condition to report.
#include <cli/cli_registry.h>

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/mutex.h>
#include <tovi/core/string.h>

// The mutex guards the dictionary, not the contexts its records point to.
struct CliRegistry {
    ToviDictStr* commands;
    ToviMutex* mutex;
};

namespace {

// Waits without limit, and nests when the calling thread already holds the mutex; each take needs
// its own give.
void take(CliRegistry* registry) {
    tovi_check(tovi_mutex_acquire(registry->mutex, ToviWaitForever) == ToviStatusOk);
}

void give(CliRegistry* registry) {
    tovi_check(tovi_mutex_release(registry->mutex) == ToviStatusOk);
}

}  // namespace

extern "C" {

// The dictionary is told the size of one CliRegistryCommand, so every value set or read must be of
// that type.
CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = (CliRegistry*)malloc(sizeof(CliRegistry));
    registry->commands = tovi_dict_str_alloc(sizeof(CliRegistryCommand));
    registry->mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
    return registry;
}

// Taking the mutex lets an operation in progress on another thread finish first. It is freed while
// held, so there is no give, and no thread may use the registry from here on.
void cli_registry_free(CliRegistry* registry) {
    tovi_check(registry);
    take(registry);
    tovi_mutex_free(registry->mutex);
    tovi_dict_str_free(registry->commands);
    free(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    tovi_check(registry);
    tovi_check(name);
    tovi_check(callback);
    // Fails only when both bits are set: 8 | 4 = 12 is refused, while 8 or 4 alone passes.
    tovi_check((flags & (CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio)) !=
               (CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio));
    tovi_check(strchr(name, ' ') == NULL);

    // Only the context pointer is recorded, so what it points to must live as long as the command
    // can be run.
    CliRegistryCommand command = {context, callback, flags, stack_size};
    take(registry);
    tovi_dict_str_set(registry->commands, name, &command);
    give(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_REGISTRY_DEFAULT_STACK_SIZE);
}

bool cli_registry_delete_command(CliRegistry* registry, const char* name) {
    tovi_check(registry);
    tovi_check(name);
    take(registry);
    bool removed = tovi_dict_str_remove(registry->commands, name);
    give(registry);
    return removed;
}

bool cli_registry_get_command(CliRegistry* registry, const ToviString* command, CliRegistryCommand* result) {
    tovi_assert(registry);
    tovi_check(command);
    tovi_check(result);
    take(registry);
    const CliRegistryCommand* found =
        (const CliRegistryCommand*)tovi_dict_str_get(registry->commands, tovi_string_get_cstr(command));
    // Copied while the mutex is held, because found points into the dictionary and another thread
    // may replace or remove the entry after give. Past that point found is only compared with
    // NULL.
    if (found) *result = *found;
    give(registry);
    return found != NULL;
}

// Other threads' lookups, additions and removals wait until the matching unlock, so a walk should
// be short.
void cli_registry_lock(CliRegistry* registry) {
    tovi_assert(registry);
    take(registry);
}

void cli_registry_unlock(CliRegistry* registry) {
    tovi_assert(registry);
    give(registry);
}

// Hands out the live dictionary without taking the mutex itself; the pointer is no snapshot, and
// later changes show through it.
ToviDictStr* cli_registry_get_commands(CliRegistry* registry) {
    tovi_assert(registry);
    return registry->commands;
}

}  // extern "C"
