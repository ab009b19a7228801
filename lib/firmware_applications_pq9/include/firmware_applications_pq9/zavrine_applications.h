// What runs on this device: the service table (long-lived service threads), the start-up hook table
// (run once in "Init" after the services were started) and the command table (shell commands,
// registered by the command-line start hook). Constant data, processed first row to last.
#pragma once

#include <stdint.h>

#include <cli_pq9/cli_pq9.h>
#include <tovi/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ToviThreadCallback app;  // called with a NULL context; must never return
    const char* name;        // thread name
    const char* appid;       // application id of the thread
    uint32_t stack_size;     // bytes, a multiple of 4
} ZavrineInternalApplication;

typedef void (*ZavrineInternalOnStartHook)(void);

// The command table's rows are the command-line start hook's own (callback, name, stack size, flags).
typedef CliCommandTableRow ZavrineInternalCommandApplication;

extern const ZavrineInternalApplication ZAVRINE_SERVICES[];
extern const uint32_t ZAVRINE_SERVICES_COUNT;
extern const ZavrineInternalOnStartHook ZAVRINE_ON_SYSTEM_START[];
extern const uint32_t ZAVRINE_ON_SYSTEM_START_COUNT;
extern const ZavrineInternalCommandApplication ZAVRINE_CLI_COMMANDS[];
extern const uint32_t ZAVRINE_CLI_COMMANDS_COUNT;
// ZAVRINE_CLI_COMMANDS as the command-line start hook takes it (its context).
extern const CliCommandTable ZAVRINE_CLI_TABLE;

// Starts every service of ZAVRINE_SERVICES (priority 16, each with its application id), then runs every
// hook of ZAVRINE_ON_SYSTEM_START in the calling thread. Does not wait for a service to get ready.
void zavrine_init_services(void);

// The same over given tables.
void zavrine_start_services(const ZavrineInternalApplication* services, uint32_t services_count,
                            const ZavrineInternalOnStartHook* hooks, uint32_t hooks_count);

#ifdef __cplusplus
}
#endif
