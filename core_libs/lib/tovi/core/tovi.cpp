// Start-up of the core runtime (see tovi.h).
#include <tovi/core/tovi.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/thread.h>

// TODO(records): include <tovi/core/record.h> and call tovi_record_init unconditionally once the record
// directory is in the tree; until then the weak reference keeps the firmware linking without it.
extern "C" __attribute__((weak)) void tovi_record_init(void);

static void check_before_scheduler(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void tovi_init(void) {
    check_before_scheduler();
    tovi_thread_init();
    tovi_log_init();
    if (tovi_record_init) tovi_record_init();
}

void tovi_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

void tovi_background(void) {
    tovi_thread_scrub();
}
