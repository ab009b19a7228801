// Service start-up: the services of the service table, then the start-up hooks.
#include <firmware_applications_pq9/zavrine_applications.h>

#include <tovi/core/log.h>

// Starts one thread for each service row, then calls the hooks in turn in the caller's own thread.
// A hook that blocks therefore holds up the hooks after it and the caller.
static const char* const TAG = "SvcStartup";

void zavrine_start_services(const ZavrineInternalApplication* services, uint32_t services_count,
                            const ZavrineInternalOnStartHook* hooks, uint32_t hooks_count) {
    tovi_log_print_format(ToviLogLevelInfo, TAG, "Starting %d services", (int)services_count);
    for (uint32_t i = 0; i < services_count; i++) {
        const ZavrineInternalApplication* row = &services[i];
        tovi_log_print_format(ToviLogLevelDebug, TAG, "Starting service %s", row->name);
        ToviThread* thread = tovi_thread_alloc_service(row->name, row->stack_size, row->app, NULL);
        // The id is set between allocation and start, so the service already has it when its code
        // begins to run.
        tovi_thread_set_appid(thread, row->appid);
        tovi_thread_start(thread);
    }
    tovi_log_print_format(ToviLogLevelInfo, TAG, "Running %d startup hooks", (int)hooks_count);
    for (uint32_t i = 0; i < hooks_count; i++) hooks[i]();
}

void zavrine_init_services(void) {
    zavrine_start_services(ZAVRINE_SERVICES, ZAVRINE_SERVICES_COUNT, ZAVRINE_ON_SYSTEM_START,
                           ZAVRINE_ON_SYSTEM_START_COUNT);
}
